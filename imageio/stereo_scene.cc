// Stereo scene renderer: a procedural landscape rendered once per eye with a
// horizontal disparity that falls off with depth.
#include "imageio/stereo_scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "imageio/image.h"
#include "imageio/noise.h"

namespace imageio {
namespace {

using scene::Hash;
using scene::Rgb;

// The mix with t clamped to [0, 1].
Rgb ClampedMix(const Rgb& a, const Rgb& b, double t) {
  return scene::Mix(a, b, std::clamp(t, 0.0, 1.0));
}

double Fractal(double x, double y, int seed, int octaves) {
  return scene::Fractal(x, y, seed, octaves, 2.07, 17);
}

// Scene geometry in units of the eye height: screen x (0 at the eye's
// centre), screen y (0 at the top), the horizon at y = 0.5. The ground at
// screen row t below the horizon lies at depth kCamera / t; a thing at depth
// z has a disparity of kDisparity * kCamera / z (in eye heights).
constexpr double kHorizon = 0.5;
constexpr double kCamera = 0.25;
constexpr double kDisparity = 0.08;
constexpr double kHillDisparity = 0.002;

struct Thing {
  double world_x;  // lateral position (depth units)
  double depth;
  double size;  // world size
  bool tree;    // tree (trunk and crown) or rock
};

struct Scene {
  int seed;
  double aspect;  // eye width / eye height
  Thing things[9];
};

Scene MakeScene(int seed, double aspect) {
  Scene s{seed, aspect, {}};
  const double depths[9] = {9.0, 7.5, 6.0, 4.8, 3.6, 2.8, 2.0, 1.4, 1.0};
  for (int i = 0; i < 9; ++i) {
    const double h = Hash(i, 3, seed);
    // Spread over the visible width at that depth.
    const double screen_x = (h - 0.5) * aspect * 0.9;
    s.things[i].depth = depths[i];
    s.things[i].world_x = screen_x * depths[i];
    s.things[i].tree = Hash(i, 5, seed) > 0.35;
    s.things[i].size =
        s.things[i].tree ? 0.9 + 0.8 * Hash(i, 7, seed) : 0.25 + 0.2 * Hash(i, 9, seed);
  }
  // Far first, so that near things paint over far ones.
  return s;
}

Rgb Sky(const Scene& sc, double x, double y) {
  Rgb sky = ClampedMix({55, 105, 185}, {190, 210, 235}, y / kHorizon);
  const double cloud = Fractal(x * 3.0 + 40, y * 7.0, sc.seed + 101, 5);
  if (cloud > 0.52) sky = ClampedMix(sky, {248, 248, 252}, (cloud - 0.52) * 3.5);
  const double dx = x - 0.25 * sc.aspect, dy = y - 0.16;
  const double r = std::sqrt(dx * dx + dy * dy);
  if (r < 0.05) sky = ClampedMix(sky, {255, 244, 200}, (0.05 - r) * 80);
  return sky;
}

// Colour of the eye pixel at screen (x, y); `eye` is -1 for the left eye and
// +1 for the right eye: a thing with disparity d is seen at x - eye * d / 2.
Rgb Shade(const Scene& sc, double x, double y, int eye) {
  Rgb colour{0, 0, 0};
  // Hills just above the horizon (far: nearly no disparity).
  const double hx = x + eye * kHillDisparity / 2;
  const double ridge = kHorizon - 0.03 - 0.07 * Fractal(hx * 2.2 + 10, 0.5, sc.seed + 7, 4);
  if (y < ridge) {
    colour = Sky(sc, x, y);
  } else if (y < kHorizon) {
    const double shade = Fractal(hx * 12, y * 30, sc.seed + 9, 3);
    colour = ClampedMix({95, 110, 130}, {125, 135, 150}, shade);
    colour = ClampedMix(colour, {170, 185, 205}, (kHorizon - y) / 0.1 * 0.4);
  } else {
    // The ground: depth and disparity from the row.
    const double t = y - kHorizon + 1e-6;
    const double depth = kCamera / t;
    const double gx = x + eye * (kDisparity * t) / 2;
    const double wx = gx * depth, wz = depth;
    const double grass = Fractal(wx * 3.0, wz * 3.0, sc.seed + 21, 4);
    colour = ClampedMix({62, 98, 42}, {118, 132, 62}, grass);
    const double dirt = Fractal(wx * 0.7 + 3, wz * 0.7, sc.seed + 23, 3);
    if (dirt > 0.62) colour = ClampedMix(colour, {128, 104, 72}, (dirt - 0.62) * 5);
    // A path winding away from the viewer.
    const double path_x = 0.6 * std::sin(wz * 0.35 + sc.seed);
    if (std::fabs(wx - path_x) < 0.2) colour = ClampedMix(colour, {160, 140, 105}, 0.8);
    colour = ClampedMix(colour, {150, 165, 180}, std::min(0.6, 0.08 * depth));  // haze
  }
  // Trees and rocks standing on the ground, far ones first.
  for (const Thing& th : sc.things) {
    const double d = kDisparity * kCamera / th.depth;
    const double sx = x + eye * d / 2;
    const double cx = th.world_x / th.depth;
    const double base = kHorizon + kCamera / th.depth;
    const double scale = kCamera / th.depth;                       // screen size of one world unit
    const double dx = (sx - cx) / scale, dy = (base - y) / scale;  // world units, dy up
    if (th.tree) {
      const double trunk_h = 0.35 * th.size, crown_r = 0.3 * th.size;
      if (std::fabs(dx) < 0.05 * th.size && dy >= 0 && dy < trunk_h + crown_r) {
        colour =
            ClampedMix({70, 50, 35}, {100, 75, 50}, Fractal(dx * 40, dy * 40, sc.seed + 31, 2));
      }
      const double ex = dx / crown_r, ey = (dy - trunk_h - crown_r) / (1.4 * crown_r);
      if (ex * ex + ey * ey < 1.0) {
        const double leaf = Fractal(dx * 25, dy * 25, sc.seed + 33, 3);
        colour = ClampedMix({28, 70, 32}, {78, 128, 50}, leaf * (0.7 - 0.3 * ey));
      }
    } else {
      const double ex = dx / th.size, ey = dy / (0.6 * th.size);
      if (ey >= 0 && ex * ex + ey * ey < 1.0) {
        const double grain = Fractal(dx * 30, dy * 30, sc.seed + 41, 3);
        colour = ClampedMix({105, 100, 95}, {165, 160, 150}, grain * (0.6 + 0.4 * ey));
      }
    }
  }
  return colour;
}

void RenderRows(const Scene& sc, uint32_t width, uint32_t height, uint32_t first_pair,
                uint32_t end_pair, uint8_t* frame) {
  const uint32_t eye_width = width / 2;
  const double inv_h = 1.0 / height;
  uint8_t* chroma = frame + static_cast<size_t>(width) * height;
  std::vector<Rgb> rows[2] = {std::vector<Rgb>(width), std::vector<Rgb>(width)};
  for (uint32_t pair = first_pair; pair < end_pair; ++pair) {
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t y = 2 * pair + k;
      if (y >= height) break;
      for (uint32_t col = 0; col < width; ++col) {
        const uint32_t c = std::min(col, 2 * eye_width - 1);
        const int eye = c < eye_width ? -1 : 1;
        const uint32_t ex = c < eye_width ? c : c - eye_width;
        const double x = (ex + 0.5 - eye_width / 2.0) * inv_h;
        const Rgb p = Shade(sc, x, (y + 0.5) * inv_h, eye);
        rows[k][col] = p;
        frame[static_cast<size_t>(y) * width + col] = ClampToByte(scene::LumaOf(p));
      }
    }
    if (2 * pair + 1 >= height) continue;  // an odd height's last row has no chroma row
    uint8_t* out = chroma + static_cast<size_t>(pair) * width;
    for (uint32_t col = 0; col + 1 < width; col += 2) {
      Rgb m{0, 0, 0};
      for (int k = 0; k < 2; ++k) {
        for (int dx = 0; dx < 2; ++dx) {
          m.r += rows[k][col + dx].r / 4;
          m.g += rows[k][col + dx].g / 4;
          m.b += rows[k][col + dx].b / 4;
        }
      }
      out[col] = ClampToByte(scene::CrOf(m));      // V
      out[col + 1] = ClampToByte(scene::CbOf(m));  // U
    }
    if (width % 2 != 0) out[width - 1] = out[width - 3];
  }
}

}  // namespace

size_t StereoFrameSize(uint32_t width, uint32_t height) {
  return static_cast<size_t>(width) * height + static_cast<size_t>(width) * (height / 2);
}

bool MakeStereoFrameNV21(uint32_t width, uint32_t height, int seed, std::vector<uint8_t>* frame,
                         unsigned threads) {
  frame->clear();
  if (width < 2 || height < 1) return false;
  if (static_cast<uint64_t>(width) * height > std::numeric_limits<size_t>::max() / 2) return false;
  frame->assign(StereoFrameSize(width, height), 128);
  const Scene scene = MakeScene(seed, static_cast<double>(width / 2) / height);
  const uint32_t pairs = (height + 1) / 2;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min<unsigned>(threads, std::max<uint32_t>(1, pairs / 8));
  std::vector<std::thread> workers;
  const uint32_t per = (pairs + threads - 1) / threads;
  for (unsigned t = 0; t < threads; ++t) {
    const uint32_t begin = t * per, end = std::min(pairs, begin + per);
    if (begin >= end) break;
    workers.emplace_back(RenderRows, std::cref(scene), width, height, begin, end, frame->data());
  }
  for (auto& w : workers) w.join();
  return true;
}

}  // namespace imageio
