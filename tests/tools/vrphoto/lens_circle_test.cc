// The image circle finder on rendered fisheye frames: circles off the
// centre of their halves, of several sizes and fields of view, cut by the
// field of view or by a radius, over detailed and over natural scenes, are
// found within half a pixel; halves without a lit circle on a dark surround
// are refused.
#include "lens_circle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "imageio/fisheye_scene.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Case {
  const char* name;
  imageio::SphereScene scene;
  uint32_t width, height;
  double fov;     // degrees
  double fx;      // pixels
  double dx, dy;  // the circle's centre from the half's centre
  double radius;  // 0: the field of view cuts the circle
};

TEST(LensCircleTest, FindsOffCentreCirclesWithinHalfAPixel) {
  const Case cases[] = {
      {"190 degrees, test card", imageio::SphereScene::kTestCard, 1024, 512, 190, 148, 3.3, -2.7,
       0},
      {"180 degrees, landscape", imageio::SphereScene::kStereo, 1024, 512, 180, 150, -7.6, 4.2, 0},
      {"200 degrees, landscape, small", imageio::SphereScene::kStereo, 640, 320, 200, 86, 1.45, 0.8,
       0},
      {"radius cut, test card", imageio::SphereScene::kTestCard, 1200, 600, 220, 160, -5.25, -9.9,
       281.6},
      {"wide half, landscape", imageio::SphereScene::kStereo, 1600, 560, 190, 160, 40.3, -3.1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t eye_width = c.width / 2;
    imageio::Lens lens;
    lens.fx = lens.fy = c.fx;
    lens.cx = (eye_width - 1) / 2.0 + c.dx;
    lens.cy = (c.height - 1) / 2.0 + c.dy;
    lens.fov = c.fov;
    lens.radius = c.radius;
    imageio::Lens right = lens;
    right.cx -= 2 * c.dx;  // the other way in the right half
    right.yaw = 1.5;
    std::vector<uint8_t> frame;
    ASSERT_TRUE(imageio::RenderLensFrame(c.scene, {lens, right}, c.width, c.height, 4, &frame));
    const double expected_radius = c.radius > 0 ? c.radius : c.fx * c.fov / 2 * kPi / 180;
    for (int eye = 0; eye < 2; ++eye) {
      SCOPED_TRACE(eye == 0 ? "left" : "right");
      const imageio::Lens& truth = eye == 0 ? lens : right;
      vrphoto::ImageCircle found;
      std::string error;
      ASSERT_TRUE(vrphoto::FindImageCircle(frame.data() + eye * eye_width,
                                           static_cast<int>(c.width), static_cast<int>(eye_width),
                                           static_cast<int>(c.height), &found, &error))
          << error;
      EXPECT_NEAR(found.cx, truth.cx, 0.5);
      EXPECT_NEAR(found.cy, truth.cy, 0.5);
      EXPECT_NEAR(found.radius, expected_radius, 0.5);
      std::printf("%-32s %s: centre off by (%+.3f, %+.3f), radius by %+.3f; %d points, rms %.3f\n",
                  c.name, eye == 0 ? "left " : "right", found.cx - truth.cx, found.cy - truth.cy,
                  found.radius - expected_radius, found.points, found.rms);
    }
  }
}

TEST(LensCircleTest, HalvesWithoutALitCircleAreRefused) {
  const int w = 256, h = 256;
  const struct {
    const char* name;
    std::vector<uint8_t> plane;
    const char* reason;
  } cases[] = {
      {"all dark", std::vector<uint8_t>(w * h, 0), "no lit lens circle"},
      {"all lit", std::vector<uint8_t>(w * h, 200), "no lit lens circle"},
      {"a lit square",
       [&] {
         std::vector<uint8_t> p(w * h, 0);
         for (int y = 40; y < 216; ++y)
           for (int x = 40; x < 216; ++x) p[y * w + x] = 180;
         return p;
       }(),
       "not one circle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vrphoto::ImageCircle found;
    std::string error;
    EXPECT_FALSE(vrphoto::FindImageCircle(c.plane.data(), w, w, h, &found, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
