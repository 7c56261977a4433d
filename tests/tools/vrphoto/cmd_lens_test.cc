// vrphoto lens run as a person would run it: on rendered dual-fisheye
// frames (raw NV21 and JPEG) with circles off the centres of their halves it
// prints a version 2 mapping whose circles are within half a pixel of the
// lenses', and vrphoto capture --mapping with that mapping makes a photo
// that passes vrphoto check; a frame without lens circles fails with one
// line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/fisheye_scene.h"
#include "support/image_util.h"
#include "tools/vrphoto/vr_photo_fixture.h"

namespace {

using ::testing::HasSubstr;

// Runs the vrphoto command on frames whose lens geometry the test chose itself, so the printed
// mapping can be compared with known numbers. The first test renders one frame, stores it in two
// formats, parses what lens prints into a key map, then feeds the untouched output back through
// capture and check. The second test feeds inputs that must fail and looks at the exit status and
// both output streams. Each 800x400 frame holds two 400x400 halves, one per eye.
constexpr uint32_t kWidth = 800, kHeight = 400;
constexpr double kPi = 3.14159265358979323846;

// The key=value lines of a mapping.
std::map<std::string, std::string> Keys(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    // The header line has no '=', so it is skipped here and the test has to check it on the raw
    // output.
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

double Number(const std::map<std::string, std::string>& keys, const std::string& key) {
  const auto it = keys.find(key);
  // A missing key becomes NAN, which fails both EXPECT_NEAR and EXPECT_EQ, so an absent value
  // cannot pass as 0.
  return it == keys.end() ? NAN : std::strtod(it->second.c_str(), nullptr);
}

TEST(CmdLensTest, FindsTheCirclesOfARenderedFrame) {
  nelu_test::TempDir dir;
  imageio::Lens left = imageio::CentredFisheye(190, kWidth / 2, kHeight);
  left.fx = left.fy = 0.97 * left.fx;  // a circle a little smaller than the half
  left.radius = 0;
  // Copied after the focal length is set but before the shifts, so one expected radius serves both
  // eyes, and each cx counts from the left edge of its own half. Every shift below exceeds the 0.5
  // pixel tolerance, so reporting plain centres or swapping the eyes would fail.
  imageio::Lens right = left;
  left.cx += 4.3;
  left.cy -= 2.6;
  right.cx -= 3.15;
  right.cy += 1.7;
  right.roll = 2;
  std::vector<uint8_t> frame;
  ASSERT_TRUE(imageio::RenderLensFrame(imageio::SphereScene::kStereo, {left, right}, kWidth,
                                       kHeight, 3, &frame));
  const std::string raw = dir.Write("frame.nv21", std::string(frame.begin(), frame.end()));
  const std::string jpeg = dir.Write(
      "frame.jpg", nelu_test::EncodeJpeg(
                       nelu_test::ToRgb(nelu_test::FromNV21(frame.data(), kWidth, kHeight)), 95));
  // Equidistant projection puts a ray at angle t at fx * t from the centre; the rim of a 190
  // degree lens is at 95 degrees, about 1.658 radians.
  const double radius = left.fx * 95 * kPi / 180;
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"raw NV21", {"lens", raw, "--width", "800", "--height", "400"}},
      {"JPEG", {"lens", jpeg}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const nelu_test::CommandResult run = vrphoto_test::Vrphoto(c.args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("NELU-DEWRAP 2\n", 0), 0u) << run.out;
    const std::map<std::string, std::string> keys = Keys(run.out);
    EXPECT_EQ(keys.at("frame_width"), "800");
    EXPECT_EQ(keys.at("frame_height"), "400");
    for (const auto& [eye, lens] :
         {std::make_pair("left.", left), std::make_pair("right.", right)}) {
      SCOPED_TRACE(eye);
      EXPECT_EQ(keys.at(std::string(eye) + "model"), "equidistant");
      EXPECT_NEAR(Number(keys, std::string(eye) + "cx"), lens.cx, 0.5);
      EXPECT_NEAR(Number(keys, std::string(eye) + "cy"), lens.cy, 0.5);
      EXPECT_NEAR(Number(keys, std::string(eye) + "radius"), radius, 0.5);
      EXPECT_EQ(Number(keys, std::string(eye) + "fov"), 190);
      // Ties the two printed values to each other far more tightly than to the truth: an fx off by
      // about 0.006 already moves the product by 0.01.
      EXPECT_NEAR(Number(keys, std::string(eye) + "fx") * 95 * kPi / 180,
                  Number(keys, std::string(eye) + "radius"), 0.01);
    }
    // The mapping as it is printed dewarps the frame.
    const std::string mapping = dir.Write("mapping.txt", run.out);
    const std::string out = dir.File("photo.jpg");
    // The raw frame is used in both cases, so the mapping found from the JPEG must also fit the
    // NV21 pixels.
    const nelu_test::CommandResult capture = vrphoto_test::Vrphoto(
        {"capture", raw, "--width", "800", "--height", "400", "--mapping", mapping, "-o", out});
    ASSERT_EQ(capture.status, 0) << capture.err;
    const nelu_test::CommandResult check = vrphoto_test::Vrphoto({"check", out});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_THAT(check.out, HasSubstr(": OK\n"));
  }
}

TEST(CmdLensTest, AFrameWithoutLensCirclesFailsWithOneLine) {
  nelu_test::TempDir dir;
  const std::string frame = dir.Write("frame.nv21", vrphoto_test::SmallNv21Frame());
  // NV21 needs width * height * 3 / 2 bytes: 2048 luma bytes of 16, then 1024 chroma bytes of 128,
  // a uniformly dark grey picture with no edge to find.
  const std::string flat =
      dir.Write("flat.nv21", std::string(64 * 32, '\x10') + std::string(64 * 16, '\x80'));
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"lens", frame, "--width", "64", "--height", "32"},
       "left eye: the edge of the lit area is not one circle"},
      {{"lens", flat, "--width", "64", "--height", "32"},
       "left eye: no lit lens circle on a dark surround"},
      {{"lens", dir.File("missing.nv21"), "--width", "64", "--height", "32"}, "missing.nv21"},
      {{"lens", frame}, "give --width and --height"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const nelu_test::CommandResult run = vrphoto_test::Vrphoto(c.args);
    EXPECT_EQ(run.status, 1);
    // A failed run must leave stdout empty, so no partial mapping ends up in a redirected file.
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("vrphoto lens: "));
    EXPECT_THAT(run.err, HasSubstr(c.reason));
    EXPECT_EQ(vrphoto_test::Lines(run.err), 1) << run.err;
  }
}

}  // namespace
