// vrphoto preview run as a person would run it: the anaglyph's channels,
// eyes of two sizes and damaged eyes refused, check's warnings passed on,
// right eyes of every JPEG colour space.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sha256.h"
#include "support/image_util.h"
#include "support/pano_util.h"
#include "support/run_command.h"
#include "tools/vrphoto/photo_command_fixture.h"
#include "tools/vrphoto/vr_photo_fixture.h"
#include "xmpmeta/external/strings/escaping.h"
#include "xmpmeta/gaudio.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/vr_photo_writer.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_photo_builder.h"
#include "xmpmeta/xmp_segments_util.h"
#include "xmpmeta/xmp_writer.h"

namespace vrphoto {
namespace {

using ::testing::HasSubstr;

TEST_F(CmdInspectTest, PreviewIsARedCyanAnaglyph) {
  const std::string preview = dir_.File("preview.jpg");
  nelu_test::CommandResult run = Vrphoto({"preview", photo_, "-o", preview});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string bytes;
  ASSERT_TRUE(nelu_test::ReadFile(preview, &bytes));
  nelu_test::RgbImage anaglyph;
  ASSERT_TRUE(nelu_test::DecodeJpegToRgb(bytes, &anaglyph));
  ASSERT_EQ(anaglyph.width, 64);
  ASSERT_EQ(anaglyph.height, 32);
  std::vector<uint8_t> red, green, blue, left_red, right_green, right_blue;
  for (size_t i = 0; i < anaglyph.rgb.size(); i += 3) {
    red.push_back(anaglyph.rgb[i]);
    green.push_back(anaglyph.rgb[i + 1]);
    blue.push_back(anaglyph.rgb[i + 2]);
    left_red.push_back(left_decoded_.rgb[i]);
    right_green.push_back(right_decoded_.rgb[i + 1]);
    right_blue.push_back(right_decoded_.rgb[i + 2]);
  }
  // Within JPEG loss of the eyes' channels.
  EXPECT_GT(nelu_test::Psnr(red, left_red), 25.0);
  EXPECT_GT(nelu_test::Psnr(green, right_green), 25.0);
  EXPECT_GT(nelu_test::Psnr(blue, right_blue), 25.0);
}

// preview says what check says of the eyes: eyes of two sizes make no
// anaglyph (check's words, nothing written), and check's warnings come on
// stderr of a preview that is written.
TEST_F(CmdInspectTest, PreviewRefusesEyesOfTwoSizesAndPassesCheckWarningsOn) {
  const std::string out = dir_.File("preview.jpg");
  const std::string small = nelu_test::EncodeJpeg(nelu_test::MakeRgbPattern(32, 16, 3), 95);
  const std::string photo =
      dir_.Write("sizes.jpg", vrphoto_test::VrPhoto(left_jpeg_, small, audio_));
  const nelu_test::CommandResult refused = Vrphoto({"preview", photo, "-o", out});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "vrphoto preview: " + photo + ": the right eye is 32x16, the left eye 64x32\n");
  std::string unused;
  EXPECT_FALSE(nelu_test::ReadFile(out, &unused));

  const nelu_test::CommandResult written = Vrphoto({"preview", photo_, "-o", out});
  EXPECT_EQ(written.status, 0) << written.err;
  // The panorama's shape, and this fixture's gray left eye.
  EXPECT_EQ(written.err, "vrphoto preview: " + photo_ +
                             ": warning: the full panorama 128x32 is not 2:1: an equirectangular "
                             "sphere is twice as wide as it is high (GPano)\nvrphoto preview: " +
                             photo_ +
                             ": warning: the left eye is grayscale, the right eye in colour (left "
                             "eye, GImage:Data)\n");
  EXPECT_TRUE(nelu_test::ReadFile(out, &unused));
}

// preview refuses what capture refuses: an eye whose scan is cut short, and
// a header that claims far more pixels than the file could hold (refused
// before a buffer for them exists).
TEST_F(CmdInspectTest, PreviewRefusesDamagedEyes) {
  const std::string left = nelu_test::EncodeJpeg(nelu_test::MakeRgbPattern(256, 128, 1), 95);
  const size_t scan = left.rfind("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  std::string huge = left;
  const size_t frame = huge.find("\xFF\xC0");
  ASSERT_NE(frame, std::string::npos);
  huge[frame + 5] = huge[frame + 7] = static_cast<char>(10000 >> 8);
  huge[frame + 6] = huge[frame + 8] = static_cast<char>(10000 & 0xFF);
  const std::string whole = vrphoto_test::VrPhoto(left, right_jpeg_, audio_);
  ASSERT_FALSE(whole.empty());
  const size_t photo_scan = whole.rfind("\xFF\xDA");
  const struct {
    const char* name;
    std::string photo;
    const char* reason;
  } cases[] = {
      {"left eye cut inside its scan",
       whole.substr(0, photo_scan + (whole.size() - photo_scan) / 2),
       "left eye cannot be decoded: damaged"},
      {"left eye claims 10000x10000", vrphoto_test::VrPhoto(huge, right_jpeg_, audio_),
       "left eye cannot be decoded: damaged: its header claims 10000x10000 pixels"},
      {"right eye cut inside its scan",
       vrphoto_test::VrPhoto(left, right_jpeg_.substr(0, right_jpeg_.size() * 3 / 4), audio_),
       "right eye cannot be decoded: damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.photo.size(), 1000u);
    const std::string photo = dir_.Write("damaged.jpg", c.photo);
    const std::string out = dir_.File("preview.jpg");
    const nelu_test::CommandResult run = Vrphoto({"preview", photo, "-o", out});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.reason));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    std::string unused;
    EXPECT_FALSE(nelu_test::ReadFile(out, &unused));
  }
}

// A right eye in another JPEG colour space: its green and blue are those
// of the picture it holds, a CMYK or YCCK one converted to RGB, a grayscale
// one its luma.
TEST_F(CmdInspectTest, PreviewTakesRightEyesOfEveryJpegColourSpace) {
  using nelu_test::JpegColour;
  const nelu_test::YuvImage right_yuv = nelu_test::ToYuv(right_);
  const struct {
    const char* name;
    JpegColour colour;
  } cases[] = {
      {"grayscale", JpegColour::kGray},
      {"Adobe CMYK", JpegColour::kAdobeCmyk},
      {"Adobe YCCK", JpegColour::kAdobeYcck},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string eye = nelu_test::EncodeJpegAs(right_, 95, c.colour);
    const std::string photo =
        dir_.Write("colour.jpg", vrphoto_test::VrPhoto(left_jpeg_, eye, audio_));
    const std::string preview = dir_.File("preview.jpg");
    const nelu_test::CommandResult run = Vrphoto({"preview", photo, "-o", preview});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string bytes;
    ASSERT_TRUE(nelu_test::ReadFile(preview, &bytes));
    nelu_test::RgbImage anaglyph;
    ASSERT_TRUE(nelu_test::DecodeJpegToRgb(bytes, &anaglyph));
    ASSERT_EQ(anaglyph.rgb.size(), right_.rgb.size());
    for (int channel : {1, 2}) {
      std::vector<uint8_t> got, want;
      for (size_t i = 0; i < anaglyph.rgb.size(); i += 3) {
        got.push_back(anaglyph.rgb[i + channel]);
        want.push_back(c.colour == JpegColour::kGray ? right_yuv.y[i / 3]
                                                     : right_.rgb[i + channel]);
      }
      EXPECT_GT(nelu_test::Psnr(got, want), 25.0) << channel;
    }
  }
}

}  // namespace
}  // namespace vrphoto
