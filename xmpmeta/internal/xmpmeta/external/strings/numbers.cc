// Decimal formatting and strict parsing of integers and floating-point text.
#include "xmpmeta/external/strings/numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "xmpmeta/external/strings/ascii_ctype.h"

namespace xmpmeta {
namespace {

// "00" to "99": the two digits of n start at 2 * n.
const char kTwoDigits[201] =
    "00010203040506070809"
    "10111213141516171819"
    "20212223242526272829"
    "30313233343536373839"
    "40414243444546474849"
    "50515253545556575859"
    "60616263646566676869"
    "70717273747576777879"
    "80818283848586878889"
    "90919293949596979899";

// Digit value of each byte: 0-9, 10-35 for letters of either case, 36 for
// anything else, so a non-digit is never below a base of 2..36.
struct DigitTable {
  unsigned char value[256];
  constexpr DigitTable() : value() {
    for (int c = 0; c < 256; ++c) {
      if (c >= '0' && c <= '9') {
        value[c] = static_cast<unsigned char>(c - '0');
      } else if (c >= 'a' && c <= 'z') {
        value[c] = static_cast<unsigned char>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'Z') {
        value[c] = static_cast<unsigned char>(c - 'A' + 10);
      } else {
        value[c] = 36;
      }
    }
  }
};
constexpr DigitTable kDigitValues;

inline void PutTwo(char* p, uint32_t two_digits) { std::memcpy(p, kTwoDigits + 2 * two_digits, 2); }

int CountDigits(uint32_t u) {
  int n = 1;
  while (u >= 10) {
    u /= 10;
    ++n;
  }
  return n;
}

// Writes exactly nine digits of `u` (< 10^9), zero-padded, at `p`.
void PutNineDigits(char* p, uint32_t u) {
  for (int i = 7; i >= 1; i -= 2) {
    PutTwo(p + i, u % 100);
    u /= 100;
  }
  p[0] = static_cast<char>('0' + u);
}

// Narrows [*begin, *end) to the digits: trims white space, takes the sign
// and settles the base (0 = by prefix). False for empty text, a lone sign,
// a prefix with no digits after it, or a base outside 2..36.
bool SplitSignAndBase(const char** begin, const char** end, bool* negative, int* base) {
  const char* b = *begin;
  const char* e = *end;
  while (b < e && ascii_isspace(static_cast<unsigned char>(*b))) ++b;
  while (e > b && ascii_isspace(static_cast<unsigned char>(e[-1]))) --e;
  if (b >= e) return false;

  *negative = (*b == '-');
  if (*b == '-' || *b == '+') {
    ++b;
    if (b >= e) return false;
  }

  if (*base == 16) {
    if (e - b >= 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) {
      b += 2;
      if (b >= e) return false;
    }
  } else if (*base == 0) {
    if (e - b >= 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) {
      *base = 16;
      b += 2;
      if (b >= e) return false;
    } else if (b[0] == '0') {
      *base = 8;
      ++b;
    } else {
      *base = 10;
    }
  } else if (*base < 2 || *base > 36) {
    return false;
  }
  *begin = b;
  *end = e;
  return true;
}

template <typename T>
bool ParseInteger(const std::string& text, T* value_p, int base) {
  *value_p = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  bool negative = false;
  if (!SplitSignAndBase(&begin, &end, &negative, &base)) return false;
  const T tbase = static_cast<T>(base);
  T value = 0;
  if (!negative) {
    const T vmax = std::numeric_limits<T>::max();
    const T vmax_over_base = vmax / tbase;
    for (; begin < end; ++begin) {
      const T digit = static_cast<T>(kDigitValues.value[static_cast<unsigned char>(*begin)]);
      if (digit >= tbase) {
        *value_p = value;
        return false;
      }
      if (value > vmax_over_base || value * tbase > vmax - digit) {
        *value_p = vmax;
        return false;
      }
      value = value * tbase + digit;
    }
  } else if constexpr (std::is_unsigned<T>::value) {
    return false;  // no sign for the unsigned forms, not even "-0"
  } else {
    const T vmin = std::numeric_limits<T>::min();
    // Division truncates toward zero, so vmin / base * base >= vmin.
    const T vmin_over_base = vmin / tbase;
    for (; begin < end; ++begin) {
      const T digit = static_cast<T>(kDigitValues.value[static_cast<unsigned char>(*begin)]);
      if (digit >= tbase) {
        *value_p = value;
        return false;
      }
      if (value < vmin_over_base || value * tbase < vmin + digit) {
        *value_p = vmin;
        return false;
      }
      value = value * tbase - digit;
    }
  }
  *value_p = value;
  return true;
}

// Copies `str` into a NUL-terminated buffer (on the stack when shorter than
// 32 bytes), converts it with `convert`, and accepts only trailing white
// space after the number.
template <typename T, typename Convert>
bool ParseFloat(const std::string& str, T* value, Convert convert) {
  *value = 0;
  if (str.empty()) return false;
  char stack_buffer[32];
  std::unique_ptr<char[]> heap_buffer;
  char* buffer = stack_buffer;
  if (str.size() >= sizeof(stack_buffer)) {
    heap_buffer.reset(new (std::nothrow) char[str.size() + 1]);
    if (heap_buffer == nullptr) return false;
    buffer = heap_buffer.get();
  }
  std::memcpy(buffer, str.data(), str.size());
  buffer[str.size()] = '\0';

  char* endptr = nullptr;
  *value = convert(buffer, &endptr);
  if (endptr != buffer) {
    while (ascii_isspace(static_cast<unsigned char>(*endptr))) ++endptr;
  }
  return *buffer != '\0' && *endptr == '\0';
}

}  // namespace

char* FastUInt32ToBufferLeft(uint32_t u, char* buffer) {
  char* const end = buffer + CountDigits(u);
  char* p = end;
  while (u >= 100) {
    p -= 2;
    PutTwo(p, u % 100);
    u /= 100;
  }
  if (u >= 10) {
    PutTwo(p - 2, u);
  } else {
    p[-1] = static_cast<char>('0' + u);
  }
  *end = '\0';
  return end;
}

char* FastInt32ToBufferLeft(int32_t i, char* buffer) {
  uint32_t u = static_cast<uint32_t>(i);
  if (i < 0) {
    *buffer++ = '-';
    u = 0u - u;  // the magnitude, also for the most negative value
  }
  return FastUInt32ToBufferLeft(u, buffer);
}

char* FastUInt64ToBufferLeft(uint64_t u, char* buffer) {
  if (u <= std::numeric_limits<uint32_t>::max()) {
    return FastUInt32ToBufferLeft(static_cast<uint32_t>(u), buffer);
  }
  // High part first, then the nine low digits with leading zeros.
  const uint64_t top = u / 1000000000;
  const uint32_t low = static_cast<uint32_t>(u % 1000000000);
  char* p = FastUInt64ToBufferLeft(top, buffer);
  PutNineDigits(p, low);
  p[9] = '\0';
  return p + 9;
}

char* FastInt64ToBufferLeft(int64_t i, char* buffer) {
  uint64_t u = static_cast<uint64_t>(i);
  if (i < 0) {
    *buffer++ = '-';
    u = 0u - u;
  }
  return FastUInt64ToBufferLeft(u, buffer);
}

bool safe_strto32_base(const std::string& text, int32_t* value, int base) {
  return ParseInteger(text, value, base);
}

bool safe_strto64_base(const std::string& text, int64_t* value, int base) {
  return ParseInteger(text, value, base);
}

bool safe_strtou32_base(const std::string& text, uint32_t* value, int base) {
  return ParseInteger(text, value, base);
}

bool safe_strtou64_base(const std::string& text, uint64_t* value, int base) {
  return ParseInteger(text, value, base);
}

bool safe_strtof(const std::string& str, float* value) {
  return ParseFloat(str, value, [](const char* s, char** e) { return std::strtof(s, e); });
}

bool safe_strtod(const std::string& str, double* value) {
  return ParseFloat(str, value, [](const char* s, char** e) { return std::strtod(s, e); });
}

char* FloatToBuffer(float f, char* buffer) {
  constexpr int kBufferSize = 32;
  std::snprintf(buffer, kBufferSize, "%.*g", 6, static_cast<double>(f));
  float parsed = 0;
  if (safe_strtof(buffer, &parsed) && parsed == f) return buffer;
  std::snprintf(buffer, kBufferSize, "%.*g", 8, static_cast<double>(f));
  // Eight digits are not always enough for a float (one value in a few
  // thousand); nine always are.
  if (!std::isnan(f) && (!safe_strtof(buffer, &parsed) || parsed != f)) {
    std::snprintf(buffer, kBufferSize, "%.*g", 9, static_cast<double>(f));
  }
  return buffer;
}

std::string SimpleFtoa(float f) {
  char buffer[32];
  return std::string(FloatToBuffer(f, buffer));
}

}  // namespace xmpmeta
