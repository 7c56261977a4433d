// Two eyes joined into one JPEG: decoded without fancy upsampling, each
// half of a lossless join is its eye exactly; a join in part keeps every
// block that lines up exactly and the rest close; anything else is
// re-encoded, says why, and is close. Bad pairs fail with a reason.
#include "imageio/jpeg_join.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/image_util.h"

namespace imageio {
namespace {

using nelu_test::YuvImage;

// The half of `joined` where eye `e` lies.
YuvImage Half(const YuvImage& joined, StereoLayout layout, int e, int width, int height) {
  // Eye 0 starts at 0 and eye 1 one eye's width or height further on: for 56 x 40 side by side,
  // eye 1 is columns 56 to 111. `width` and `height` are one eye's, not the joined picture's.
  return layout == StereoLayout::kSideBySide ? nelu_test::CropColumns(joined, e * width, width)
                                             : CropRows(joined, e * height, height);
}

// Columns (side by side) or rows of `plane` of a width x height image
// before `end` along the joined axis.
std::vector<uint8_t> Before(const std::vector<uint8_t>& plane, StereoLayout layout, int width,
                            int height, int end) {
  // The plane is read as one byte per pixel, so chroma is cut at the same pixel positions as luma.
  // Samples stay in row order, so two results of the same size and `end` can be compared directly.
  std::vector<uint8_t> out;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if ((layout == StereoLayout::kSideBySide ? x : y) < end) out.push_back(plane[y * width + x]);
    }
  }
  return out;
}

// Each JPEG is kept with its own decoding, and the joined halves are compared with that instead of
// the source scene. The loss of the first encoding so drops out, and a copied block has to match
// exactly.
struct Eyes {
  std::string first, second;
  YuvImage first_decoded, second_decoded;
};

// EXPECT is used because gtest's ASSERT macros need a function returning void; a failed decode is
// recorded and the test goes on.
Eyes MakeEyes(int width, int height, int first_quality = 95, int second_quality = 95) {
  Eyes eyes;
  eyes.first = nelu_test::EncodeJpeg(ToRgb(MakeNaturalScene(width, height, 1)), first_quality);
  eyes.second = nelu_test::EncodeJpeg(ToRgb(MakeNaturalScene(width, height, 2)), second_quality);
  EXPECT_TRUE(nelu_test::DecodeJpegToYuv(eyes.first, &eyes.first_decoded));
  EXPECT_TRUE(nelu_test::DecodeJpegToYuv(eyes.second, &eyes.second_decoded));
  return eyes;
}

// The expected method follows from the seam, which is the eye's width side by side and its height
// over-under: 64 and 48 are multiples of 16, 56 and 40 of 8 but not 16, 60 and 30 of neither. The
// other dimension does not count: 64 x 40 is lossless side by side but partial over-under.
TEST(JpegJoinTest, EachLayoutAndSizeJoinsAsFarAsTheBlocksLineUp) {
  struct Case {
    StereoLayout layout;
    int width, height;
    JoinMethod method;
    const char* why;
  };
  // 4:2:0 eyes: an MCU is 16 x 16 pixels, a chroma block covers 16 x 16.
  const Case cases[] = {
      {StereoLayout::kSideBySide, 64, 40, JoinMethod::kLossless, ""},
      {StereoLayout::kOverUnder, 56, 48, JoinMethod::kLossless, ""},
      {StereoLayout::kSideBySide, 56, 40, JoinMethod::kPartial,
       "the seam at 56 pixels is not on the 16-pixel MCU grid"},
      {StereoLayout::kOverUnder, 64, 40, JoinMethod::kPartial,
       "the seam at 40 pixels is not on the 16-pixel MCU grid"},
      {StereoLayout::kSideBySide, 60, 30, JoinMethod::kReencoded,
       "the seam at 60 pixels is not on the 8-pixel block grid"},
      {StereoLayout::kOverUnder, 64, 30, JoinMethod::kReencoded,
       "the seam at 30 pixels is not on the 8-pixel block grid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                 (c.layout == StereoLayout::kSideBySide ? " sbs" : " over-under"));
    const Eyes eyes = MakeEyes(c.width, c.height);
    JoinOptions options;
    options.layout = c.layout;
    JoinedJpeg joined;
    std::string error;
    ASSERT_TRUE(JoinJpegs(eyes.first, eyes.second, options, &joined, &error)) << error;
    EXPECT_EQ(joined.method, c.method);
    EXPECT_EQ(joined.why, c.why);
    const bool sbs = c.layout == StereoLayout::kSideBySide;
    YuvImage decoded;
    ASSERT_TRUE(nelu_test::DecodeJpegToYuv(joined.jpeg, &decoded));
    // Both sizes are asserted before the halves are cut, since the crops below take their offsets
    // from the case and not from the decoded picture.
    ASSERT_EQ(decoded.width, sbs ? 2 * c.width : c.width);
    ASSERT_EQ(decoded.height, sbs ? c.height : 2 * c.height);
    EXPECT_EQ(joined.width, static_cast<uint32_t>(decoded.width));
    EXPECT_EQ(joined.height, static_cast<uint32_t>(decoded.height));
    const YuvImage first = Half(decoded, c.layout, 0, c.width, c.height);
    const YuvImage second = Half(decoded, c.layout, 1, c.width, c.height);
    switch (c.method) {
      case JoinMethod::kLossless:
        EXPECT_TRUE(first.y == eyes.first_decoded.y && first.cb == eyes.first_decoded.cb &&
                    first.cr == eyes.first_decoded.cr);
        EXPECT_TRUE(second.y == eyes.second_decoded.y && second.cb == eyes.second_decoded.cb &&
                    second.cr == eyes.second_decoded.cr);
        EXPECT_EQ(joined.blocks_made, 0u);
        break;
      case JoinMethod::kPartial: {
        // Every luma block copied; the first eye's chroma blocks before the
        // one the seam cuts copied; the rest made again, close.
        EXPECT_TRUE(first.y == eyes.first_decoded.y);
        // The second eye's luma can match too, because the seam is a multiple of 8 and its luma
        // blocks keep their alignment: 56 is 7 blocks.
        EXPECT_TRUE(second.y == eyes.second_decoded.y);
        const int seam = sbs ? c.width : c.height;
        // Integer division rounds the seam down to a whole chroma block: 56 gives 48 and 40 gives
        // 32. Pixels 48 to 55 share a block with the second eye, so they are left out of the exact
        // comparison.
        const int copied = seam / 16 * 16;
        const int w = c.width, h = c.height;
        EXPECT_TRUE(Before(first.cb, c.layout, w, h, copied) ==
                    Before(eyes.first_decoded.cb, c.layout, w, h, copied));
        EXPECT_TRUE(Before(first.cr, c.layout, w, h, copied) ==
                    Before(eyes.first_decoded.cr, c.layout, w, h, copied));
        // The second eye's chroma starts in the middle of a 16-pixel block, so its blocks do not
        // line up with the joined grid and closeness is checked in place of equality.
        EXPECT_GT(nelu_test::Psnr(second.cb, eyes.second_decoded.cb), 40.0);
        EXPECT_GT(nelu_test::Psnr(second.cr, eyes.second_decoded.cr), 40.0);
        EXPECT_GT(joined.blocks_copied, 0u);
        EXPECT_GT(joined.blocks_made, 0u);
        break;
      }
      case JoinMethod::kReencoded:
        for (const auto* pair : {&first, &second}) {
          // The address tells which eye the half belongs to, and so which decoding it is measured
          // against.
          const YuvImage& eye = pair == &first ? eyes.first_decoded : eyes.second_decoded;
          EXPECT_GT(nelu_test::Psnr(pair->y, eye.y), 35.0);
          EXPECT_GT(nelu_test::Psnr(pair->cb, eye.cb), 35.0);
        }
        break;
    }
  }
}

TEST(JpegJoinTest, EyesOfOtherTablesAreReencodedAndBadPairsFail) {
  // A seam at 64 is on the MCU grid, so the differing qualities, 95 and 80, are what rules out
  // copying here.
  const Eyes mixed = MakeEyes(64, 32, 95, 80);
  JoinedJpeg joined;
  std::string error;
  ASSERT_TRUE(JoinJpegs(mixed.first, mixed.second, JoinOptions(), &joined, &error)) << error;
  EXPECT_EQ(joined.method, JoinMethod::kReencoded);
  EXPECT_EQ(joined.why, "the eyes' quantisation tables differ");

  const Eyes eyes = MakeEyes(64, 32);
  const std::string other = nelu_test::EncodeJpeg(nelu_test::MakeRgbPattern(64, 48), 90);
  // Two thirds of the file keeps its start but loses the end of the image data. libjpeg itself
  // reports that as a warning and carries on, so the join has to turn it into a failure.
  std::string cut = eyes.second.substr(0, eyes.second.size() * 2 / 3);
  struct Case {
    std::string first, second;
    const char* error;
  };
  // The bytes quoted in the second error, 0x6e 0x6f, are the "no" of "not a JPEG".
  const Case cases[] = {
      {eyes.first, other, "the eyes differ in size: 64x32 and 64x48"},
      {eyes.first, "not a JPEG", "second eye: Not a JPEG file: starts with 0x6e 0x6f"},
      {eyes.first, cut, "second eye: damaged: Premature end of JPEG file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // A bad pair must fail with the same words whether or not re-encoding is forced, so the checks
    // cannot depend on the path that copies blocks.
    for (const bool reencode : {false, true}) {
      JoinOptions options;
      options.force_reencode = reencode;
      EXPECT_FALSE(JoinJpegs(c.first, c.second, options, &joined, &error));
      EXPECT_EQ(error, c.error);
    }
  }
}

}  // namespace
}  // namespace imageio
