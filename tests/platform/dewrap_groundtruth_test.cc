// The dewarp measured against the truth: a scene on the sphere rendered
// through calibrated lenses into a side-by-side frame, and straight into the
// two equirectangular eyes a perfect dewarp gives. Through its C API, with a
// version 2 mapping, the component must score (luma and chroma PSNR against
// the true eyes) within 0.3 dB of the exact double-precision map of the same
// interpolation on the same frame (support/dewarp_reference.h). A
// quarter-pixel error in luma or chroma fails that criterion.
#include <dewrap.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "imageio/fisheye_scene.h"
#include "support/dewarp_reference.h"
#include "support/image_util.h"

namespace {

using imageio::Lens;
using imageio::LensModel;
using imageio::LensPair;

constexpr uint32_t kWidth = 1024, kHeight = 512, kEyeWidth = kWidth / 2;
constexpr int kSamples = 3;
constexpr double kTolerance = 0.3;  // dB

uint8_t Byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

// The generator's lens as the reference's.
nelu_test::LensParams Params(const Lens& lens) {
  nelu_test::LensParams p;
  p.model = lens.model == LensModel::kKannalaBrandt ? nelu_test::LensModel::kKannalaBrandt
            : lens.model == LensModel::kRectilinear ? nelu_test::LensModel::kRectilinear
                                                    : nelu_test::LensModel::kEquidistant;
  p.fx = lens.fx;
  p.fy = lens.fy;
  p.cx = lens.cx;
  p.cy = lens.cy;
  std::copy(std::begin(lens.k), std::end(lens.k), p.k);
  p.k_count = lens.model == LensModel::kKannalaBrandt ? 4
              : lens.model == LensModel::kRectilinear ? 2
                                                      : 0;
  p.fov = lens.fov;
  p.radius = lens.radius;
  p.yaw = lens.yaw;
  p.pitch = lens.pitch;
  p.roll = lens.roll;
  return p;
}

// --- the measurement.

struct Eyes {
  std::vector<uint8_t> left, right;
};

// The pixels of an eye whose source lies well inside what its lens sees:
// 3 pixels inside its half, 2 degrees inside its fov and 3 pixels inside
// its radius. (All of a 180-degree eye for a wider fisheye.)
std::vector<uint8_t> Seen(const Lens& lens) {
  nelu_test::LensParams inner = Params(lens);
  if (inner.fov > 0) inner.fov -= 4;
  if (inner.radius > 0) inner.radius -= 3;
  std::vector<uint8_t> mask(static_cast<size_t>(kEyeWidth) * kHeight, 0);
  for (uint32_t v = 0; v < kHeight; ++v) {
    for (uint32_t u = 0; u < kEyeWidth; ++u) {
      double x, y;
      mask[v * kEyeWidth + u] =
          nelu_test::DewarpSourcePoint(inner, kEyeWidth, kHeight, u, v, &x, &y) && x >= 3 &&
          x <= kEyeWidth - 4.0 && y >= 3 && y <= kHeight - 4.0;
    }
  }
  return mask;
}

// The two eyes of `frame` through the exact map.
Eyes Exact(const std::vector<uint8_t>& frame, const LensPair& lenses, bool bicubic) {
  Eyes eyes;
  nelu_test::DewarpReference(
      frame.data(), kWidth, kHeight, Params(lenses.left), Params(lenses.right),
      bicubic ? nelu_test::Interpolation::kBicubic : nelu_test::Interpolation::kBilinear,
      &eyes.left, &eyes.right);
  return eyes;
}

struct Score {
  double luma, chroma;
};

Score Measure(const Eyes& got, const Eyes& truth, const LensPair& lenses) {
  imageio::Nv21Error error;
  error.Add(got.left, truth.left, kEyeWidth, kHeight, Seen(lenses.left));
  error.Add(got.right, truth.right, kEyeWidth, kHeight, Seen(lenses.right));
  return {error.LumaPsnr(), error.ChromaPsnr()};
}

// The criterion: luma and chroma each within the tolerance of the exact map.
::testing::AssertionResult CloseToExact(const Score& got, const Score& exact) {
  if (std::fabs(got.luma - exact.luma) <= kTolerance &&
      std::fabs(got.chroma - exact.chroma) <= kTolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "luma " << got.luma << " dB, chroma " << got.chroma << " dB; the exact map "
         << exact.luma << " / " << exact.chroma << " dB";
}

class DewrapGroundTruthTest : public ::testing::Test {
 protected:
  void TearDown() override { dewrap_deinit(); }

  // The component's eyes of `frame` through a version 2 mapping for `lenses`.
  Eyes Dewarp(std::vector<uint8_t>* frame, const LensPair& lenses,
              const std::string& interpolation) {
    const std::string path =
        dir_.Write("mapping" + std::to_string(files_++) + ".txt",
                   imageio::DewarpMappingText(lenses, kWidth, kHeight, interpolation));
    Eyes eyes;
    EXPECT_EQ(dewrap_init_mapping(path.c_str(), 0, 0), DEWRAP_OK);
    eyes.left.assign(static_cast<size_t>(kEyeWidth) * kHeight * 3 / 2, 0);
    eyes.right.assign(eyes.left.size(), 0);
    EXPECT_EQ(
        dewrap_main(frame->data(), kWidth, kHeight, 0, 0, eyes.left.data(), eyes.right.data()),
        DEWRAP_OK);
    return eyes;
  }

  nelu_test::TempDir dir_;
  int files_ = 0;
};

Lens Fisheye(LensModel model, double fov, double fx, double cx, double cy) {
  Lens lens;
  lens.model = model;
  lens.fx = lens.fy = fx;
  lens.cx = cx;
  lens.cy = cy;
  lens.fov = fov;
  return lens;
}

Lens WithAngles(Lens lens, double yaw, double pitch, double roll) {
  lens.yaw = yaw;
  lens.pitch = pitch;
  lens.roll = roll;
  return lens;
}

Lens WithK(Lens lens, double k1, double k2, double k3, double k4) {
  lens.k[0] = k1;
  lens.k[1] = k2;
  lens.k[2] = k3;
  lens.k[3] = k4;
  return lens;
}

struct Case {
  const char* name;
  LensPair lenses;
  const char* interpolation;
};

// Two 190-degree kannala-brandt lenses, off-centre and turned.
LensPair KannalaBrandtPair() {
  return {WithAngles(WithK(Fisheye(LensModel::kKannalaBrandt, 190, 140.0, 254.3, 256.8), 0.05,
                           -0.01, 0.002, -0.0003),
                     0.9, -0.6, 1.3),
          WithAngles(WithK(Fisheye(LensModel::kKannalaBrandt, 190, 139.4, 257.9, 254.6), 0.04,
                           -0.008, 0.001, -0.0002),
                     -0.7, 0.4, -0.8)};
}

std::vector<Case> Cases() {
  Lens squeezed = Fisheye(LensModel::kEquidistant, 192, 152.0, 256.6, 255.1);
  squeezed.fy = 151.3;
  squeezed.radius = 252;
  Lens pinhole;
  pinhole.model = LensModel::kRectilinear;
  pinhole.fx = pinhole.fy = 210;
  pinhole.cx = 255.2;
  pinhole.cy = 256.9;
  pinhole.k[0] = -0.12;
  pinhole.k[1] = 0.02;
  Lens pinhole_right = pinhole;
  pinhole_right.cx = 256.8;
  pinhole_right.fy = 211;
  return {
      {"equidistant, off-centre, turned, fy != fx, radius cut",
       {WithAngles(Fisheye(LensModel::kEquidistant, 190, 150.0, 255.0, 256.5), 1.5, 0.8, -1.1),
        WithAngles(squeezed, -1.2, -0.5, 0.7)},
       "bilinear"},
      {"kannala-brandt, bilinear", KannalaBrandtPair(), ""},
      {"kannala-brandt, bicubic", KannalaBrandtPair(), "bicubic"},
      {"rectilinear with radial distortion, turned",
       {WithAngles(pinhole, 2.0, -1.0, 0.5), WithAngles(pinhole_right, -1.5, 1.0, -0.5)},
       "bilinear"},
  };
}

TEST_F(DewrapGroundTruthTest, EachLensModelScoresAsTheExactMap) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> frame;
    Eyes truth;
    ASSERT_TRUE(imageio::RenderLensFrame(imageio::SphereScene::kTestCard, c.lenses, kWidth, kHeight,
                                         kSamples, &frame));
    ASSERT_TRUE(imageio::RenderEquirectEyes(imageio::SphereScene::kTestCard, kWidth, kHeight,
                                            kSamples, &truth.left, &truth.right));
    const bool bicubic = std::string(c.interpolation) == "bicubic";
    const Eyes exact = Exact(frame, c.lenses, bicubic);
    const Score exact_score = Measure(exact, truth, c.lenses);
    // The generator and the map agree on the geometry: a wrong convention
    // (centre, rotation, distortion) costs well over 10 dB.
    EXPECT_GT(exact_score.luma, 30.0);
    EXPECT_GT(exact_score.chroma, 30.0);
    const Score got = Measure(Dewarp(&frame, c.lenses, c.interpolation), truth, c.lenses);
    EXPECT_TRUE(CloseToExact(got, exact_score));
    std::printf("%-55s exact %.2f / %.2f dB, component %.2f / %.2f dB\n", c.name, exact_score.luma,
                exact_score.chroma, got.luma, got.chroma);
  }
}

// A dewarp a quarter pixel off, in luma (a principal point 0.25 px off) or
// in chroma alone (the eyes' chroma planes moved a quarter luma pixel to
// the right), fails the criterion.
TEST_F(DewrapGroundTruthTest, AQuarterPixelErrorFailsTheCriterion) {
  const LensPair lenses = KannalaBrandtPair();
  std::vector<uint8_t> frame;
  Eyes truth;
  ASSERT_TRUE(imageio::RenderLensFrame(imageio::SphereScene::kTestCard, lenses, kWidth, kHeight,
                                       kSamples, &frame));
  ASSERT_TRUE(imageio::RenderEquirectEyes(imageio::SphereScene::kTestCard, kWidth, kHeight,
                                          kSamples, &truth.left, &truth.right));
  const Eyes exact = Exact(frame, lenses, false);
  const Score exact_score = Measure(exact, truth, lenses);

  LensPair off = lenses;
  off.left.cx += 0.25;
  off.right.cx += 0.25;
  const Score luma_off = Measure(Dewarp(&frame, off, ""), truth, lenses);
  EXPECT_FALSE(CloseToExact(luma_off, exact_score));
  EXPECT_LT(luma_off.luma, exact_score.luma - kTolerance);

  Eyes chroma_off = Dewarp(&frame, lenses, "");
  const Score before = Measure(chroma_off, truth, lenses);
  ASSERT_TRUE(CloseToExact(before, exact_score));
  for (std::vector<uint8_t>* eye : {&chroma_off.left, &chroma_off.right}) {
    uint8_t* chroma = eye->data() + static_cast<size_t>(kEyeWidth) * kHeight;
    for (uint32_t j = 0; j < kHeight / 2; ++j) {
      uint8_t* row = chroma + static_cast<size_t>(j) * kEyeWidth;
      const std::vector<uint8_t> was(row, row + kEyeWidth);
      // An eighth of a chroma sample: 7/8 of each sample and 1/8 of the
      // one to its left.
      for (uint32_t i = 2; i < kEyeWidth; ++i) row[i] = Byte((7.0 * was[i] + was[i - 2]) / 8);
    }
  }
  const Score shifted = Measure(chroma_off, truth, lenses);
  EXPECT_FALSE(CloseToExact(shifted, exact_score));
  EXPECT_LT(shifted.chroma, exact_score.chroma - kTolerance);
  EXPECT_NEAR(shifted.luma, before.luma, 1e-9);
  std::printf("exact %.2f / %.2f dB; cx 0.25 px off: luma %.2f dB; chroma 0.25 px off: %.2f dB\n",
              exact_score.luma, exact_score.chroma, luma_off.luma, shifted.chroma);
}

}  // namespace
