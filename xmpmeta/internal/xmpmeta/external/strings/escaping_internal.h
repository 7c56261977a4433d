// Base64 decoding of bytes that are not in a std::string (a value inside a
// libxml2 document, say), so that they need not be copied first. Not
// installed.
#ifndef XMPMETA_EXTERNAL_STRINGS_ESCAPING_INTERNAL_H_
#define XMPMETA_EXTERNAL_STRINGS_ESCAPING_INTERNAL_H_

#include <cstddef>
#include <string>

namespace xmpmeta {

// DecodeBase64 (escaping.h) of the `size` bytes at `data`.
bool DecodeBase64(const char* data, std::size_t size, std::string* output);

}  // namespace xmpmeta

#endif  // XMPMETA_EXTERNAL_STRINGS_ESCAPING_INTERNAL_H_
