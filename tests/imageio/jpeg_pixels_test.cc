// JPEG decoding of every colour space libjpeg reads: YCbCr, grayscale, and
// CMYK and YCCK (which libjpeg gives only as CMYK), in each form of samples
// a caller asks for, close to the picture that was encoded; and the
// untrusted decode refusing such a JPEG cut short.
#include "imageio/jpeg_pixels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageio/image.h"
#include "imageio/scene.h"
#include "support/image_util.h"

namespace imageio {
namespace {

// One channel of interleaved samples.
std::vector<uint8_t> Channel(const std::vector<uint8_t>& samples, int components, int channel) {
  // Starts at the channel's own offset and steps over whole pixels: channel 1 of 3 takes samples
  // 1, 4, 7 and so on.
  std::vector<uint8_t> out;
  for (size_t i = channel; i < samples.size(); i += components) out.push_back(samples[i]);
  return out;
}

TEST(JpegPixelsTest, EveryColourSpaceDecodesToThePictureInEachFormOfSamples) {
  const RgbImage picture = ToRgb(MakeNaturalScene(48, 40, 1));
  // The reference for the luma and chroma comparisons, converted from the picture before any JPEG
  // coding.
  const YuvImage yuv = ToYuv(picture);
  using nelu_test::JpegColour;
  const struct {
    const char* name;
    std::string jpeg;
    bool gray;
  } jpegs[] = {
      {"YCbCr", nelu_test::EncodeJpeg(picture, 95), false},
      {"grayscale", nelu_test::EncodeJpegAs(picture, 95, JpegColour::kGray), true},
      {"Adobe CMYK", nelu_test::EncodeJpegAs(picture, 95, JpegColour::kAdobeCmyk), false},
      {"Adobe YCCK", nelu_test::EncodeJpegAs(picture, 95, JpegColour::kAdobeYcck), false},
      {"plain CMYK, no Adobe marker", nelu_test::EncodeJpegAs(picture, 95, JpegColour::kPlainCmyk),
       false},
  };
  const struct {
    JpegSamples samples;
    const char* name;
  } forms[] = {
      {JpegSamples::kRgb, "RGB"},
      {JpegSamples::kYCbCr, "YCbCr"},
      {JpegSamples::kYCbCrOrGray, "YCbCr or gray"},
  };
  for (const auto& j : jpegs) {
    ASSERT_FALSE(j.jpeg.empty()) << j.name;
    for (const auto& form : forms) {
      SCOPED_TRACE(std::string(j.name) + " as " + form.name);
      JpegDecodeOptions options;
      options.samples = form.samples;
      DecodedJpeg decoded;
      std::string error;
      const JpegDecodeResult result = DecodeJpeg(j.jpeg, options, &decoded, &error);
      // A grayscale JPEG has no chroma to give, so asking strictly for YCbCr must fail; the "or
      // gray" form below accepts it with one component.
      if (j.gray && form.samples == JpegSamples::kYCbCr) {
        EXPECT_EQ(result, JpegDecodeResult::kFailed);
        continue;
      }
      ASSERT_EQ(result, JpegDecodeResult::kDecoded) << error;
      EXPECT_EQ(decoded.width, 48u);
      EXPECT_EQ(decoded.height, 40u);
      EXPECT_EQ(decoded.warning, "");
      const int components = j.gray && form.samples == JpegSamples::kYCbCrOrGray ? 1 : 3;
      ASSERT_EQ(decoded.components, components);
      // Rows are packed without padding: 48 x 40 is 5760 samples with three components and 1920
      // with one.
      ASSERT_EQ(decoded.samples.size(), size_t{48} * 40 * components);
      if (form.samples == JpegSamples::kRgb) {
        // A gray picture has lost its colour, so its first RGB channel is compared with the luma
        // and not with the picture's red.
        if (j.gray) {
          EXPECT_GT(nelu_test::Psnr(Channel(decoded.samples, 3, 0), yuv.y), 35.0);
          continue;
        }
        for (int c = 0; c < 3; ++c) {
          SCOPED_TRACE(c);
          // The limit is lower than luma's 35 dB: in a YCbCr JPEG each RGB channel is computed
          // from luma and chroma, so it takes on the errors of both.
          EXPECT_GT(nelu_test::Psnr(Channel(decoded.samples, 3, c), Channel(picture.rgb, 3, c)),
                    28.0);
        }
        continue;
      }
      // Luma comes first in both remaining forms, so this holds for one component as for three.
      EXPECT_GT(nelu_test::Psnr(Channel(decoded.samples, components, 0), yuv.y), 35.0);
      if (components == 3) {
        EXPECT_GT(nelu_test::Psnr(Channel(decoded.samples, 3, 1), yuv.cb), 30.0);
        EXPECT_GT(nelu_test::Psnr(Channel(decoded.samples, 3, 2), yuv.cr), 30.0);
      }
    }
  }
}

TEST(JpegPixelsTest, UntrustedDecodeOfCmykRefusesDamage) {
  const std::string cmyk =
      nelu_test::EncodeJpegAs(MakeRgbPattern(64, 64, 1), 90, nelu_test::JpegColour::kAdobeCmyk);
  ASSERT_FALSE(cmyk.empty());
  DecodedJpeg decoded;
  std::string error;
  // The limit of 64 * 64 equals the picture's pixel count, so a picture exactly at the limit must
  // still decode.
  EXPECT_TRUE(DecodeUntrustedJpeg(cmyk, JpegDecodeOptions(), 64 * 64, &decoded, &error)) << error;
  // Three components come back although the JPEG stores four.
  EXPECT_EQ(decoded.components, 3);
  EXPECT_FALSE(DecodeUntrustedJpeg(cmyk.substr(0, cmyk.size() * 2 / 3), JpegDecodeOptions(),
                                   64 * 64, &decoded, &error));
  // Finding the prefix at position 0 checks how the message starts and leaves the decoder's own
  // wording after it open.
  EXPECT_EQ(error.rfind("damaged: ", 0), 0u) << error;
  // `decoded` still held the whole picture from the first call, so this shows that a refused
  // decode clears it and leaves no partial samples.
  EXPECT_TRUE(decoded.samples.empty());
  // One row less, 4032 pixels against 4096, and the undamaged JPEG is refused for its size alone.
  EXPECT_FALSE(DecodeUntrustedJpeg(cmyk, JpegDecodeOptions(), 64 * 63, &decoded, &error));
  EXPECT_EQ(error, "64x64 is too large to decode");
}

}  // namespace
}  // namespace imageio
