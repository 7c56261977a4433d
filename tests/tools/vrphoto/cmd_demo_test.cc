// vrphoto demo run as a person would run it: the VR photo it writes reads
// back with the library's readers, with the frame's panorama geometry and
// two eyes that are the dewarped stereo pair of one scene; bad sizes fail
// with one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imageio/fisheye_scene.h"
#include "support/image_util.h"
#include "support/pano_util.h"
#include "support/run_command.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"

namespace {

using nelu_test::CommandResult;
using nelu_test::YuvImage;

class CmdDemoTest : public ::testing::Test {
 protected:
  nelu_test::TempDir dir_;
};

TEST_F(CmdDemoTest, WritesAStereoVrPhotoOfTheFrame) {
  const std::string out = dir_.File("demo.jpg");
  const CommandResult run =
      nelu_test::RunVrphoto({"demo", "--width", "640", "--height", "320", "-o", out});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.rfind("wrote " + out, 0), 0u) << run.out;

  std::unique_ptr<xmpmeta::GPano> gpano = xmpmeta::GPano::FromJpegFile(out);
  ASSERT_NE(gpano, nullptr);
  EXPECT_EQ(gpano->GetPanoMetaData(), nelu_test::Pano(640, 320, 320, 320, 80, 0, 135));
  std::unique_ptr<xmpmeta::GImage> gimage = xmpmeta::GImage::FromJpegFile(out);
  ASSERT_NE(gimage, nullptr);
  EXPECT_EQ(gimage->GetMime(), "image/jpeg");

  std::string photo;
  ASSERT_TRUE(nelu_test::ReadFile(out, &photo));
  YuvImage left, right;
  std::string error;
  ASSERT_TRUE(nelu_test::DecodeJpegToYuv(photo, &left, &error)) << error;
  ASSERT_TRUE(nelu_test::DecodeJpegToYuv(gimage->GetData(), &right, &error)) << error;
  ASSERT_EQ(left.width, 320);
  ASSERT_EQ(left.height, 320);
  ASSERT_EQ(right.width, 320);
  ASSERT_EQ(right.height, 320);

  // One scene: far closer than unrelated pictures are (about 13-15 dB),
  // yet not one image twice.
  const double psnr = nelu_test::Psnr(left.y, right.y);
  EXPECT_GT(psnr, 22.0);
  EXPECT_LT(psnr, 35.0);
  EXPECT_GT(nelu_test::Psnr(left.cb, right.cb), 30.0);
  EXPECT_GT(nelu_test::Psnr(left.cr, right.cr), 30.0);

  // Seen from two places: each eye is the landscape seen from its own
  // place (the demo's true eyes, which differ by the disparity of near
  // things), dewarped from the lens frame to well within JPEG loss, and
  // clearly closer to its own true eye than to the other one.
  std::vector<uint8_t> true_left, true_right;
  ASSERT_TRUE(imageio::RenderEquirectEyes(imageio::SphereScene::kStereo, 640, 320, 2, &true_left,
                                          &true_right));
  true_left.resize(left.y.size());
  true_right.resize(right.y.size());
  EXPECT_GT(nelu_test::Psnr(left.y, true_left), 33.0);
  EXPECT_GT(nelu_test::Psnr(right.y, true_right), 33.0);
  EXPECT_GT(nelu_test::Psnr(left.y, true_left), nelu_test::Psnr(left.y, true_right) + 5.0);
  EXPECT_GT(nelu_test::Psnr(right.y, true_right), nelu_test::Psnr(right.y, true_left) + 5.0);
  // The demo says how well its dewarp did.
  EXPECT_NE(run.out.find("dewarp against the true eyes: luma PSNR "), std::string::npos) << run.out;
}

TEST_F(CmdDemoTest, BadSizesAndOutputsFailWithOneLine) {
  const std::string out = dir_.File("never.jpg");
  ASSERT_TRUE(nelu_test::WriteFile(dir_.File("file"), "a file, not a directory"));
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"--width", "7", "--height", "320", "-o", out}, "frame 7x320 cannot be split"},
      {{"--width", "640", "--height", "321", "-o", out}, "frame 640x321 cannot be split"},
      {{"--width", "2", "--height", "2", "-o", out}, "frame 2x2 is too small"},
      {{"--width", "140000", "--height", "320", "-o", out}, "frame 140000x320 is too large"},
      {{"--width", "640", "--height", "320", "-o", dir_.File("file") + "/demo.jpg"},
       "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    std::vector<std::string> args = {"demo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult run = nelu_test::RunVrphoto(args);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("vrphoto demo: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  std::string never;
  EXPECT_FALSE(nelu_test::ReadFile(out, &never)) << "no output file on failure";
}

// The default encodes each eye in restart-marker stripes on every core;
// --threads 1 keeps the two one-pass encoders. Both show the same pixels.
TEST_F(CmdDemoTest, ThreadsChooseStripedOrOnePassEyesOfTheSamePixels) {
  const auto eyes = [this](const std::vector<std::string>& extra, const std::string& name,
                           std::string* left, std::string* right) {
    const std::string out = dir_.File(name);
    std::vector<std::string> args = {"demo", "--width", "640", "--height", "320", "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    const CommandResult run = nelu_test::RunVrphoto(args);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(nelu_test::ReadFile(out, left));
    std::unique_ptr<xmpmeta::GImage> gimage = xmpmeta::GImage::FromJpegFile(out);
    ASSERT_NE(gimage, nullptr);
    *right = gimage->GetData();
  };
  // A define-restart-interval segment (FF DD) before the scan.
  const auto has_restarts = [](const std::string& jpeg) {
    return jpeg.find("\xFF\xDD", 0, 2) < jpeg.find("\xFF\xDA", 0, 2);
  };
  std::string left_all, right_all, left_one, right_one;
  ASSERT_NO_FATAL_FAILURE(eyes({}, "all.jpg", &left_all, &right_all));
  ASSERT_NO_FATAL_FAILURE(eyes({"--threads", "1"}, "one.jpg", &left_one, &right_one));
  EXPECT_TRUE(has_restarts(left_all));
  EXPECT_TRUE(has_restarts(right_all));
  EXPECT_FALSE(has_restarts(left_one));
  EXPECT_FALSE(has_restarts(right_one));
  const std::pair<const std::string*, const std::string*> pairs[] = {{&left_all, &left_one},
                                                                     {&right_all, &right_one}};
  for (const auto& [striped, one_pass] : pairs) {
    YuvImage a, b;
    ASSERT_TRUE(nelu_test::DecodeJpegToYuv(*striped, &a));
    ASSERT_TRUE(nelu_test::DecodeJpegToYuv(*one_pass, &b));
    EXPECT_TRUE(a.y == b.y && a.cb == b.cb && a.cr == b.cr);
  }
}

}  // namespace
