// SHA-256 (FIPS 180-4) of a byte string, as 64 lowercase hexadecimal digits.
// Pure function; safe on any thread.
#ifndef VRPHOTO_SHA256_H_
#define VRPHOTO_SHA256_H_

#include <string>

namespace vrphoto {

std::string Sha256Hex(const std::string& data);

}  // namespace vrphoto

#endif  // VRPHOTO_SHA256_H_
