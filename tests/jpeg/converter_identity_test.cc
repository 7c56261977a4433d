// Every YUV converter writes exactly the bytes of the per-pixel reference
// encoder (support/converter_oracle.h), at even and odd sizes, exact and
// padded strides, both halves of the "Two" members, and frame widths whose
// right half starts inside a chroma pair. Sources are pseudo-random bytes in
// buffers of exactly the documented size, so any misread sample changes the
// output and any read past the data is caught by the sanitizer builds.
// Every case runs twice: with the chroma de-interleave's vector path (SSE2
// on x86-64, NEON on arm64) and with its portable loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "jpeg/converter_members.h"
#include "jpeg/deinterleave_internal.h"
#include "nelu/jpeg_converters.h"
#include "support/converter_oracle.h"
#include "support/image_util.h"

namespace {

using nelu_test::Member;

struct Size {
  int width;
  int height;
};

// The required sizes, plus a few that stress one edge each: 6 x 4 and 34 x 2
// have a right half starting at an odd column, 1 x 40 and 40 x 1 have no
// complete chroma sample.
constexpr Size kSizes[] = {{1, 1},   {2, 2},     {15, 17},     {16, 16},     {17, 9},
                           {33, 31}, {640, 480}, {3015, 3017}, {3016, 3016}, {6, 4},
                           {34, 2},  {1, 40},    {40, 1},      {24, 33}};

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng() >> 24);
  return bytes;
}

enum class Path { kVector, kPortable };

class ConverterIdentityTest : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (GetParam() == Path::kVector && nelu::jpeg::kDeinterleaveSimd == nullptr) {
      GTEST_SKIP() << "no vector path on this target";
    }
    saved_portable_ = nelu::jpeg::SetDeinterleavePortableOnly(GetParam() == Path::kPortable);
  }
  void TearDown() override { nelu::jpeg::SetDeinterleavePortableOnly(saved_portable_); }

  // Runs `member` and its oracle on a random frame of `width` x `height`
  // (the whole frame for the "Two" members) with the given padding, both
  // halves for the "Two" members, and compares the bytes.
  void Check(Member member, int width, int height, int pad_x, int pad_y, int quality) {
    const int stride = width + pad_x;
    const int scanline = height + pad_y;
    const size_t luma = static_cast<size_t>(stride) * scanline;
    size_t size = 0;
    switch (member) {
      case Member::kNV21One:
        size = (static_cast<size_t>(width) * height * 3) / 2;
        break;
      case Member::kNV12One:
      case Member::kNV21Two:
        size = luma + static_cast<size_t>(stride) * (height / 2);
        break;
      case Member::kPlanarOne:
      case Member::kPlanarTwo:
        size = luma + 2 * static_cast<size_t>(stride / 2) * (scanline / 2);
        break;
    }
    std::vector<uint8_t> frame = RandomBytes(size, static_cast<uint32_t>(width * 7919 + height));
    // An exactly sized heap block (vector capacity may exceed its size).
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size == 0 ? 1 : size]);
    std::copy(frame.begin(), frame.end(), exact.get());
    uint8_t* data = exact.get();
    YUVstride = stride;
    Yscanline = scanline;

    const std::string where = "member " + std::to_string(static_cast<int>(member)) + ", " +
                              std::to_string(width) + "x" + std::to_string(height) + " pad " +
                              std::to_string(pad_x) + "," + std::to_string(pad_y) + " q" +
                              std::to_string(quality);
    const bool usable =
        (member == Member::kNV21Two || member == Member::kPlanarTwo) ? width / 2 > 0 : width > 0;
    for (bool left : {true, false}) {
      std::string expected;
      switch (member) {
        case Member::kNV21One:
          expected = nelu_test::OracleNV21toOneJPEG(data, width, height, quality);
          break;
        case Member::kNV12One:
          expected = nelu_test::OracleNV12toOneJPEGwithStride(data, width, height, quality);
          break;
        case Member::kNV21Two:
          expected = nelu_test::OracleNV21toTwoJPEGwithStride(data, width, height, quality, left);
          break;
        case Member::kPlanarOne:
          expected = nelu_test::OracleYUV420ptoOneJPEGwithStride(data, width, height, quality);
          break;
        case Member::kPlanarTwo:
          expected =
              nelu_test::OracleYUV420ptoTwoJPEGwithStride(data, width, height, quality, left);
          break;
      }
      std::string actual;
      const int rc = nelu_test::Convert(member, data, width, height, quality, left, &actual);
      if (!usable) {
        // No image to encode: libjpeg refuses the size in both.
        EXPECT_EQ(rc, -1) << where;
        EXPECT_TRUE(expected.empty()) << where;
      } else {
        ASSERT_EQ(rc, 0) << where;
        ASSERT_FALSE(expected.empty()) << where;
        // Not EXPECT_EQ on the strings: a mismatch would print megabytes.
        EXPECT_TRUE(actual == expected) << where << (left ? " left" : " right") << ": "
                                        << actual.size() << " bytes against " << expected.size();
      }
      if (member != Member::kNV21Two && member != Member::kPlanarTwo) break;
    }
  }

  nelu_test::SavedStrides saved_strides_;
  bool saved_portable_ = false;
};

TEST_P(ConverterIdentityTest, OneMembersMatchTheOracle) {
  for (const Size& s : kSizes) {
    Check(Member::kNV21One, s.width, s.height, 0, 0, 95);
    for (Member m : {Member::kNV12One, Member::kPlanarOne}) {
      Check(m, s.width, s.height, 0, 0, 95);
      Check(m, s.width, s.height, 37, 5, 95);
    }
  }
}

// The "Two" members cut a half out of the frame: frame widths 2w and 2w + 1
// give a half of w whose right half starts at column w, on or inside a
// chroma pair depending on w; the odd frame's last column is in no half.
TEST_P(ConverterIdentityTest, TwoMembersMatchTheOracleOnBothHalves) {
  for (const Size& s : kSizes) {
    for (Member m : {Member::kNV21Two, Member::kPlanarTwo}) {
      Check(m, s.width, s.height, 0, 0, 95);
      Check(m, 2 * s.width, s.height, 13, 3, 95);
      Check(m, 2 * s.width + 1, s.height, 0, 0, 95);
    }
  }
}

TEST_P(ConverterIdentityTest, OtherQualitiesMatchTheOracle) {
  for (int quality : {1, 50, 75, 100}) {
    Check(Member::kNV21One, 33, 31, 0, 0, quality);
    Check(Member::kNV12One, 17, 9, 6, 2, quality);
    Check(Member::kNV21Two, 66, 31, 0, 1, quality);
    Check(Member::kPlanarTwo, 67, 30, 5, 0, quality);
  }
}

// A photograph-like eye, where the real camera's content lives.
TEST_P(ConverterIdentityTest, NaturalSceneMatchesTheOracle) {
  for (const Size& s : {Size{3016, 3016}, Size{641, 479}}) {
    const nelu_test::YuvImage scene = nelu_test::MakeNaturalScene(s.width, s.height, 3);
    std::vector<uint8_t> nv21 = nelu_test::ToNV21(scene);
    const std::string expected = nelu_test::OracleNV21toOneJPEG(nv21.data(), s.width, s.height, 95);
    std::string actual;
    ASSERT_EQ(
        nelu_test::Convert(Member::kNV21One, nv21.data(), s.width, s.height, 95, true, &actual), 0);
    EXPECT_TRUE(actual == expected) << s.width << "x" << s.height << ": " << actual.size()
                                    << " bytes against " << expected.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ConverterIdentityTest,
                         ::testing::Values(Path::kVector, Path::kPortable),
                         [](const ::testing::TestParamInfo<Path>& info) {
                           return info.param == Path::kVector ? "Vector" : "Portable";
                         });

}  // namespace
