// The ASCII property and case tables, and in-place lower-casing.
#include "xmpmeta/external/strings/ascii_ctype.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace xmpmeta {
namespace {

// Every bit of every entry agrees with the C library's "C" locale
// classification for ASCII; bytes 0x80-0xFF have no property.
TEST(AsciiPropertyBits, MatchesTheCClassificationOfEveryByte) {
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    const unsigned char bits = kAsciiPropertyBits[c];
    // The C functions depend on the locale for these bytes, so they are checked against zero
    // instead.
    if (c >= 0x80) {
      EXPECT_EQ(bits, 0);
      continue;
    }
    EXPECT_EQ((bits & 0x01) != 0, std::isalpha(c) != 0);
    // No ASCII entry uses this bit.
    EXPECT_EQ(bits & 0x02, 0);
    EXPECT_EQ((bits & 0x04) != 0, std::isalnum(c) != 0);
    EXPECT_EQ((bits & 0x08) != 0, std::isspace(c) != 0);
    EXPECT_EQ((bits & 0x10) != 0, std::ispunct(c) != 0);
    EXPECT_EQ((bits & 0x20) != 0, std::isblank(c) != 0);
    EXPECT_EQ((bits & 0x40) != 0, std::iscntrl(c) != 0);
    EXPECT_EQ((bits & 0x80) != 0, std::isxdigit(c) != 0);
    EXPECT_EQ(ascii_isspace(static_cast<unsigned char>(c)), std::isspace(c) != 0);
  }
  // A few whole entries.
  const struct {
    // Each value is the sum of its bits: 'a' is 0x01 + 0x04 + 0x80 (letter, alphanumeric, hex
    // digit) and a tab is 0x08 + 0x20 + 0x40 (space, blank, control).
    unsigned char c;
    unsigned char bits;
  } kEntries[] = {{'G', 0x05}, {'z', 0x05},  {'a', 0x85},  {'F', 0x85},  {'7', 0x84},
                  {' ', 0x28}, {'\t', 0x68}, {'\r', 0x48}, {0x7F, 0x40}, {'~', 0x10}};
  for (const auto& e : kEntries) EXPECT_EQ(kAsciiPropertyBits[e.c], e.bits) << e.c;
}

TEST(AsciiCaseTables, MapOnlyAsciiLetters) {
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    // Bytes from 0x80 up must map to themselves, whatever the locale says about them.
    const char lower = c < 0x80 ? static_cast<char>(std::tolower(c)) : ch;
    const char upper = c < 0x80 ? static_cast<char>(std::toupper(c)) : ch;
    EXPECT_EQ(kAsciiToLower[c], lower) << c;
    EXPECT_EQ(kAsciiToUpper[c], upper) << c;
  }
}

TEST(LowerString, LowersInPlaceAndKeepsOtherBytes) {
  // The length is given because the text holds a NUL; the 'Z' after it must be lowered too. The
  // characters @, [, ` and { stand right beside the letter ranges and catch a bound that is off by
  // one.
  std::string s("JPEG.Jpg \xC4\xD6 @[`{ 09\0Z", 21);
  LowerString(&s);
  EXPECT_EQ(s, std::string("jpeg.jpg \xC4\xD6 @[`{ 09\0z", 21));
  std::string empty;
  LowerString(&empty);
  EXPECT_EQ(empty, "");
}

}  // namespace
}  // namespace xmpmeta
