// ASCII character tables and in-place lower-casing.
//
// kAsciiPropertyBits: per byte value, 0x01 letter, 0x04 letter or digit,
// 0x08 white space (space, 0x09-0x0D), 0x10 punctuation, 0x20 blank (space,
// tab), 0x40 control (0x00-0x1F, 0x7F), 0x80 hex digit; 0 for 0x80-0xFF.
// kAsciiToLower / kAsciiToUpper: identity except 'A'-'Z' <-> 'a'-'z'.
// Constant tables; safe on any thread.
#ifndef XMPMETA_EXTERNAL_STRINGS_ASCII_CTYPE_H_
#define XMPMETA_EXTERNAL_STRINGS_ASCII_CTYPE_H_

#include <string>

#include "nelu/export.h"

namespace xmpmeta {

NELU_EXPORT extern const unsigned char kAsciiPropertyBits[256];
NELU_EXPORT extern const char kAsciiToLower[256];
NELU_EXPORT extern const char kAsciiToUpper[256];

// True when `c` is white space (bit 0x08 of kAsciiPropertyBits).
inline bool ascii_isspace(unsigned char c) { return (kAsciiPropertyBits[c] & 0x08) != 0; }

// Replaces every byte of *s by its kAsciiToLower entry, in place.
NELU_EXPORT void LowerString(std::string* s);

}  // namespace xmpmeta

#endif  // XMPMETA_EXTERNAL_STRINGS_ASCII_CTYPE_H_
