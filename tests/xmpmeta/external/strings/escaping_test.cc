// Base64 (both alphabets, with and without pads, the decoder's tolerance
// rules) and hex text.
#include "xmpmeta/external/strings/escaping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace xmpmeta {
namespace strings {
namespace {

const char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kWebSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The reverse table of an alphabet, as the decoding core takes it.
std::vector<signed char> ReverseTable(const char* alphabet) {
  std::vector<signed char> table(256, -1);
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return table;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

struct DecodeCase {
  std::string input;
  bool ok;
  std::string output;  // when ok
};

const DecodeCase kDecodeCases[] = {
    {"", true, ""},
    {"QUJD", true, "ABC"},
    {"QUI=", true, "AB"},
    {"QUI", true, "AB"},
    {"QQ==", true, "A"},
    {"QQ", true, "A"},
    {"QQ..", true, "A"},
    {"QQ=.", true, "A"},
    {"QQ.=", true, "A"},
    {"Q Q = =", true, "A"},
    {"QU JD", true, "ABC"},
    {" \t\r\n\v\fQUJD\n", true, "ABC"},
    {"QUJDQUJD\nQUJD QUI=", true, "ABCABCABCAB"},
    {"QQ=", false, ""},
    {"QUJD=", false, ""},
    {"QUI==", false, ""},
    {"QQ===", false, ""},
    {"QQ=======", false, ""},
    {"Q", false, ""},
    {"QUJDQ", false, ""},
    {"QUI=QUJD", false, ""},
    {"QQ== x", false, ""},
    {"QUJD!", false, ""},
    {"QU\x80JD", false, ""},
    {"-_-_", false, ""},  // web-safe characters are not in the standard alphabet
    // A NUL ends the data; the tail is checked up to the next NUL only.
    {std::string("QQ\0==", 5), true, "A"},
    {std::string("QQ==\0junk", 9), true, "A"},
    {std::string("QUJD\0 \0junk", 11), true, "ABC"},
    {std::string("QUJD\0QQ", 7), false, ""},
    {"+/+/", true, Bytes({0xFB, 0xFF, 0xBF})},
    {"AAAA", true, std::string(3, '\0')},
};

TEST(Base64Unescape, DecodesTheTable) {
  for (const DecodeCase& c : kDecodeCases) {
    std::string out = "previous contents";
    EXPECT_EQ(Base64Unescape(c.input, &out), c.ok) << "input: " << c.input;
    EXPECT_EQ(out, c.ok ? c.output : "") << "input: " << c.input;
  }
}

TEST(Base64Unescape, WebSafeAndTheFallbackOfDecodeBase64) {
  std::string out;
  EXPECT_TRUE(WebSafeBase64Unescape("-_-_", &out));
  EXPECT_EQ(out, Bytes({0xFB, 0xFF, 0xBF}));
  EXPECT_FALSE(WebSafeBase64Unescape("+/+/", &out));
  EXPECT_EQ(out, "");

  EXPECT_TRUE(DecodeBase64("+/+/", &out));
  EXPECT_EQ(out, Bytes({0xFB, 0xFF, 0xBF}));
  EXPECT_TRUE(DecodeBase64("-_-_", &out));
  EXPECT_EQ(out, Bytes({0xFB, 0xFF, 0xBF}));
  EXPECT_TRUE(DecodeBase64("QUI=", &out));
  EXPECT_EQ(out, "AB");
  // Neither alphabet has both '+' and '_'.
  out = "x";
  EXPECT_FALSE(DecodeBase64("+_+_", &out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(DecodeBase64("QQ=", &out));
}

TEST(Base64UnescapeInternal, CountsWithoutABufferAndFailsWhenTheBufferIsShort) {
  const std::vector<signed char> table = ReverseTable(kStandard);
  unsigned int len = 12345;
  EXPECT_TRUE(Base64UnescapeInternal("QUJDQUI=", 8, nullptr, 0, table.data(), &len));
  EXPECT_EQ(len, 5u);
  len = 12345;
  EXPECT_FALSE(Base64UnescapeInternal("QUJDQ", 5, nullptr, 0, table.data(), &len));
  EXPECT_EQ(len, 12345u);  // untouched on failure

  char buffer[8] = {};
  // Exactly enough room.
  EXPECT_TRUE(Base64UnescapeInternal("QUJDQUI", 7, buffer, 5, table.data(), &len));
  EXPECT_EQ(std::string(buffer, len), "ABCAB");
  // Too little room in a whole group (fast path), a group after white
  // space (general path), and the leftover bytes of the last group.
  EXPECT_FALSE(Base64UnescapeInternal("QUJD", 4, buffer, 2, table.data(), &len));
  EXPECT_FALSE(Base64UnescapeInternal(" QUJD", 5, buffer, 2, table.data(), &len));
  EXPECT_FALSE(Base64UnescapeInternal("QUJDQUI", 7, buffer, 4, table.data(), &len));
  EXPECT_FALSE(Base64UnescapeInternal("QUJDQQ", 6, buffer, 3, table.data(), &len));
}

TEST(Base64Escape, PadsOnRequestAndEncodeBase64NeverPads) {
  struct {
    std::string input, padded, unpadded;
  } const kCases[] = {
      {"", "", ""},
      {"A", "QQ==", "QQ"},
      {"AB", "QUI=", "QUI"},
      {"ABC", "QUJD", "QUJD"},
      {"ABCD", "QUJDRA==", "QUJDRA"},
      {Bytes({0xFB, 0xFF, 0xBF}), "+/+/", "+/+/"},
  };
  for (const auto& c : kCases) {
    const auto* src = reinterpret_cast<const unsigned char*>(c.input.data());
    const int n = static_cast<int>(c.input.size());
    std::string out = "junk";
    Base64Escape(src, n, &out, true);
    EXPECT_EQ(out, c.padded);
    Base64Escape(src, n, &out, false);
    EXPECT_EQ(out, c.unpadded);
    out = "junk";
    EXPECT_EQ(EncodeBase64(c.input, &out), !c.input.empty());
    EXPECT_EQ(out, c.unpadded);
  }
  std::string untouched = "keep";
  Base64Escape(reinterpret_cast<const unsigned char*>("A"), -1, &untouched, true);
  EXPECT_EQ(untouched, "keep");
}

TEST(Base64EscapeInternal, BufferFormNeedsRoomForEveryCharacter) {
  const auto* src = reinterpret_cast<const unsigned char*>("ABCA");
  char buffer[16];
  EXPECT_EQ(Base64EscapeInternal(src, 0, buffer, 16, kStandard, true), 0);
  EXPECT_EQ(Base64EscapeInternal(src, -3, buffer, 16, kStandard, true), 0);
  EXPECT_EQ(Base64EscapeInternal(src, 4, buffer, 8, kStandard, true), 8);
  EXPECT_EQ(std::string(buffer, 8), "QUJDQQ==");
  EXPECT_EQ(Base64EscapeInternal(src, 4, buffer, 6, kStandard, false), 6);
  EXPECT_EQ(Base64EscapeInternal(src, 3, buffer, 3, kStandard, false), 0);

  // Short by the pads only: 0, with the data characters already written.
  std::string b(16, '.');
  EXPECT_EQ(Base64EscapeInternal(src, 4, &b[0], 7, kStandard, true), 0);
  EXPECT_EQ(b.substr(0, 8), "QUJDQQ..");
  b.assign(16, '.');
  EXPECT_EQ(Base64EscapeInternal(src, 2, &b[0], 3, kStandard, true), 0);
  EXPECT_EQ(b.substr(0, 4), "QUI.");
  EXPECT_EQ(Base64EscapeInternal(src, 2, &b[0], 2, kStandard, false), 0);
}

TEST(Base64EscapeInternal, EscapedLength) {
  struct {
    unsigned int n;
    bool pad;
    int len;
  } const kCases[] = {
      {0, false, 0},
      {0, true, 0},
      {1, false, 2},
      {1, true, 4},
      {2, false, 3},
      {2, true, 4},
      {3, false, 4},
      {3, true, 4},
      {4, false, 6},
      {5, true, 8},
      {300, false, 400},
      {1610612733u, true, 2147483644},  // the largest input whose text fits an int
      {1610612734u, true, -1},          // too long for an int
      {UINT_MAX, false, -1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CalculateBase64EscapedLenInternal(c.n, c.pad), c.len) << c.n << " " << c.pad;
  }
}

// Random binary data of every length 0..300, encoded with each alphabet,
// with and without pads, decodes back to itself, also when the text is
// broken into 60-character lines.
TEST(Base64RoundTrip, EveryLengthBothAlphabetsWithAndWithoutPads) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int n = 0; n <= 300; ++n) {
    std::string data(n, '\0');
    for (char& c : data) c = static_cast<char>(byte(rng));
    const auto* src = reinterpret_cast<const unsigned char*>(data.data());
    for (const char* alphabet : {kStandard, kWebSafe}) {
      const bool web_safe = alphabet == kWebSafe;
      for (bool pad : {false, true}) {
        SCOPED_TRACE(testing::Message() << "n=" << n << " web_safe=" << web_safe << " pad=" << pad);
        std::string text;
        Base64EscapeInternal(src, static_cast<unsigned int>(n), &text, pad, alphabet);
        ASSERT_EQ(static_cast<int>(text.size()),
                  CalculateBase64EscapedLenInternal(static_cast<unsigned int>(n), pad));
        for (char c : text) {
          ASSERT_TRUE(std::string(alphabet).find(c) != std::string::npos || (pad && c == '=')) << c;
        }
        std::string decoded;
        ASSERT_TRUE((web_safe ? WebSafeBase64Unescape : Base64Unescape)(text, &decoded));
        ASSERT_EQ(decoded, data);
        ASSERT_TRUE(DecodeBase64(text, &decoded));
        ASSERT_EQ(decoded, data);

        std::string lines;
        for (size_t i = 0; i < text.size(); i += 60) lines += text.substr(i, 60) + "\n";
        ASSERT_TRUE(DecodeBase64(lines, &decoded));
        ASSERT_EQ(decoded, data);
      }
    }
    std::string text;
    EXPECT_EQ(EncodeBase64(data, &text), n > 0);
    std::string decoded;
    ASSERT_TRUE(DecodeBase64(text, &decoded));
    EXPECT_EQ(decoded, data);
  }
}

// Long inputs go through a table of character pairs: the text is the same
// as that of the input encoded in short pieces (whole groups of three bytes)
// and joined, for both alphabets and every remainder; too small a buffer
// still gives 0.
TEST(Base64EscapeInternal, LongInputsEncodeLikeShortPieces) {
  std::mt19937 rng(7);
  std::string data(3 * 20000 + 2, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  const auto* src = reinterpret_cast<const unsigned char*>(data.data());
  for (const char* alphabet : {kStandard, kWebSafe}) {
    for (unsigned int n : {16384u, 16385u, 16386u, 60002u}) {
      std::string whole;
      Base64EscapeInternal(src, n, &whole, true, alphabet);
      std::string joined;
      for (unsigned int at = 0; at < n; at += 3000) {
        std::string piece;
        Base64EscapeInternal(src + at, std::min(3000u, n - at), &piece, true, alphabet);
        joined += piece;
      }
      EXPECT_EQ(whole, joined) << n;
      std::string short_buffer(whole.size(), '.');
      EXPECT_EQ(Base64EscapeInternal(src, static_cast<int>(n), &short_buffer[0],
                                     static_cast<int>(whole.size()) - 5, alphabet, true),
                0);
    }
  }
}

TEST(B2aHex, TwoLowercaseDigitsPerByte) {
  EXPECT_EQ(b2a_hex(Bytes({0x00, 0xAB, 0xFF}).data(), 3), "00abff");
  EXPECT_EQ(b2a_hex("x", 0), "");
  EXPECT_EQ(b2a_hex("x", -1), "");
  std::string all;
  std::string expected;
  for (int i = 0; i < 256; ++i) {
    all += static_cast<char>(i);
    char hex[3];
    std::snprintf(hex, sizeof(hex), "%02x", i);
    expected += hex;
  }
  EXPECT_EQ(b2a_hex(all.data(), 256), expected);
}

}  // namespace
}  // namespace strings
}  // namespace xmpmeta
