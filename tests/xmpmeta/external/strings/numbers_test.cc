// Integer formatting, strict integer and floating-point parsing, and the
// shortest-round-trip float text.
#include "xmpmeta/external/strings/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace xmpmeta {
namespace {

// Runs the integer formatters, the strict integer parsers and the float parsers and printers
// against tables of text with the expected outcome. The parser tables check the returned flag and
// the stored value, because a failing parse also stores something: the digits read so far, zero,
// or the limit that was passed. Output variables in the table loops start at a value no row
// expects, so a parser that stored nothing would be noticed. Values from fixed seeds then go
// through formatter and parser and must come back unchanged.
template <typename T>
struct IntCase {
  std::string text;
  int base;
  bool ok;
  T value;  // stored also on failure
};

constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

// A failing row still pins the stored value. "1.5" stops at the point and leaves 1; "0x1F" in base
// 10 stops at the x and leaves 0. "08" in base 0 is octal, where 8 is no digit, so 0 stays. The
// explicit length 3 keeps the NUL inside "12\0", where it counts as a stray character. Bases 1, 37
// and -1 lie outside 2 to 36 and store 0.
const IntCase<int32_t> kInt32Cases[] = {
    {" 42 ", 10, true, 42},
    {"+7", 10, true, 7},
    {"\t\n\v\f\r-42\r\n", 10, true, -42},
    {"2147483647", 10, true, kMax32},
    {"-2147483648", 10, true, kMin32},
    {"2147483648", 10, false, kMax32},   // overflow in the addition
    {"21474836470", 10, false, kMax32},  // overflow in the multiplication
    {"-2147483649", 10, false, kMin32},
    {"-99999999999", 10, false, kMin32},
    {"12a", 10, false, 12},
    {"-12a", 10, false, -12},
    {"1 2", 10, false, 1},
    {"0x1F", 10, false, 0},
    {"++1", 10, false, 0},
    {"1.5", 10, false, 1},
    {std::string("12\0", 3), 10, false, 12},
    {"", 10, false, 0},
    {"   ", 10, false, 0},
    {"-", 10, false, 0},
    {"+", 10, false, 0},
    {" - ", 10, false, 0},
    // Base 0 settles the base from the prefix.
    {"0x1F", 0, true, 31},
    {"0X1f", 0, true, 31},
    {"-0x10", 0, true, -16},
    {"010", 0, true, 8},
    {"0", 0, true, 0},
    {"-0", 0, true, 0},
    {"+0", 0, true, 0},
    {"08", 0, false, 0},
    {"0x", 0, false, 0},
    {"19", 0, true, 19},
    // Base 16 takes an optional prefix.
    {"ff", 16, true, 255},
    {"0xff", 16, true, 255},
    {"FF", 16, true, 255},
    {"0", 16, true, 0},
    {"0x", 16, false, 0},
    {"x", 16, false, 0},
    {"-0x80000000", 16, true, kMin32},
    {"0x80000000", 16, false, kMax32},
    // Other bases.
    {"z", 36, true, 35},
    {"Z", 36, true, 35},
    {"101", 2, true, 5},
    {"2", 2, false, 0},
    {"777", 8, true, 511},
    {"1", 1, false, 0},
    {"1", 37, false, 0},
    {"1", -1, false, 0},
};

TEST(SafeStrto32, ParsesTheTable) {
  for (const auto& c : kInt32Cases) {
    // No row expects 12345, so finding it afterwards would mean the parser left the output alone.
    int32_t value = 12345;
    EXPECT_EQ(safe_strto32_base(c.text, &value, c.base), c.ok) << c.text << " base " << c.base;
    EXPECT_EQ(value, c.value) << c.text << " base " << c.base;
  }
}

TEST(SafeStrtoOtherWidths, LimitsSignsAndOverflow) {
  // The negative range reaches one further than the positive one, so 9223372036854775808 fails
  // with the maximum stored while the same digits after a minus sign are the valid minimum.
  const IntCase<int64_t> k64[] = {
      {"9223372036854775807", 10, true, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", 10, true, std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", 10, false, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775809", 10, false, std::numeric_limits<int64_t>::min()},
      {"0x7fffffffffffffff", 0, true, std::numeric_limits<int64_t>::max()},
      {" -12x", 10, false, -12},
  };
  for (const auto& c : k64) {
    int64_t value = 1;
    EXPECT_EQ(safe_strto64_base(c.text, &value, c.base), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  // The unsigned parsers refuse a minus sign even before zero: "-0" fails and stores 0, although
  // the signed table accepts it. A plus sign is accepted.
  const IntCase<uint32_t> ku32[] = {
      {"4294967295", 10, true, 4294967295u},
      {"4294967296", 10, false, 4294967295u},
      {"0xFFFFFFFF", 16, true, 4294967295u},
      {"+5", 10, true, 5},
      {"-0", 10, false, 0},
      {"-0", 0, false, 0},
      {"-1", 10, false, 0},
      {"12a", 10, false, 12},
  };
  for (const auto& c : ku32) {
    uint32_t value = 1;
    EXPECT_EQ(safe_strtou32_base(c.text, &value, c.base), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  const IntCase<uint64_t> ku64[] = {
      {"18446744073709551615", 10, true, std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616", 10, false, std::numeric_limits<uint64_t>::max()},
      {"-0", 10, false, 0},
      {"0", 0, true, 0},
  };
  for (const auto& c : ku64) {
    uint64_t value = 1;
    EXPECT_EQ(safe_strtou64_base(c.text, &value, c.base), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// The formatters write the same text as std::to_string, end with a NUL and
// return a pointer to it; the parsers read that text back.
TEST(FastIntToBuffer, MatchesToStringAndParsesBack) {
  // The list straddles changes in digit count, such as 99999999 with eight digits and 100000000
  // with nine, and the limits of the 32-bit and 64-bit types.
  std::vector<uint64_t> values = {0,
                                  1,
                                  9,
                                  10,
                                  99,
                                  100,
                                  999,
                                  1000,
                                  99999999,
                                  100000000,
                                  999999999,
                                  1000000000,
                                  4294967295,
                                  4294967296,
                                  9999999999,
                                  10000000000,
                                  999999999999999999ull,
                                  1000000000000000000ull,
                                  9223372036854775807ull,
                                  9223372036854775808ull,
                                  18446744073709551615ull};
  std::mt19937_64 rng(7);
  // The shift by 0 to 63 bits spreads the values over all lengths. Without it nearly every 64-bit
  // random number would have 19 or 20 digits and short texts would hardly be tried.
  for (int i = 0; i < 2000; ++i) values.push_back(rng() >> (rng() % 64));

  for (uint64_t v : values) {
    char buf[32];
    // Filling the buffer with x makes a missing NUL visible: the text would run on into the x's
    // and differ from std::to_string.
    memset(buf, 'x', sizeof(buf));
    char* end = FastUInt64ToBufferLeft(v, buf);
    ASSERT_EQ(std::string(buf), std::to_string(v));
    // The returned pointer must stand on the NUL itself, so end - buf is the text length.
    ASSERT_EQ(end, buf + std::strlen(buf));
    uint64_t u64 = 0;
    ASSERT_TRUE(safe_strtou64_base(buf, &u64, 10));
    ASSERT_EQ(u64, v);

    // The cast turns the upper half of the unsigned range into negative numbers:
    // 18446744073709551615 becomes -1 and 9223372036854775808 becomes the int64_t minimum.
    const int64_t s = static_cast<int64_t>(v);
    end = FastInt64ToBufferLeft(s, buf);
    ASSERT_EQ(std::string(buf), std::to_string(s));
    ASSERT_EQ(end, buf + std::strlen(buf));
    int64_t i64 = 0;
    ASSERT_TRUE(safe_strto64_base(buf, &i64, 10));
    ASSERT_EQ(i64, s);

    // Only the low 32 bits stay, so 4294967296 becomes 0. The buffer still holds the longer 64-bit
    // text at this point, so the formatter has to write its own NUL behind the shorter one.
    const uint32_t u = static_cast<uint32_t>(v);
    end = FastUInt32ToBufferLeft(u, buf);
    ASSERT_EQ(std::string(buf), std::to_string(u));
    ASSERT_EQ(end, buf + std::strlen(buf));

    const int32_t s32 = static_cast<int32_t>(u);
    end = FastInt32ToBufferLeft(s32, buf);
    ASSERT_EQ(std::string(buf), std::to_string(s32));
    ASSERT_EQ(end, buf + std::strlen(buf));
    int32_t i32 = 0;
    ASSERT_TRUE(safe_strto32_base(buf, &i32, 10));
    ASSERT_EQ(i32, s32);
  }
  // The longest texts fit the documented room exactly.
  char buf32[12];
  // "-2147483648" has 11 characters, which with the NUL fill the 12 bytes.
  EXPECT_EQ(FastInt32ToBufferLeft(kMin32, buf32) - buf32, 11);
  EXPECT_STREQ(buf32, "-2147483648");
  char buf64[21];
  // The 64-bit minimum takes 20 characters plus the NUL, exactly 21 bytes.
  EXPECT_EQ(FastInt64ToBufferLeft(std::numeric_limits<int64_t>::min(), buf64) - buf64, 20);
  EXPECT_STREQ(buf64, "-9223372036854775808");
}

TEST(SafeStrtod, WholeTextOnlyWithSurroundingWhiteSpace) {
  // Trailing characters make the parse fail but keep the number before them, as with "1.5x". The
  // length 8 takes the NUL and "junk" into the string. The final row puts its stray x at byte 46,
  // so a parser that looked only at the first 32 bytes would wrongly accept it.
  const struct {
    std::string text;
    bool ok;
    double value;
  } kCases[] = {
      {" 1.5 ", true, 1.5},
      {"\t-3\n", true, -3},
      {"1e3", true, 1000},
      {"1.5x", false, 1.5},
      {"1.5 x", false, 1.5},
      {"x", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {std::string("2.5\0junk", 8), true, 2.5},  // a NUL ends the text
      {std::string(1, '\0') + "1", false, 0},
      {"1e400", true, HUGE_VAL},  // range errors are not reported
      // Texts of 31 and 32 bytes: the last on the stack, the first on the heap.
      {"0.125" + std::string(26, '0'), true, 0.125},
      {"0.125" + std::string(27, '0'), true, 0.125},
      {"0.12500000000000000000000000000000000000", true, 0.125},
      {std::string(35, ' ') + "7" + std::string(10, ' '), true, 7},
      {"0.125" + std::string(40, '0') + "x", false, 0.125},
  };
  for (const auto& c : kCases) {
    double value = 99;
    EXPECT_EQ(safe_strtod(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  // NaN compares unequal to itself, so it can't be a table row checked with EXPECT_EQ.
  double nan_value = 0;
  EXPECT_TRUE(safe_strtod("nan", &nan_value));
  EXPECT_TRUE(std::isnan(nan_value));
}

TEST(SafeStrtof, ParsesFloats) {
  float value = 0;
  EXPECT_TRUE(safe_strtof(" 0.1 ", &value));
  EXPECT_EQ(value, 0.1f);
  // 1e39 is above the largest float, about 3.4e38. The result is infinity and the call still
  // succeeds.
  EXPECT_TRUE(safe_strtof("1e39", &value));
  EXPECT_EQ(value, std::numeric_limits<float>::infinity());
  // The suffix of a C++ float literal isn't part of the number. The value before this call was
  // infinity, so 0.1f shows that the failing call stored its result.
  EXPECT_FALSE(safe_strtof("0.1f", &value));
  EXPECT_EQ(value, 0.1f);
  EXPECT_FALSE(safe_strtof("", &value));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(safe_strtof(std::string(40, ' ') + "-2.25", &value));
  EXPECT_EQ(value, -2.25f);
}

TEST(FloatToBuffer, SixDigitsWhenTheyReadBackElseEight) {
  // Six significant digits are tried first. 1/3 would give "0.333333", which reads back as another
  // float, so eight digits are used. 16777216 would become "1.67772e+07" with six digits and lose
  // its last places.
  const struct {
    float f;
    const char* text;
  } kCases[] = {
      {0.5f, "0.5"},
      {1.0f, "1"},
      {0.1f, "0.1"},
      {1.0f / 3, "0.33333334"},
      {100.0f, "100"},
      {1e-7f, "1e-07"},
      {-2.5f, "-2.5"},
      {0.0f, "0"},
      {16777216.0f, "16777216"},
      {3.14159274f, "3.1415927"},
      {std::numeric_limits<float>::infinity(), "inf"},
  };
  for (const auto& c : kCases) {
    char buffer[32];
    // The function returns the start of the caller's buffer, not the end as the integer formatters
    // do.
    EXPECT_EQ(FloatToBuffer(c.f, buffer), buffer);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(SimpleFtoa(c.f), c.text);
  }
  // "%.8g" gives "10.00001" for the float just above 10.00001f, which reads
  // back as a different float; nine digits tell them apart.
  const uint32_t bits = 0x4120000b;
  float f;
  // Copying the bytes gives the float with exactly these bits; reading an integer through a float
  // pointer would break the aliasing rules.
  std::memcpy(&f, &bits, sizeof(f));
  EXPECT_EQ(SimpleFtoa(f), "10.0000105");
  EXPECT_EQ(SimpleFtoa(10.00001f), "10.00001");

  // NaN never equals itself, so it takes the second form (same text here).
  const std::string nan_text = SimpleFtoa(std::nanf(""));
  // The sign printed for NaN depends on the C library, so both spellings pass.
  EXPECT_TRUE(nan_text == "nan" || nan_text == "-nan") << nan_text;
}

TEST(FloatToBuffer, EveryTextReadsBackToTheSameFloat) {
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns reach every exponent, including subnormal numbers and infinities, which
    // random decimal values would rarely do.
    const uint32_t bits = rng();
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    // NaN has to be skipped because the equality check at the end of the loop could not hold for
    // it.
    if (std::isnan(f)) continue;
    const std::string text = SimpleFtoa(f);
    // The longest form has a sign, nine digits with a point and a two-digit exponent:
    // "-1.17549435e-38" is 1 + 10 + 4 = 15 characters.
    ASSERT_LE(text.size(), 15u);
    float back = 0;
    ASSERT_TRUE(safe_strtof(text, &back)) << text;
    ASSERT_EQ(back, f) << text;
  }
}

}  // namespace
}  // namespace xmpmeta
