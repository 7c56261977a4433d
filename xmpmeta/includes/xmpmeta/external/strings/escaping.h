// Base64 (RFC 4648, standard and URL-safe alphabets) and hex text.
//
// Encoders write '=' pads only when asked; EncodeBase64 never pads.
// Decoders skip white space anywhere, accept '=' and '.' as pads, treat pads
// as optional, and fail on any other byte outside the alphabet. Pure
// functions; safe on any thread.
#ifndef XMPMETA_EXTERNAL_STRINGS_ESCAPING_H_
#define XMPMETA_EXTERNAL_STRINGS_ESCAPING_H_

#include <string>

#include "nelu/export.h"

namespace xmpmeta {
namespace strings {

// Encoded length of `input_len` bytes: 4 * (n / 3), plus 2 or 3 for a
// remainder of 1 or 2 (4 with padding); -1 when it does not fit an int.
NELU_EXPORT int CalculateBase64EscapedLenInternal(unsigned int input_len, bool do_padding);

// Encodes `szsrc` bytes into `dest` (capacity `szdest`) with the 64-character
// alphabet `base64`. Returns the characters written, 0 when szsrc < 1 or the
// buffer is too small (characters already written stay).
NELU_EXPORT int Base64EscapeInternal(const unsigned char* src, int szsrc, char* dest, int szdest,
                                     const char* base64, bool do_padding);

// String form: sizes *dest, encodes, and cuts it to the characters written.
// An input whose text would not fit an int leaves *dest empty.
NELU_EXPORT void Base64EscapeInternal(const unsigned char* src, unsigned int szsrc,
                                      std::string* dest, bool do_padding, const char* base64_chars);

// Standard alphabet. A negative `szsrc` leaves *dest untouched.
NELU_EXPORT void Base64Escape(const unsigned char* src, int szsrc, std::string* dest,
                              bool do_padding);

// Decoding core over the 256-entry reverse table `unbase64` (-1 = not in the
// alphabet). With a null `dest` only the length is computed. On success
// stores the decoded length in *len and returns true.
NELU_EXPORT bool Base64UnescapeInternal(const char* src, unsigned int len_src, char* dest,
                                        unsigned int len_dest, const signed char* unbase64,
                                        unsigned int* len);

// Standard / URL-safe alphabet. On failure *dest is cleared and false returned.
NELU_EXPORT bool Base64Unescape(const std::string& src, std::string* dest);
NELU_EXPORT bool WebSafeBase64Unescape(const std::string& src, std::string* dest);

// Two lowercase hex digits per byte, high nibble first.
NELU_EXPORT std::string b2a_hex(const char* from, int num);

}  // namespace strings

// Standard alphabet, no pads. True when *output is non-empty afterwards.
NELU_EXPORT bool EncodeBase64(const std::string& data, std::string* output);

// Standard alphabet first; when that fails, the URL-safe one.
NELU_EXPORT bool DecodeBase64(const std::string& data, std::string* output);

}  // namespace xmpmeta

#endif  // XMPMETA_EXTERNAL_STRINGS_ESCAPING_H_
