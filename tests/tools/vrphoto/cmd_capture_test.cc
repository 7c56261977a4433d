// vrphoto capture run as a person would run it: a JPEG frame in the RGB
// colour space (not YCbCr) is captured like any other; a rendered
// dual-fisheye frame dewarped through a version 2 mapping or --fisheye
// makes a photo that passes vrphoto check and shows the true eyes, and
// leaves no temporary file; a failure of the pipeline exits 1 with one line
// and writes nothing; a frame that is not 2:1 gives a photo with a warning.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "imageio/fisheye_scene.h"
#include "support/image_util.h"
#include "tools/vrphoto/vr_photo_fixture.h"
#include "xmpmeta/gimage.h"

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

// A mapping the component refuses: the line names why, when the component
// says it.
TEST(CmdCaptureTest, APipelineFailureExitsOneAndWritesNothing) {
  nelu_test::TempDir dir;
  const std::string frame = dir.Write("frame.nv21", vrphoto_test::SmallNv21Frame());
  const std::string out = dir.File("photo.jpg");
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"not a dewarp mapping\n", "refused the mapping"},
      {"NELU-DEWRAP 2\nleft.model=equidistant\nleft.fx=-3\nleft.cx=16\nleft.cy=16\n"
       "right.model=equidistant\nright.fx=10\nright.cx=16\nright.cy=16\n",
       "(code 2): line 3: "},
      {"NELU-DEWRAP 2\nleft.model=equidistant\nleft.fx=10\nleft.cx=16\nleft.cy=16\n", "(code 2): "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string mapping = dir.Write("mapping" + std::to_string(n++) + ".txt", c.text);
    const nelu_test::CommandResult run = vrphoto_test::Vrphoto(
        {"capture", frame, "--width", "64", "--height", "32", "--mapping", mapping, "-o", out});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("refused the mapping"));
    EXPECT_THAT(run.err, HasSubstr(c.reason));
    EXPECT_EQ(vrphoto_test::Lines(run.err), 1) << run.err;
    std::string unused;
    EXPECT_FALSE(nelu_test::ReadFile(out, &unused));
  }
}

// A rendered 640x320 frame of two 190-degree equidistant lenses whose
// circles are centred in their halves and fill their height (what --fisheye
// 190 assumes), as raw NV21, and its true eyes' luma.
struct FisheyeFrame {
  static constexpr uint32_t kWidth = 640, kHeight = 320;
  imageio::LensPair lenses;
  std::string nv21;
  std::vector<uint8_t> true_luma[2];
};

FisheyeFrame MakeFisheyeFrame() {
  FisheyeFrame f;
  const imageio::Lens lens = imageio::CentredFisheye(190, f.kWidth / 2, f.kHeight);
  f.lenses = {lens, lens};
  std::vector<uint8_t> frame, eyes[2];
  EXPECT_TRUE(imageio::RenderLensFrame(imageio::SphereScene::kStereo, f.lenses, f.kWidth, f.kHeight,
                                       3, &frame));
  EXPECT_TRUE(imageio::RenderEquirectEyes(imageio::SphereScene::kStereo, f.kWidth, f.kHeight, 3,
                                          &eyes[0], &eyes[1]));
  f.nv21.assign(frame.begin(), frame.end());
  for (int e = 0; e < 2; ++e) {
    f.true_luma[e].assign(eyes[e].begin(), eyes[e].begin() + (f.kWidth / 2) * f.kHeight);
  }
  return f;
}

// The luma PSNR of each eye of the photo at `path` against the true eyes.
void EyePsnr(const std::string& path, const FisheyeFrame& f, double psnr[2]) {
  std::unique_ptr<xmpmeta::GImage> gimage = xmpmeta::GImage::FromJpegFile(path);
  ASSERT_NE(gimage, nullptr);
  const std::string jpegs[2] = {nelu_test::ReadFile(path), gimage->GetData()};
  for (int e = 0; e < 2; ++e) {
    nelu_test::YuvImage eye;
    ASSERT_TRUE(nelu_test::DecodeJpegToYuv(jpegs[e], &eye));
    psnr[e] = nelu_test::Psnr(eye.y, f.true_luma[e]);
  }
}

// The tool run with its temporary files in `tmp`.
nelu_test::CommandResult VrphotoWithTmp(const std::vector<std::string>& args,
                                        const std::string& tmp) {
  nelu_test::CommandOptions options;
  options.unset_env = {"NELU_LOG_LEVEL"};
  options.set_env = {{"TMPDIR", tmp}};
  return nelu_test::RunCommand(nelu_test::BuildProgramCommand(nelu_test::VrphotoPath(), args),
                               options);
}

TEST(CmdCaptureTest, AVersion2MappingOrFisheyeDewarpsARenderedFrame) {
  nelu_test::TempDir dir;
  const FisheyeFrame f = MakeFisheyeFrame();
  const std::string frame = dir.Write("frame.nv21", f.nv21);
  const std::string mapping =
      dir.Write("lenses.txt", imageio::DewarpMappingText(f.lenses, f.kWidth, f.kHeight));
  const std::string tmp = dir.File("tmp");
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  const struct {
    const char* name;
    std::vector<std::string> args;
    double min_psnr, max_psnr;
  } cases[] = {
      {"version 2 mapping", {"--mapping", mapping}, 30, 99},
      {"--fisheye 190", {"--fisheye", "190"}, 30, 99},
      // The halves as they are: the lens distortion stays.
      {"no mapping", {}, 0, 20},
  };
  std::vector<std::string> lefts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.File(std::string("photo ") + c.name + ".jpg");
    std::vector<std::string> args = {"capture",  frame, "--width", "640",
                                     "--height", "320", "-o",      out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const nelu_test::CommandResult run = VrphotoWithTmp(args, tmp);
    ASSERT_EQ(run.status, 0) << run.err;
    const nelu_test::CommandResult check = vrphoto_test::Vrphoto({"check", out});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_THAT(check.out, HasSubstr(": OK\n"));
    double psnr[2] = {0, 0};
    ASSERT_NO_FATAL_FAILURE(EyePsnr(out, f, psnr));
    for (double p : psnr) {
      EXPECT_GT(p, c.min_psnr);
      EXPECT_LT(p, c.max_psnr);
    }
    lefts.push_back(nelu_test::ReadFile(out));
    EXPECT_EQ(nelu_test::DirectoryEntries(tmp), std::vector<std::string>{}) << "a stray file";
  }
  // --fisheye 190 is that mapping.
  EXPECT_EQ(lefts[0], lefts[1]);
}

TEST(CmdCaptureTest, FisheyeNeedsAFieldOfViewAndNoMapping) {
  nelu_test::TempDir dir;
  const std::string frame = dir.Write("frame.nv21", vrphoto_test::SmallNv21Frame());
  const std::string mapping = dir.Write("mapping.txt", "NELU-DEWRAP 1\n");
  const std::string out = dir.File("photo.jpg");
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"--fisheye", "0"}, "(0, 360]"},
      {{"--fisheye", "360.5"}, "(0, 360]"},
      {{"--fisheye", "wide"}, "(0, 360]"},
      {{"--fisheye", "190", "--mapping", mapping}, "excludes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    std::vector<std::string> args = {"capture",  frame, "--width", "64",
                                     "--height", "32",  "-o",      out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const nelu_test::CommandResult run = vrphoto_test::Vrphoto(args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.reason));
    std::string unused;
    EXPECT_FALSE(nelu_test::ReadFile(out, &unused));
  }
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
