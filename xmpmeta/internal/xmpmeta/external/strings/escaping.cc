// Base64 (standard and URL-safe alphabets) and hex text.
#include "xmpmeta/external/strings/escaping.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "xmpmeta/external/miniglog/glog/logging.h"
#include "xmpmeta/external/strings/ascii_ctype.h"
#include "xmpmeta/external/strings/escaping_internal.h"

namespace xmpmeta {
namespace strings {
namespace {

const char kBase64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse tables: the 6-bit value of each alphabet character, -1 for every
// other byte (the pad characters included).
struct UnBase64Table {
  signed char value[256];
};
// The table of the alphabet A-Z, a-z, 0-9, `c62`, `c63`.
constexpr UnBase64Table MakeUnBase64(char c62, char c63) {
  UnBase64Table table{};
  for (signed char& v : table.value) v = -1;
  for (int i = 0; i < 26; ++i) {
    table.value['A' + i] = static_cast<signed char>(i);
    table.value['a' + i] = static_cast<signed char>(26 + i);
  }
  for (int i = 0; i < 10; ++i) table.value['0' + i] = static_cast<signed char>(52 + i);
  table.value[static_cast<unsigned char>(c62)] = 62;
  table.value[static_cast<unsigned char>(c63)] = 63;
  return table;
}
constexpr UnBase64Table kUnBase64Table = MakeUnBase64('+', '/');
constexpr UnBase64Table kUnWebSafeBase64Table = MakeUnBase64('-', '_');
const signed char* const kUnBase64 = kUnBase64Table.value;
const signed char* const kUnWebSafeBase64 = kUnWebSafeBase64Table.value;

constexpr char kPad = '=';

inline bool IsPad(unsigned char c) { return c == '=' || c == '.'; }

// True when `v` is a 6-bit value (0..63); false for -1 and anything else.
inline bool IsSextet(int v) { return (v & ~0x3F) == 0; }

// String decoding over one reverse table: *dest holds the bytes on success
// and is empty on failure.
bool Unescape(const char* src, size_t size, std::string* dest, const signed char* unbase64) {
  if (size > UINT_MAX) {
    dest->clear();
    return false;
  }
  const unsigned int n = static_cast<unsigned int>(size);
  // Never less than the decoded size: every 4 characters give at most 3 bytes.
  const unsigned int dest_len = 3 * (n / 4) + (n % 4);
  dest->resize(dest_len);
  unsigned int len = 0;
  const bool ok = Base64UnescapeInternal(src, n, dest_len == 0 ? nullptr : &(*dest)[0], dest_len,
                                         unbase64, &len);
  if (!ok) {
    dest->clear();
    return false;
  }
  dest->resize(len);
  return true;
}

}  // namespace

int CalculateBase64EscapedLenInternal(unsigned int input_len, bool do_padding) {
  uint64_t len = 4 * (static_cast<uint64_t>(input_len) / 3);
  switch (input_len % 3) {
    case 1:
      len += do_padding ? 4 : 2;
      break;
    case 2:
      len += do_padding ? 4 : 3;
      break;
    default:
      break;
  }
  // The text of more than about 1.6 GB of input does not fit an int.
  return len > static_cast<uint64_t>(INT_MAX) ? -1 : static_cast<int>(len);
}

int Base64EscapeInternal(const unsigned char* src, int szsrc, char* dest, int szdest,
                         const char* base64, bool do_padding) {
  if (szsrc < 1) return 0;
  char* cur_dest = dest;
  const unsigned char* cur_src = src;
  char* const limit_dest = dest + (szdest > 0 ? szdest : 0);
  const unsigned char* const limit_src = src + szsrc;

  // Long inputs: each 12 bits of input become two characters through one
  // look-up in a table of all 4096 pairs (built for this alphabet, 8 KB).
  constexpr int kPairTableMinInput = 16384;
  if (szsrc >= kPairTableMinInput) {
    char pairs[4096][2];
    for (int i = 0; i < 4096; ++i) {
      pairs[i][0] = base64[i >> 6];
      pairs[i][1] = base64[i & 0x3F];
    }
    while (limit_src - cur_src >= 3) {
      if (limit_dest - cur_dest < 4) return 0;
      const uint32_t in = (static_cast<uint32_t>(cur_src[0]) << 16) |
                          (static_cast<uint32_t>(cur_src[1]) << 8) | cur_src[2];
      std::memcpy(cur_dest, pairs[in >> 12], 2);
      std::memcpy(cur_dest + 2, pairs[in & 0xFFF], 2);
      cur_dest += 4;
      cur_src += 3;
    }
  }

  // Three bytes in, four characters out.
  while (limit_src - cur_src >= 3) {
    if (limit_dest - cur_dest < 4) return 0;
    const uint32_t in = (static_cast<uint32_t>(cur_src[0]) << 16) |
                        (static_cast<uint32_t>(cur_src[1]) << 8) | cur_src[2];
    cur_dest[0] = base64[in >> 18];
    cur_dest[1] = base64[(in >> 12) & 0x3F];
    cur_dest[2] = base64[(in >> 6) & 0x3F];
    cur_dest[3] = base64[in & 0x3F];
    cur_dest += 4;
    cur_src += 3;
  }

  const ptrdiff_t remainder = limit_src - cur_src;
  switch (remainder) {
    case 0:
      break;
    case 1: {
      if (limit_dest - cur_dest < 2) return 0;
      const uint32_t in = cur_src[0];
      cur_dest[0] = base64[in >> 2];
      cur_dest[1] = base64[(in & 0x3) << 4];
      cur_dest += 2;
      if (do_padding) {
        if (limit_dest - cur_dest < 2) return 0;
        cur_dest[0] = kPad;
        cur_dest[1] = kPad;
        cur_dest += 2;
      }
      break;
    }
    case 2: {
      if (limit_dest - cur_dest < 3) return 0;
      const uint32_t in = (static_cast<uint32_t>(cur_src[0]) << 8) | cur_src[1];
      cur_dest[0] = base64[in >> 10];
      cur_dest[1] = base64[(in >> 4) & 0x3F];
      cur_dest[2] = base64[(in & 0xF) << 2];
      cur_dest += 3;
      if (do_padding) {
        if (limit_dest - cur_dest < 1) return 0;
        cur_dest[0] = kPad;
        cur_dest += 1;
      }
      break;
    }
    default:
      XMP_CHECK(false) << "Logic problem? szsrc = " << remainder;
      return 0;
  }
  return static_cast<int>(cur_dest - dest);
}

void Base64EscapeInternal(const unsigned char* src, unsigned int szsrc, std::string* dest,
                          bool do_padding, const char* base64_chars) {
  const int calc_escaped_size = CalculateBase64EscapedLenInternal(szsrc, do_padding);
  if (calc_escaped_size < 0 || szsrc > static_cast<unsigned int>(INT_MAX)) {
    // Too long for the buffer form's int counts.
    dest->clear();
    return;
  }
  dest->resize(calc_escaped_size);
  const int escaped_len = Base64EscapeInternal(src, static_cast<int>(szsrc),
                                               calc_escaped_size == 0 ? nullptr : &(*dest)[0],
                                               calc_escaped_size, base64_chars, do_padding);
  dest->resize(escaped_len);
}

void Base64Escape(const unsigned char* src, int szsrc, std::string* dest, bool do_padding) {
  if (szsrc < 0) return;
  Base64EscapeInternal(src, static_cast<unsigned int>(szsrc), dest, do_padding, kBase64Chars);
}

bool Base64UnescapeInternal(const char* src_param, unsigned int len_src, char* dest,
                            unsigned int len_dest, const signed char* unbase64, unsigned int* len) {
  const unsigned char* src = reinterpret_cast<const unsigned char*>(src_param);
  unsigned int szsrc = len_src;
  unsigned int destidx = 0;
  int state = 0;      // data characters gathered in the current group
  uint32_t temp = 0;  // their bits, newest lowest

  // Fast path: whole groups of four alphabet characters, three bytes each.
  while (szsrc >= 4) {
    const int a = unbase64[src[0]];
    const int b = unbase64[src[1]];
    const int c = unbase64[src[2]];
    const int d = unbase64[src[3]];
    if (!IsSextet(a | b | c | d)) break;
    if (dest != nullptr) {
      if (len_dest - destidx < 3) return false;
      const uint32_t bits = (static_cast<uint32_t>(a) << 18) | (static_cast<uint32_t>(b) << 12) |
                            (static_cast<uint32_t>(c) << 6) | static_cast<uint32_t>(d);
      dest[destidx] = static_cast<char>(bits >> 16);
      dest[destidx + 1] = static_cast<char>((bits >> 8) & 0xFF);
      dest[destidx + 2] = static_cast<char>(bits & 0xFF);
    }
    destidx += 3;
    src += 4;
    szsrc -= 4;
  }

  // General path: one character at a time, white space skipped anywhere.
  while (szsrc > 0) {
    const unsigned char ch = *src;
    const int value = unbase64[ch];
    if (IsSextet(value)) {
      temp = (temp << 6) | static_cast<uint32_t>(value);
      ++src;
      --szsrc;
      if (++state == 4) {
        if (dest != nullptr) {
          if (len_dest - destidx < 3) return false;
          dest[destidx] = static_cast<char>((temp >> 16) & 0xFF);
          dest[destidx + 1] = static_cast<char>((temp >> 8) & 0xFF);
          dest[destidx + 2] = static_cast<char>(temp & 0xFF);
        }
        destidx += 3;
        state = 0;
        temp = 0;
      }
      continue;
    }
    if (ascii_isspace(ch)) {
      ++src;
      --szsrc;
      continue;
    }
    if (IsPad(ch)) break;  // left in place for the tail check
    if (ch == '\0') {
      ++src;
      --szsrc;
      break;
    }
    return false;
  }

  // Leftover bits of an unfinished group.
  int expected_pads = 0;
  switch (state) {
    case 0:
      break;
    case 1:
      return false;  // six bits cannot make a byte
    case 2:
      if (dest != nullptr) {
        if (len_dest - destidx < 1) return false;
        dest[destidx] = static_cast<char>((temp >> 4) & 0xFF);
      }
      destidx += 1;
      expected_pads = 2;
      break;
    case 3:
      if (dest != nullptr) {
        if (len_dest - destidx < 2) return false;
        dest[destidx] = static_cast<char>((temp >> 10) & 0xFF);
        dest[destidx + 1] = static_cast<char>((temp >> 2) & 0xFF);
      }
      destidx += 2;
      expected_pads = 1;
      break;
    default:
      XMP_LOG(FATAL) << "This can't happen; base64 decoder state = " << state;
      return false;
  }

  // Tail: only pad characters and white space, up to the end or a NUL.
  int pads = 0;
  while (szsrc > 0) {
    const unsigned char ch = *src++;
    --szsrc;
    if (ch == '\0') break;
    if (IsPad(ch)) {
      // More than two pads never match; stop before the count can grow.
      if (++pads > 2) return false;
    } else if (!ascii_isspace(ch)) {
      return false;
    }
  }
  if (pads != 0 && pads != expected_pads) return false;
  *len = destidx;
  return true;
}

bool Base64Unescape(const std::string& src, std::string* dest) {
  return Unescape(src.data(), src.size(), dest, kUnBase64);
}

bool WebSafeBase64Unescape(const std::string& src, std::string* dest) {
  return Unescape(src.data(), src.size(), dest, kUnWebSafeBase64);
}

std::string b2a_hex(const char* from, int num) {
  static const char kHexDigits[] = "0123456789abcdef";
  std::string result;
  if (num <= 0) return result;
  result.resize(static_cast<size_t>(num) * 2);
  for (int i = 0; i < num; ++i) {
    const unsigned char c = static_cast<unsigned char>(from[i]);
    result[2 * static_cast<size_t>(i)] = kHexDigits[c >> 4];
    result[2 * static_cast<size_t>(i) + 1] = kHexDigits[c & 0xF];
  }
  return result;
}

}  // namespace strings

bool EncodeBase64(const std::string& data, std::string* output) {
  output->clear();
  if (data.size() <= UINT_MAX) {
    strings::Base64EscapeInternal(reinterpret_cast<const unsigned char*>(data.data()),
                                  static_cast<unsigned int>(data.size()), output, false,
                                  strings::kBase64Chars);
  }
  return !output->empty();
}

bool DecodeBase64(const std::string& data, std::string* output) {
  return DecodeBase64(data.data(), data.size(), output);
}

bool DecodeBase64(const char* data, size_t size, std::string* output) {
  return strings::Unescape(data, size, output, strings::kUnBase64) ||
         strings::Unescape(data, size, output, strings::kUnWebSafeBase64);
}

}  // namespace xmpmeta
