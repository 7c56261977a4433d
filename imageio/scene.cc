// Synthetic test images (see scene.h).
#include "imageio/scene.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "imageio/noise.h"

namespace imageio {
namespace {

using scene::Fractal;
using scene::Mix;
using scene::Rgb;

// Paints repeatable test pictures from a size and a seed or variant: colour bars, a procedural
// landscape, that landscape with photo-like noise, random bytes, and a stereo frame. Colours are
// chosen in RGB and enter the YCbCr images through one rounding helper. The noisy scene paints the
// plain one first and alters it in place; the stereo frame crops that result twice and packs it as
// NV21. Nothing is kept between calls, and random generators are seeded afresh in each one that
// uses them.
void ToYcc(const Rgb& c, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  *y = ClampToByte(scene::LumaOf(c));
  *cb = ClampToByte(scene::CbOf(c));
  *cr = ClampToByte(scene::CrOf(c));
}

const Rgb kBars[8] = {{200, 40, 40},  {40, 180, 40},  {40, 40, 200},   {210, 200, 40},
                      {40, 190, 200}, {190, 40, 190}, {230, 230, 230}, {100, 100, 100}};

int BarOf(int x, int width, int variant) {
  // Rounding x down to an even column keeps both columns of a 2 x 2 chroma block in one bar. At
  // width 10, columns 2 and 3 both give 2 * 8 / 10 = 1; unrounded, column 3 would give 2.
  const int block_x = 2 * (x / 2);
  return (block_x * 8 / std::max(width, 1) + variant) % 8;
}

// The natural scene's texture: four octaves.
double Texture(double x, double y, int seed) { return Fractal(x, y, seed, 4, 2.03, 31); }

Rgb SceneColour(double u, double v, double aspect, int seed) {
  // The two waves add at most 0.09, so the horizon stays between 0.46 and 0.64 and the divisions
  // by it and by the ground's height are well away from zero.
  const double horizon =
      0.55 + 0.06 * std::sin(6.3 * u + seed) + 0.03 * std::sin(17.0 * u + 2 * seed);
  if (v < horizon) {
    Rgb sky = Mix({60, 110, 190}, {185, 205, 230}, v / horizon);
    const double cloud = Texture(u * 6 * aspect, v * 10, seed + 7);
    // Cloud cover fades in from the threshold: noise of 0.65 mixes in 30% of the cloud colour.
    if (cloud > 0.55) sky = Mix(sky, {245, 245, 250}, std::min(1.0, (cloud - 0.55) * 3));
    // Scaling by aspect measures both distances in image heights, which keeps the disc round in a
    // wide image.
    const double du = (u - 0.72) * aspect, dv = v - 0.22;
    const double r = std::sqrt(du * du + dv * dv);
    if (r < 0.07) sky = Mix(sky, {255, 240, 190}, std::min(1.0, (0.07 - r) * 60));
    return sky;
  }
  const double depth = (v - horizon) / (1.0 - horizon + 1e-9);
  // depth runs from 0 at the horizon towards 1 at the bottom edge, raising the horizontal texture
  // frequency from 20 to nearly 80.
  const double tex = Texture(u * (20 + 60 * depth) * aspect, v * 80, seed + 3);
  Rgb ground = Mix({70, 95, 45}, {120, 100, 60}, tex);
  ground = Mix(ground, {35, 50, 25}, 0.5 * (1.0 - depth) * Texture(u * 40, v * 40, seed + 11));
  // A few trees standing on the horizon.
  for (int t = 0; t < 3; ++t) {
    const double cx = 0.15 + 0.3 * t + 0.05 * std::sin(seed + t);
    const double dx = (u - cx) * aspect * 4, dy = (v - horizon) * 4;
    if (dx * dx + dy * dy < 0.02) return Mix({25, 60, 30}, {50, 90, 40}, tex);
  }
  return ground;
}

// Lattice value noise in [-1, 1], smoothly interpolated between points
// `cell` pixels apart.
class LatticeNoise {
 public:
  // At also reads the next lattice point right and below, hence the spare points: with width 10
  // and cell 4, column 9 lies in cell 2 and reads point 3, and 10 / 4 + 3 gives points 0 to 4.
  LatticeNoise(int width, int height, int cell, uint32_t seed)
      : cell_(cell), columns_(width / cell + 3) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    lattice_.resize(static_cast<size_t>(columns_) * (height / cell + 3));
    for (float& v : lattice_) v = value(rng);
  }
  float At(int x, int row) const {
    const int ix = x / cell_;
    const int iy = row / cell_;
    // Smoothing flattens the weight at both ends of a cell, so the slope does not jump at lattice
    // points; a quarter of the way across weighs 0.156.
    const float fx = Smooth(static_cast<float>(x % cell_) / cell_);
    const float fy = Smooth(static_cast<float>(row % cell_) / cell_);
    const float* p = lattice_.data() + static_cast<size_t>(iy) * columns_ + ix;
    const float top = p[0] + (p[1] - p[0]) * fx;
    const float bottom = p[columns_] + (p[columns_ + 1] - p[columns_]) * fx;
    return top + (bottom - top) * fy;
  }

 private:
  static float Smooth(float t) { return t * t * (3.0f - 2.0f * t); }
  int cell_;
  int columns_;
  std::vector<float> lattice_;
};

}  // namespace

YuvImage MakeColourPattern(int width, int height, int variant) {
  YuvImage img(width, height);
  for (int r = 0; r < height; ++r) {
    // Brightness rises from -20 at the top row to +20 at the bottom; a single row gets no ramp,
    // which avoids dividing by zero.
    const double ramp = height > 1 ? 40.0 * r / (height - 1) - 20.0 : 0.0;
    for (int x = 0; x < width; ++x) {
      uint8_t y, cb, cr;
      ToYcc(kBars[BarOf(x, width, variant)], &y, &cb, &cr);
      const size_t i = img.At(x, r);
      img.y[i] = ClampToByte(y + ramp);
      img.cb[i] = cb;
      img.cr[i] = cr;
    }
  }
  return img;
}

RgbImage MakeRgbPattern(int width, int height, int variant) {
  RgbImage img(width, height);
  for (int r = 0; r < height; ++r) {
    for (int x = 0; x < width; ++x) {
      const Rgb& c = kBars[BarOf(x, width, variant)];
      uint8_t* p = img.rgb.data() + (static_cast<size_t>(r) * width + x) * 3;
      p[0] = ClampToByte(c.r);
      p[1] = ClampToByte(c.g);
      p[2] = ClampToByte(c.b);
    }
  }
  return img;
}

YuvImage MakeNaturalScene(int width, int height, int seed) {
  YuvImage img(width, height);
  const double aspect = height > 0 ? static_cast<double>(width) / height : 1.0;
  for (int r = 0; r < height; ++r) {
    for (int x = 0; x < width; ++x) {
      const size_t i = img.At(x, r);
      // Sampling at pixel centres keeps u and v strictly inside 0 to 1: a width of 4 gives 0.125,
      // 0.375, 0.625 and 0.875.
      ToYcc(SceneColour((x + 0.5) / width, (r + 0.5) / height, aspect, seed), &img.y[i], &img.cb[i],
            &img.cr[i]);
    }
  }
  return img;
}

YuvImage MakePhotoScene(int width, int height, int seed) {
  YuvImage image = MakeNaturalScene(width, height, seed);
  std::vector<LatticeNoise> octaves;
  std::vector<float> amplitudes;
  float amplitude = 1.0f;
  // Seven octaves, cells 128 down to 2, each 0.82 times as strong as the one before; the seed
  // includes the cell size, so their lattices differ.
  for (int cell = 128; cell >= 2; cell /= 2) {
    octaves.emplace_back(width, height, cell, static_cast<uint32_t>(seed * 131 + cell));
    amplitudes.push_back(amplitude);
    amplitude *= 0.82f;
  }
  const LatticeNoise tint_noise(width, height, 40, static_cast<uint32_t>(seed * 7 + 1));
  // Blade and sensor noise draw from this one generator, a row of blades before that row's pixels,
  // so adding or moving a draw changes what follows.
  std::mt19937 rng(static_cast<uint32_t>(seed));
  std::normal_distribution<float> sensor(0.0f, 1.0f);
  std::uniform_real_distribution<float> blade(-1.0f, 1.0f);
  std::vector<float> grass(static_cast<size_t>(width), 0.0f);  // streaks, per column
  for (int row = 0; row < height; ++row) {
    // Each column keeps three quarters of its value from the row above and adds a fresh draw in
    // [-1, 1], which makes vertical streaks and bounds them to about 4 either way.
    for (int x = 0; x < width; ++x) grass[x] = 0.75f * grass[x] + 0.25f * blade(rng) * 4.0f;
    for (int x = 0; x < width; ++x) {
      const size_t i = image.At(x, row);
      float texture = 0.0f;
      for (size_t k = 0; k < octaves.size(); ++k) texture += amplitudes[k] * octaves[k].At(x, row);
      // Tested before the pixel is overwritten below. The sky is bluer than this Cb limit; the
      // sun's yellow is not, but its luma of about 239 fails the second test.
      const bool ground = image.cb[i] < 126 && image.y[i] < 200;
      const float tint = tint_noise.At(x, row);
      if (ground) {
        image.y[i] = ClampToByte(image.y[i] + 11.0f * texture + 9.0f * grass[x] + sensor(rng));
        image.cb[i] = ClampToByte(image.cb[i] - 7.0f * tint + 1.5f * texture);
        image.cr[i] = ClampToByte(image.cr[i] + 5.0f * tint - 1.0f * texture);
      } else {
        image.y[i] = ClampToByte(image.y[i] + 2.5f * texture + 0.8f * sensor(rng));
        image.cb[i] = ClampToByte(image.cb[i] + 1.0f * tint);
      }
    }
  }
  return image;
}

std::vector<uint8_t> MakeNoiseNV21(int width, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> eye((static_cast<size_t>(width) * height * 3) / 2);
  // Takes the top byte of each 32-bit draw directly, with no distribution, so a seed gives the
  // same bytes with any standard library.
  for (auto& b : eye) b = static_cast<uint8_t>(rng() >> 24);
  return eye;
}

std::vector<uint8_t> MakePhotoStereoNV21(int frame_width, int height) {
  const int eye_width = frame_width / 2;
  constexpr int kBaseline = 24;  // columns between the two viewpoints
  const YuvImage scene = MakePhotoScene(eye_width + kBaseline, height, 11);
  // The left half starts 24 columns further into the scene, so what sits at column 100 of the
  // right half appears at column 76 of the left.
  YuvImage frame =
      SideBySide(CropColumns(scene, kBaseline, eye_width), CropColumns(scene, 0, eye_width));
  if (frame.width != frame_width) {
    // An odd frame width: one more column on the right.
    frame = SideBySide(frame, CropColumns(scene, 0, 1));
  }
  return ToNV21(frame);
}

}  // namespace imageio
