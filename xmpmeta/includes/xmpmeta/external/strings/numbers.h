// Decimal formatting and strict parsing of integers and floating-point text.
//
// The parsers accept optional surrounding white space and a sign and nothing
// else; on failure they return false and store 0, the value so far, or the
// type's limit (see each). Pure functions; safe on any thread.
#ifndef XMPMETA_EXTERNAL_STRINGS_NUMBERS_H_
#define XMPMETA_EXTERNAL_STRINGS_NUMBERS_H_

#include <cstdint>
#include <string>

#include "nelu/export.h"

namespace xmpmeta {

// Write the decimal text and a NUL at the start of `buffer` (room for 12
// bytes for the 32-bit forms, 21 for the 64-bit forms); return the NUL.
NELU_EXPORT char* FastUInt32ToBufferLeft(uint32_t u, char* buffer);
NELU_EXPORT char* FastInt32ToBufferLeft(int32_t i, char* buffer);
NELU_EXPORT char* FastUInt64ToBufferLeft(uint64_t u, char* buffer);
NELU_EXPORT char* FastInt64ToBufferLeft(int64_t i, char* buffer);

// Strict integer parsing in `base` (0 = by prefix, or 2..36). Bad syntax
// stores 0; an invalid digit stores the value so far; overflow stores the
// limit. The unsigned forms refuse any '-' sign.
NELU_EXPORT bool safe_strto32_base(const std::string& text, int32_t* value, int base);
NELU_EXPORT bool safe_strto64_base(const std::string& text, int64_t* value, int base);
NELU_EXPORT bool safe_strtou32_base(const std::string& text, uint32_t* value, int base);
NELU_EXPORT bool safe_strtou64_base(const std::string& text, uint64_t* value, int base);

// Whole-text floating-point parsing (strtof / strtod); the result holds what
// the conversion produced even on failure. Range errors are not reported.
NELU_EXPORT bool safe_strtof(const std::string& str, float* value);
NELU_EXPORT bool safe_strtod(const std::string& str, double* value);

// Text of `f` that reads back to the same float: "%.6g" when that suffices,
// else "%.8g", or "%.9g" for the few floats that need nine digits. `buffer`
// must hold at least 32 bytes; it is returned.
NELU_EXPORT char* FloatToBuffer(float f, char* buffer);
NELU_EXPORT std::string SimpleFtoa(float f);

}  // namespace xmpmeta

#endif  // XMPMETA_EXTERNAL_STRINGS_NUMBERS_H_
