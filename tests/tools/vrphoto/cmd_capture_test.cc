// vrphoto capture run as a person would run it: a JPEG frame in the RGB
// colour space (not YCbCr) is captured like any other, and a failure of the
// pipeline exits 1 with one line and writes nothing; a frame that is not
// 2:1 gives a photo with a warning.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "support/image_util.h"
#include "tools/vrphoto/vr_photo_fixture.h"

namespace {

using ::testing::HasSubstr;

// `image` compressed by libjpeg with its components stored as R, G and B.
std::string EncodeRgbColourspaceJpeg(const nelu_test::RgbImage& image) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* data = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &data, &size);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_RGB);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.rgb.data()) +
                   static_cast<size_t>(cinfo.next_scanline) * image.width * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string jpeg(reinterpret_cast<const char*>(data), size);
  std::free(data);
  return jpeg;
}

TEST(CmdCaptureTest, AnRgbColourspaceJpegIsCaptured) {
  nelu_test::TempDir dir;
  const nelu_test::RgbImage frame = nelu_test::MakeRgbPattern(128, 64, 2);
  const std::string input = dir.Write("frame.jpg", EncodeRgbColourspaceJpeg(frame));
  const std::string out = dir.File("photo.jpg");
  const nelu_test::CommandResult run = vrphoto_test::Vrphoto({"capture", input, "-o", out});
  ASSERT_EQ(run.status, 0) << run.err;

  // The photo's own image is the left half of the frame.
  nelu_test::RgbImage left;
  ASSERT_TRUE(nelu_test::DecodeJpegToRgb(nelu_test::ReadFile(out), &left));
  ASSERT_EQ(left.width, 64);
  ASSERT_EQ(left.height, 64);
  std::vector<uint8_t> expected, got;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64 * 3; ++x) {
      expected.push_back(frame.rgb[static_cast<size_t>(y) * 128 * 3 + x]);
      got.push_back(left.rgb[static_cast<size_t>(y) * 64 * 3 + x]);
    }
  }
  // Within JPEG and 4:2:0 loss, twice over.
  EXPECT_GT(nelu_test::Psnr(got, expected), 25.0);
}

TEST(CmdCaptureTest, APipelineFailureExitsOneAndWritesNothing) {
  nelu_test::TempDir dir;
  const std::string frame = dir.Write("frame.nv21", vrphoto_test::SmallNv21Frame());
  const std::string mapping = dir.Write("mapping.txt", "not a dewarp mapping\n");
  const std::string out = dir.File("photo.jpg");
  const nelu_test::CommandResult run = vrphoto_test::Vrphoto(
      {"capture", frame, "--width", "64", "--height", "32", "--mapping", mapping, "-o", out});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("refused the mapping"));
  EXPECT_EQ(vrphoto_test::Lines(run.err), 1) << run.err;
  std::string unused;
  EXPECT_FALSE(nelu_test::ReadFile(out, &unused));
}

// The photo's full panorama is the frame: a frame that is not 2:1 makes no
// equirectangular sphere, which capture says (and check says of the photo).
TEST(CmdCaptureTest, AFrameThatIsNotTwoToOneIsSaidToBe) {
  nelu_test::TempDir dir;
  const struct {
    const char* width;
    const char* height;
    std::string err;
  } cases[] = {
      {"64", "32", ""},
      {"64", "64",
       "vrphoto capture: warning: the full panorama 64x64 is not 2:1: an equirectangular sphere "
       "is twice as wide as it is high (vrphoto check warns too)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    const std::string frame = dir.Write(
        "frame.nv21", std::string(std::stoul(c.width) * std::stoul(c.height) * 3 / 2, '\x80'));
    const std::string out = dir.File("photo.jpg");
    const nelu_test::CommandResult run = vrphoto_test::Vrphoto(
        {"capture", frame, "--width", c.width, "--height", c.height, "-o", out});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, c.err);
    const nelu_test::CommandResult check = vrphoto_test::Vrphoto({"check", out});
    EXPECT_EQ(check.out.find("is not 2:1") != std::string::npos, !c.err.empty()) << check.out;
  }
}

}  // namespace
