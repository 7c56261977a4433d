// The building blocks of the synthetic scenes (scene.cc, stereo_scene.cc):
// RGB colours, their mix, and smooth value noise. Private to imageio.
#ifndef NELU_IMAGEIO_NOISE_H_
#define NELU_IMAGEIO_NOISE_H_

#include <cmath>
#include <cstdint>

namespace imageio {
namespace scene {

struct Rgb {
  double r, g, b;
};

// a + (b - a) * t per channel (t is not clamped).
inline Rgb Mix(const Rgb& a, const Rgb& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// JFIF's RGB to YCbCr, unrounded.
inline double LumaOf(const Rgb& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }
inline double CbOf(const Rgb& c) { return -0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b + 128.0; }
inline double CrOf(const Rgb& c) { return 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b + 128.0; }

// A value in [0, 1] per lattice point.
inline double Hash(int x, int y, int seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
               static_cast<uint32_t>(seed) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return (h & 0xFFFFFF) / static_cast<double>(0xFFFFFF);
}

// Smooth value noise in [0, 1]: the lattice values, smoothstep-interpolated.
inline double ValueNoise(double x, double y, int seed) {
  const double fx0 = std::floor(x), fy0 = std::floor(y);
  const int xi = static_cast<int>(fx0), yi = static_cast<int>(fy0);
  const double fx = x - fx0, fy = y - fy0;
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double a = Hash(xi, yi, seed), b = Hash(xi + 1, yi, seed);
  const double c = Hash(xi, yi + 1, seed), d = Hash(xi + 1, yi + 1, seed);
  const double top = a + (b - a) * sx, bottom = c + (d - c) * sx;
  return top + (bottom - top) * sy;
}

// `octaves` octaves of value noise, each `lacunarity` times finer and half
// as strong as the one before, seeds `seed_step` apart; in [0, 1].
inline double Fractal(double x, double y, int seed, int octaves, double lacunarity, int seed_step) {
  double sum = 0, amp = 0.5, norm = 0;
  for (int o = 0; o < octaves; ++o) {
    sum += amp * ValueNoise(x, y, seed + seed_step * o);
    norm += amp;
    x *= lacunarity;
    y *= lacunarity;
    amp *= 0.5;
  }
  return sum / norm;
}

}  // namespace scene
}  // namespace imageio

#endif  // NELU_IMAGEIO_NOISE_H_
