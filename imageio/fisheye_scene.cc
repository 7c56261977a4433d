// Lens frames and equirectangular eyes of one scene on the sphere (see
// fisheye_scene.h).
#include "imageio/fisheye_scene.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "imageio/image.h"
#include "imageio/noise.h"

namespace imageio {
namespace {

// Draws a synthetic scene, defined as a colour for each direction on the sphere, into NV21 images:
// either one side-by-side frame as two lenses would see it, or two separate half-sphere
// equirectangular eyes. Both renderers turn sub-pixel positions into unit rays, ask a SceneSampler
// for their colour, and let StorePair average the sums into bytes. ForEachPair shares the work out
// by pairs of rows, since one chroma row serves two luma rows and workers then write separate
// bytes. DewarpMappingText puts the same lens parameters into text, and Nv21Error gathers squared
// differences between two such images for a PSNR.
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

using scene::Hash;
using scene::Rgb;

struct Ycc {
  double y, cb, cr;
};

Ycc ToYcc(const Rgb& c) { return {scene::LumaOf(c), scene::CbOf(c), scene::CrOf(c)}; }

double Fractal(double x, double y, int seed, int octaves) {
  return scene::Fractal(x, y, seed, octaves, 2.07, 17);
}

double Clamp01(double t) { return std::clamp(t, 0.0, 1.0); }
// The weight is clamped here so that callers can pass raw expressions: (cloud - 0.5) * 3.0, for
// one, passes 1 once cloud exceeds about 0.83.
Rgb ClampedMix(const Rgb& a, const Rgb& b, double t) { return scene::Mix(a, b, Clamp01(t)); }
double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// ---------------------------------------------------------------------------
// The test card: luma and chroma detail at many scales, in eye pixels of the
// eye the scene is made for (`pixel` radians each), as functions of the
// direction, so that nothing is singular at the poles.

struct Grating {
  double n[3];    // direction across the stripes (unit)
  double period;  // eye pixels
};

// Expects a unit direction. Nothing is clamped to the byte range here; StorePair does that after
// averaging.
Ycc TestCard(const double d[3], double pixel) {
  const double x = d[0], y = d[1], z = d[2];
  const auto wave = [&](const Grating& g) {
    // Near the plane at right angles to n, the dot product changes by about one `pixel` per eye
    // pixel, so a period of 5 repeats every 5 eye pixels there. Towards the ends of n it changes
    // more slowly and the stripes widen.
    return std::sin(2 * kPi * Dot(g.n, d) / (g.period * pixel));
  };
  // Where each pattern shows: soft zones over the sphere.
  const double right = Clamp01((x - 0.15) / 0.3), left = Clamp01((-x - 0.15) / 0.3);
  // y points down, so the top zone grows with -y: it starts at y = -0.2 and is full at y = -0.5.
  // Top and bottom never overlap, so `middle` is one minus whichever of them is present.
  const double top = Clamp01((-y - 0.2) / 0.3), bottom = Clamp01((y - 0.2) / 0.3);
  const double middle = (1 - top) * (1 - bottom);

  double luma = 118 + 45 * x - 35 * y + 15 * z;
  luma += 42 * right * middle * wave({{0.6, 0.8, 0.0}, 5.0});
  luma += 42 * left * middle * wave({{0.96, 0.0, 0.28}, 9.0});
  luma += 30 * top * wave({{0.0, 0.6, 0.8}, 3.5});
  // Checks of 12 pixels with soft edges.
  const double c =
      std::sin(2 * kPi * x / (12 * pixel)) * std::sin(2 * kPi * (y + z) / (12 * pixel));
  // Tripling and clipping turns the product of sines into flat squares with short ramps: c = 0.2
  // adds 22.8 at full `bottom`, while anything from c = 1/3 up adds the full 38.
  luma += 38 * bottom * std::clamp(3 * c, -1.0, 1.0);
  luma += 18 * wave({{0.31, -0.52, 0.79}, 24.0});
  // Fills the band around x = 0 that the left and right gratings leave empty.
  luma += 12 * (1 - right) * (1 - left) * middle * wave({{0.8, -0.6, 0.0}, 7.0});

  // The chroma gratings have periods of 10 eye pixels or more because chroma is stored at half
  // resolution: 10 pixels are only 5 chroma samples.
  double cb = 128 + 45 * x - 20 * z + 30 * (1 - top) * wave({{0.0, 1.0, 0.0}, 14.0});
  double cr = 128 + 40 * y + 25 * z - 20 + 30 * (1 - bottom) * wave({{0.95, 0.0, 0.31}, 10.0});
  cb += 20 * top * wave({{0.7, 0.0, -0.71}, 18.0});
  return {luma, cb, cr};
}

// ---------------------------------------------------------------------------
// The stereo landscape. World units: the camera stands 1 above the ground
// (y is down, so the ground is the plane y = 1), its eyes kBaseline apart
// on the x axis.

constexpr double kBaseline = 0.05;

struct Rock {
  double c[3], r;
};
struct Tree {
  double x, z;      // trunk axis
  double trunk_r;   // trunk radius
  double top;       // y of the trunk's top (the ground is y = 1)
  double crown[3];  // crown centre
  double crown_r;
};

struct Landscape {
  int seed;
  Rock rocks[8];
  Tree trees[9];
};

// Each property uses its own second argument to Hash, so that distance, angle and size of one
// object do not move together. Changing one of those numbers changes the scene for every image
// made from it.
Landscape MakeLandscape(int seed) {
  Landscape s{};
  s.seed = seed;
  for (int i = 0; i < 8; ++i) {
    // With Hash values of 0.5, a rock of radius 0.3 lies 5.1 away, straight ahead along z.
    const double dist = 1.6 + 7.0 * Hash(i, 11, seed);
    const double az = (Hash(i, 13, seed) - 0.5) * 170 * kDegree;
    const double r = 0.15 + 0.3 * Hash(i, 17, seed);
    // The centre lies 0.3 r below the ground plane, so the rock looks half buried: for r = 0.3 it
    // is at y = 1.09 and the rock's top at y = 0.79.
    s.rocks[i] = {{dist * std::sin(az), 1.0 + 0.3 * r, dist * std::cos(az)}, r};
  }
  for (int i = 0; i < 9; ++i) {
    const double dist = 3.0 + 14.0 * Hash(i, 19, seed);
    const double az = (Hash(i, 23, seed) - 0.5) * 160 * kDegree;
    Tree& t = s.trees[i];
    t.x = dist * std::sin(az);
    t.z = dist * std::cos(az);
    const double height = 1.5 + 2.0 * Hash(i, 29, seed);
    t.trunk_r = 0.06 + 0.05 * Hash(i, 31, seed);
    // Subtracted because y points down: a height of 2.5 puts the top at y = -1.5, above the camera
    // at y = 0.
    t.top = 1.0 - height;
    t.crown_r = 0.5 + 0.5 * Hash(i, 37, seed);
    t.crown[0] = t.x;
    // The centre is raised by less than the crown's radius, so the crown always encloses the
    // trunk's end. With top = -1.5 and crown_r = 0.75 it is at -1.8 and the crown reaches down to
    // -1.05.
    t.crown[1] = t.top - 0.4 * t.crown_r;
    t.crown[2] = t.z;
  }
  return s;
}

// The nearest t > 0 where o + t d meets the sphere, or -1.
double HitSphere(const double o[3], const double d[3], const double c[3], double r) {
  const double oc[3] = {o[0] - c[0], o[1] - c[1], o[2] - c[2]};
  // The quadratic is t^2 + 2bt + cc = 0, with the leading coefficient dropped because d has unit
  // length; a direction of another length would give wrong hits.
  const double b = Dot(oc, d), cc = Dot(oc, oc) - r * r;
  const double disc = b * b - cc;
  if (disc < 0) return -1;
  const double t = -b - std::sqrt(disc);
  // Only the entry point is considered, so a ray that starts inside the sphere yields -1. The
  // small threshold keeps a start on the surface from hitting itself.
  return t > 1e-9 ? t : -1;
}

// Intersects an upright cylinder by solving in x and z only, then checks the height of the hit.
// The horizontal part of d is not of unit length, so the coefficient `a` has to stay in the
// formula.
double HitTrunk(const double o[3], const double d[3], const Tree& tree) {
  const double ox = o[0] - tree.x, oz = o[2] - tree.z;
  const double a = d[0] * d[0] + d[2] * d[2];
  // A ray that is practically vertical never crosses the side wall, and dividing by `a` would blow
  // up.
  if (a < 1e-18) return -1;
  const double b = ox * d[0] + oz * d[2], c = ox * ox + oz * oz - tree.trunk_r * tree.trunk_r;
  const double disc = b * b - a * c;
  if (disc < 0) return -1;
  const double t = (-b - std::sqrt(disc)) / a;
  if (t <= 1e-9) return -1;
  const double y = o[1] + t * d[1];
  // Smaller y is higher, so the hit must lie between tree.top and the ground at 1.0. The cylinder
  // has no end caps; the crown covers its upper end.
  return y >= tree.top && y <= 1.0 ? t : -1;
}

const double kSun[3] = {0.45, -0.62, 0.64};  // towards the sun (unit)

// Layers are painted from far to near, gradient first and hills last, so that the hills cover
// whatever lies behind them. The hills depend on the direction alone and therefore show no
// disparity between the eyes.
Rgb Sky(const Landscape& s, const double o[3], const double d[3]) {
  // Elevation above the horizon in radians, negated because y points down. The clamp keeps a
  // component rounded to just beyond 1 from turning asin into NaN.
  const double el = std::asin(std::clamp(-d[1], -1.0, 1.0));
  Rgb sky = ClampedMix({185, 205, 232}, {52, 100, 182}, el / (0.5 * kPi));
  // Clouds on a layer 40 up (far enough to show hardly any disparity).
  if (d[1] < -0.02) {
    // The condition above bounds the distance: d[1] = -0.5 meets the layer at t = 80, and t stays
    // below 2000 even at the cut-off, where a level ray would never arrive.
    const double t = (-40.0 - o[1]) / d[1];
    const double px = o[0] + t * d[0], pz = o[2] + t * d[2];
    const double cloud = Fractal(px * 0.03 + 40, pz * 0.03, s.seed + 101, 5);
    if (cloud > 0.5) sky = ClampedMix(sky, {248, 248, 252}, (cloud - 0.5) * 3.0);
  }
  const double cos_sun = Dot(d, kSun);
  if (cos_sun > 0.9985) sky = ClampedMix(sky, {255, 244, 200}, (cos_sun - 0.9985) * 1500);
  // Hills far away along the horizon, at most 0.12 high.
  if (el >= 0.12) return sky;
  const double az = std::atan2(d[0], d[2]);
  // The fixed second coordinate makes the ridge a function of azimuth alone, so each direction has
  // a single skyline height to compare with el.
  const double ridge = 0.03 + 0.09 * Fractal(az * 2.5 + 10, 0.5, s.seed + 7, 5);
  if (el < ridge) {
    const double shade = Fractal(az * 30, el * 60, s.seed + 9, 3);
    Rgb hill = ClampedMix({92, 108, 128}, {128, 138, 152}, shade);
    // Haze is strongest at the foot of the hills: the weight is 0.5 at el = 0 and falls to 0.2 at
    // the ridge.
    sky = ClampedMix(hill, {172, 186, 206}, 0.5 - el / ridge * 0.3);
  }
  return sky;
}

// Colours come from the world position, so both eyes see the same texture at the same spot; `dist`
// only sets the haze.
Rgb Ground(const Landscape& s, double x, double z, double dist) {
  // Patches of grass, and its blades: detail that shows the disparity.
  const double grass = 0.5 * Fractal(x * 5.0, z * 5.0, s.seed + 21, 3) +
                       0.8 * (Fractal(x * 40.0, z * 40.0, s.seed + 25, 3) - 0.5);
  Rgb c = ClampedMix({50, 86, 34}, {132, 146, 70}, grass);
  const double dirt = Fractal(x * 0.7 + 3, z * 0.7, s.seed + 23, 3);
  if (dirt > 0.6) c = ClampedMix(c, {130, 104, 72}, (dirt - 0.6) * 5);
  // The path's centre winds with z, and the seed shifts its phase.
  const double path_x = 0.9 * std::sin(z * 0.3 + s.seed) - 0.4;
  const double off = std::fabs(x - path_x);
  // The path is 0.35 wide on either side and fades over the outer twelfth of a unit: 0.30 from the
  // centre the weight is 0.6.
  if (off < 0.35) c = ClampedMix(c, {165, 143, 108}, std::min(1.0, (0.35 - off) * 12));
  // The haze weight is 0.25 at distance 10 and stops growing at 24, so distant ground keeps some
  // of its own colour.
  return ClampedMix(c, {152, 166, 182}, std::min(0.6, 0.025 * dist));  // haze
}

// Tests every object and shades the nearest hit. The eyes differ only in the ray's origin, x =
// -0.025 for eye 0 and +0.025 for eye 1, and all the disparity comes from that.
Rgb ShadeLandscape(const Landscape& s, const double d[3], int eye) {
  const double o[3] = {(eye == 0 ? -0.5 : 0.5) * kBaseline, 0, 0};
  double best = 1e30;
  int kind = 0, index = 0;  // 0 sky, 1 ground, 2 rock, 3 trunk, 4 crown
  // Only rays that point down can meet the ground; the threshold also avoids dividing by zero. A
  // ray with d[1] = 0.5 meets it at t = 2.
  if (d[1] > 1e-9) {
    best = (1.0 - o[1]) / d[1];
    kind = 1;
  }
  for (int i = 0; i < 8; ++i) {
    const double t = HitSphere(o, d, s.rocks[i].c, s.rocks[i].r);
    if (t > 0 && t < best) best = t, kind = 2, index = i;
  }
  for (int i = 0; i < 9; ++i) {
    double t = HitTrunk(o, d, s.trees[i]);
    if (t > 0 && t < best) best = t, kind = 3, index = i;
    t = HitSphere(o, d, s.trees[i].crown, s.trees[i].crown_r);
    if (t > 0 && t < best) best = t, kind = 4, index = i;
  }
  // For a sky ray `best` is still 1e30 and this point means nothing, which is why the default case
  // passes on the origin and the direction instead.
  const double p[3] = {o[0] + best * d[0], o[1] + best * d[1], o[2] + best * d[2]};
  switch (kind) {
    case 1:
      return Ground(s, p[0], p[2], best);
    case 2: {
      const Rock& r = s.rocks[index];
      const double n[3] = {(p[0] - r.c[0]) / r.r, (p[1] - r.c[1]) / r.r, (p[2] - r.c[2]) / r.r};
      // Adding y and z folds three coordinates into the two that the noise takes, so the grain
      // also varies with depth.
      const double grain = Fractal(p[0] * 14, p[1] * 14 + p[2] * 14, s.seed + 41, 4);
      const double light = 0.45 + 0.55 * std::max(0.0, Dot(n, kSun));
      const Rgb c = ClampedMix({100, 96, 92}, {170, 164, 152}, grain);
      return {c.r * light, c.g * light, c.b * light};
    }
    case 3: {
      const Tree& t = s.trees[index];
      const double around = std::atan2(p[0] - t.x, p[2] - t.z);
      const double bark = Fractal(around * 3, p[1] * 25, s.seed + 31, 3);
      // The trunk is lit by the angle around its axis alone: brightest at about 0.97 radians, and
      // 0.6 on the side turned away.
      const double light = 0.6 + 0.4 * std::max(0.0, std::sin(around + 0.6));
      const Rgb c = ClampedMix({66, 48, 34}, {108, 80, 54}, bark);
      return {c.r * light, c.g * light, c.b * light};
    }
    case 4: {
      const Tree& t = s.trees[index];
      const double n[3] = {(p[0] - t.crown[0]) / t.crown_r, (p[1] - t.crown[1]) / t.crown_r,
                           (p[2] - t.crown[2]) / t.crown_r};
      const double leaf = Fractal(p[0] * 9 + 5, p[1] * 9 + p[2] * 9, s.seed + 33, 4);
      const double light = 0.5 + 0.5 * std::max(0.0, Dot(n, kSun));
      const Rgb c = ClampedMix({26, 66, 30}, {84, 134, 52}, leaf);
      return {c.r * light, c.g * light, c.b * light};
    }
    default:
      return Sky(s, o, d);
  }
}

// ---------------------------------------------------------------------------

struct SceneSampler {
  SphereScene scene;
  double pixel;  // radians per eye pixel
  Landscape landscape;

  // `d` must have unit length. The test card ignores `eye`, so both eyes get the same picture;
  // only the landscape has parallax.
  Ycc At(const double d[3], int eye) const {
    if (scene == SphereScene::kTestCard) return TestCard(d, pixel);
    return ToYcc(ShadeLandscape(landscape, d, eye));
  }
};

// R = Rz(roll) Rx(pitch) Ry(yaw), rows.
void LensRotation(const Lens& lens, double r[3][3]) {
  // The matrix takes directions from the eye's frame to the lens's; RayAt applies its transpose to
  // go back. A yaw of 90 degrees with no pitch or roll thus turns the lens axis (0, 0, 1) to (-1,
  // 0, 0) in the eye's frame.
  const double cy = std::cos(lens.yaw * kDegree), sy = std::sin(lens.yaw * kDegree);
  const double cp = std::cos(lens.pitch * kDegree), sp = std::sin(lens.pitch * kDegree);
  const double cr = std::cos(lens.roll * kDegree), sr = std::sin(lens.roll * kDegree);
  const double ry[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
  const double rx[3][3] = {{1, 0, 0}, {0, cp, -sp}, {0, sp, cp}};
  const double rz[3][3] = {{cr, -sr, 0}, {sr, cr, 0}, {0, 0, 1}};
  double xy[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      xy[i][j] = rx[i][0] * ry[0][j] + rx[i][1] * ry[1][j] + rx[i][2] * ry[2][j];
    }
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r[i][j] = rz[i][0] * xy[0][j] + rz[i][1] * xy[1][j] + rz[i][2] * xy[2][j];
    }
  }
}

// Solves g(t) = t (1 + c1 t^2 + c2 t^4 + c3 t^6 + c4 t^8) = target for t >= 0
// by Newton's method from t = target; false when it does not converge on
// the rising branch.
bool SolveDistortion(const double c[4], double target, double* t_out) {
  // With all coefficients zero the first step is 0 and the target itself is returned. With c1 =
  // 0.1 alone and target 1, the first step is 0.1 / 1.3 and t moves to about 0.923.
  double t = target;
  for (int i = 0; i < 50; ++i) {
    const double t2 = t * t;
    const double g = t * (1 + t2 * (c[0] + t2 * (c[1] + t2 * (c[2] + t2 * c[3])))) - target;
    const double dg = 1 + t2 * (3 * c[0] + t2 * (5 * c[1] + t2 * (7 * c[2] + t2 * 9 * c[3])));
    // Past the turning point of the polynomial several angles would share one radius, so the
    // solver gives up there. Written as a negation, the test also catches NaN.
    if (!(dg > 0)) return false;
    const double step = g / dg;
    t -= step;
    if (t < 0) t = 0;
    // The tolerance is absolute up to t = 1 and relative above it, where doubles are spaced too
    // widely for a fixed 1e-14.
    if (std::fabs(step) < 1e-14 * std::max(1.0, t)) {
      *t_out = t;
      return std::isfinite(t);
    }
  }
  return false;
}

// Per pixel-row-pair renderer on worker threads: `render(pair)` for every
// pair in [0, pairs), handed out in small chunks.
template <typename F>
void ForEachPair(uint32_t pairs, unsigned threads, const F& render) {
  // Zero asks for one thread per hardware thread; the standard lets that query return 0 when the
  // number is unknown, hence the lower bound of 1.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::max(1u, std::min<unsigned>(threads, pairs));
  std::atomic<uint32_t> next{0};
  const auto work = [&] {
    for (;;) {
      // The atomic add gives each block of four pairs to exactly one worker, so `render` needs no
      // lock as long as it writes only its own pair's bytes.
      const uint32_t begin = next.fetch_add(4);
      if (begin >= pairs) return;
      for (uint32_t p = begin; p < std::min(pairs, begin + 4); ++p) render(p);
    }
  };
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
  // The calling thread works too, which is why only threads - 1 are started. The joins must come
  // before the return, as the workers refer to locals of this call.
  work();
  for (auto& w : workers) w.join();
}

// Writes one row pair of an NV21 image of `width` columns from the sums of
// its pixels' samples (`sums`: 2 rows x width x {y, cb, cr}).
void StorePair(const std::vector<Ycc>& sums, uint32_t width, uint32_t height, uint32_t pair,
               int samples, uint8_t* image) {
  const double per_pixel = 1.0 / (samples * samples);
  for (uint32_t k = 0; k < 2; ++k) {
    uint8_t* row = image + static_cast<size_t>(2 * pair + k) * width;
    for (uint32_t c = 0; c < width; ++c) row[c] = ClampToByte(sums[k * width + c].y * per_pixel);
  }
  // Chroma follows the whole luma plane, with one row of `width` bytes per pair. For a 4 x 4
  // image, pair 1 fills luma bytes 8 to 15 and chroma bytes 20 to 23.
  uint8_t* chroma = image + static_cast<size_t>(width) * height + static_cast<size_t>(pair) * width;
  for (uint32_t c = 0; c + 1 < width; c += 2) {
    double cb = 0, cr = 0;
    for (uint32_t k = 0; k < 2; ++k) {
      for (uint32_t dx = 0; dx < 2; ++dx) {
        cb += sums[k * width + c + dx].cb;
        cr += sums[k * width + c + dx].cr;
      }
    }
    // NV21 stores Cr before Cb. The sum covers four pixels of samples * samples rays each, hence
    // the further division by 4.
    chroma[c] = ClampToByte(cr * per_pixel / 4);
    chroma[c + 1] = ClampToByte(cb * per_pixel / 4);
  }
}

// Even sizes are needed for the 2 x 2 chroma blocks and the split into row pairs. The product is
// taken in 64 bits so that it cannot wrap before it is compared with the limit.
bool SizeOk(uint32_t width, uint32_t height, int samples) {
  return width >= 2 && height >= 2 && width % 2 == 0 && height % 2 == 0 && samples >= 1 &&
         samples <= 16 && uint64_t{width} * height <= (uint64_t{1} << 30);
}

SceneSampler MakeSampler(SphereScene scene, uint32_t height) {
  // An eye spans 180 degrees over its height, so a row is pi / height radians. Two renders
  // therefore show the same test card only when their heights are equal.
  return {scene, kPi / height, MakeLandscape(0)};
}

// The shortest decimal form that reads back as `v`.
void AppendNumber(std::string* out, double v) {
  char buf[40];
  // Seventeen significant digits identify any finite double, so the loop needs to go no further;
  // 0.1 is already done at six.
  for (int digits = 6; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  *out += buf;
}

const char* ModelName(LensModel m) {
  switch (m) {
    case LensModel::kKannalaBrandt:
      return "kannala-brandt";
    case LensModel::kRectilinear:
      return "rectilinear";
    default:
      return "equidistant";
  }
}

}  // namespace

// The image circle touches the shorter side, and fx is in pixels per radian. A fov of 180 on a
// 1000 x 1000 eye gives radius 500, fx of about 318.3 and a centre of 499.5, as pixel centres have
// whole coordinates. `fov` is in degrees and must not be 0.
Lens CentredFisheye(double fov, uint32_t eye_width, uint32_t height) {
  Lens lens;
  lens.radius = std::min(eye_width, height) / 2.0;
  lens.fx = lens.fy = lens.radius / (fov / 2 * kDegree);
  lens.cx = (eye_width - 1) / 2.0;
  lens.cy = (height - 1) / 2.0;
  lens.fov = fov;
  return lens;
}

namespace {

// A lens with its rotation worked out.
struct PreparedLens {
  Lens lens;
  double r[3][3];
  // The rotation is worked out once per lens, since RayAt runs for every sample.
  explicit PreparedLens(const Lens& l) : lens(l) { LensRotation(l, r); }
};

// The ray in the eye's frame that the lens images at point (x, y) of the
// eye's half; false where the lens sees nothing there (outside fov or
// radius, beyond the distortion's range).
bool RayAt(const PreparedLens& prepared, double x, double y, double ray[3]) {
  const Lens& lens = prepared.lens;
  const double fy = lens.fy > 0 ? lens.fy : lens.fx;
  // A radius of 0 or less means no limit, as does a fov of 0 or less further down.
  if (lens.radius > 0 && std::hypot(x - lens.cx, y - lens.cy) > lens.radius) return false;
  const double a = (x - lens.cx) / lens.fx, b = (y - lens.cy) / fy;
  double q[3];
  double theta;
  if (lens.model == LensModel::kRectilinear) {
    const double rd = std::hypot(a, b);
    const double c[4] = {lens.k[0], lens.k[1], 0, 0};
    double ru = 0;
    if (!SolveDistortion(c, rd, &ru)) return false;
    // On the optical axis both radii are 0 and their ratio is undefined, so the scale is set to 1.
    const double scale = rd > 0 ? ru / rd : 1.0;
    q[0] = a * scale;
    q[1] = b * scale;
    q[2] = 1;
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + 1);
    for (double& v : q) v /= n;
    // Angle from the lens axis, kept for the fov test that all the models share.
    theta = std::atan(ru);
  } else {
    const double theta_d = std::hypot(a, b);
    theta = theta_d;
    if (lens.model == LensModel::kKannalaBrandt && !SolveDistortion(lens.k, theta_d, &theta)) {
      return false;
    }
    // Beyond pi the sine and cosine would come round to directions already covered on the other
    // side of the axis.
    if (theta > kPi) return false;
    const double phi = std::atan2(b, a);
    q[0] = std::sin(theta) * std::cos(phi);
    q[1] = std::sin(theta) * std::sin(phi);
    q[2] = std::cos(theta);
  }
  if (lens.fov > 0 && theta > lens.fov / 2 * kDegree) return false;
  // The eye's ray: R^T q.
  const auto& r = prepared.r;
  for (int i = 0; i < 3; ++i) ray[i] = r[0][i] * q[0] + r[1][i] * q[1] + r[2][i] * q[2];
  return true;
}

}  // namespace

bool RenderLensFrame(SphereScene scene, const LensPair& lenses, uint32_t width, uint32_t height,
                     int samples, std::vector<uint8_t>* frame, unsigned threads) {
  frame->clear();
  if (!SizeOk(width, height, samples)) return false;
  frame->assign(static_cast<size_t>(width) * height * 3 / 2, 128);
  const SceneSampler sampler = MakeSampler(scene, height);
  const uint32_t eye_width = width / 2;
  const PreparedLens prepared[2] = {PreparedLens(lenses.left), PreparedLens(lenses.right)};
  uint8_t* out = frame->data();
  ForEachPair(height / 2, threads, [&](uint32_t pair) {
    // Belongs to this call alone, so workers never share sums.
    std::vector<Ycc> sums(2 * static_cast<size_t>(width));
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t row = 2 * pair + k;
      for (uint32_t col = 0; col < width; ++col) {
        const int eye = col < eye_width ? 0 : 1;
        const PreparedLens& lens = prepared[eye];
        // Coordinates start again at 0 in the right half, so each lens's cx counts from the edge
        // of its own half.
        const double x0 = col - (eye == 0 ? 0 : eye_width);
        Ycc sum{0, 0, 0};
        for (int j = 0; j < samples; ++j) {
          // Samples are spread evenly around the pixel centre at the whole number: with samples =
          // 2 they fall at row - 0.25 and row + 0.25.
          const double y = row + (j + 0.5) / samples - 0.5;
          for (int i = 0; i < samples; ++i) {
            const double x = x0 + (i + 0.5) / samples - 0.5;
            double d[3];
            if (RayAt(lens, x, y, d)) {
              const Ycc c = sampler.At(d, eye);
              sum.y += c.y;
              sum.cb += c.cb;
              sum.cr += c.cr;
            } else {
              // A miss adds no luma and neutral chroma, giving black; pixels on the rim of the
              // image circle fade towards it in proportion to their missed samples.
              sum.cb += 128;
              sum.cr += 128;
            }
          }
        }
        sums[k * width + col] = sum;
      }
    }
    StorePair(sums, width, height, pair, samples, out);
  });
  return true;
}

bool RenderEquirectEyes(SphereScene scene, uint32_t width, uint32_t height, int samples,
                        std::vector<uint8_t>* left, std::vector<uint8_t>* right, unsigned threads) {
  left->clear();
  right->clear();
  if (!SizeOk(width, height, samples)) return false;
  const uint32_t eye_width = width / 2;
  const size_t eye_size = static_cast<size_t>(eye_width) * height * 3 / 2;
  left->assign(eye_size, 128);
  right->assign(eye_size, 128);
  const SceneSampler sampler = MakeSampler(scene, height);
  uint8_t* eyes[2] = {left->data(), right->data()};
  // Both eyes' rows in one pass: pairs [0, h/2) left, [h/2, h) right.
  ForEachPair(height, threads, [&](uint32_t job) {
    const int eye = job < height / 2 ? 0 : 1;
    // For height 4, jobs 0 and 1 are the left eye's pairs and jobs 2 and 3 become pairs 0 and 1 of
    // the right eye.
    const uint32_t pair = job - (eye == 0 ? 0 : height / 2);
    std::vector<Ycc> sums(2 * static_cast<size_t>(eye_width));
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t row = 2 * pair + k;
      for (uint32_t u = 0; u < eye_width; ++u) {
        Ycc sum{0, 0, 0};
        for (int j = 0; j < samples; ++j) {
          // Latitude runs from +90 degrees at the upper edge to -90 at the lower; here whole
          // numbers are pixel edges, not centres. Row 0 of 4 with one sample lies at 67.5 degrees.
          const double lat = (0.5 - (row + (j + 0.5) / samples) / height) * kPi;
          const double cl = std::cos(lat), sl = std::sin(lat);
          for (int i = 0; i < samples; ++i) {
            // An eye's width spans 180 degrees, so only the half sphere in front (z >= 0) is
            // drawn.
            const double lon = ((u + (i + 0.5) / samples) / eye_width - 0.5) * kPi;
            const double d[3] = {cl * std::sin(lon), -sl, cl * std::cos(lon)};
            const Ycc c = sampler.At(d, eye);
            sum.y += c.y;
            sum.cb += c.cb;
            sum.cr += c.cr;
          }
        }
        sums[k * eye_width + u] = sum;
      }
    }
    StorePair(sums, eye_width, height, pair, samples, eyes[eye]);
  });
  return true;
}

std::string DewarpMappingText(const LensPair& lenses, uint32_t frame_width, uint32_t frame_height,
                              const std::string& interpolation, int threads) {
  std::string out = "NELU-DEWRAP 2\n";
  // One non-zero size is enough to write both lines.
  if (frame_width != 0 || frame_height != 0) {
    out += "frame_width=" + std::to_string(frame_width) + "\n";
    out += "frame_height=" + std::to_string(frame_height) + "\n";
  }
  // A negative count leaves the line out, whereas 0 is written.
  if (threads >= 0) out += "threads=" + std::to_string(threads) + "\n";
  if (!interpolation.empty()) out += "interpolation=" + interpolation + "\n";
  const std::pair<const char*, const Lens*> eyes[] = {{"left", &lenses.left},
                                                      {"right", &lenses.right}};
  for (const auto& [name, lens] : eyes) {
    const std::string key = std::string(name) + ".";
    const auto line = [&](const char* k, double v) {
      out += key + k + "=";
      AppendNumber(&out, v);
      out += "\n";
    };
    out += key + "model=" + ModelName(lens->model) + "\n";
    line("fx", lens->fx);
    // Left out when it adds nothing, in line with RayAt, which uses fx when fy is not positive.
    if (lens->fy > 0 && lens->fy != lens->fx) line("fy", lens->fy);
    line("cx", lens->cx);
    line("cy", lens->cy);
    // Kannala-Brandt lenses write all four coefficients even when they are zero, rectilinear ones
    // write two and only if either is set, and equidistant ones write none.
    const int ks = lens->model == LensModel::kKannalaBrandt ? 4
                   : lens->model == LensModel::kRectilinear && (lens->k[0] != 0 || lens->k[1] != 0)
                       ? 2
                       : 0;
    if (ks > 0) {
      out += key + "k=";
      for (int i = 0; i < ks; ++i) {
        if (i > 0) out += " ";
        AppendNumber(&out, lens->k[i]);
      }
      out += "\n";
    }
    if (lens->fov > 0) line("fov", lens->fov);
    if (lens->radius > 0) line("radius", lens->radius);
    if (lens->yaw != 0) line("yaw", lens->yaw);
    if (lens->pitch != 0) line("pitch", lens->pitch);
    if (lens->roll != 0) line("roll", lens->roll);
  }
  return out;
}

// Adds to the running sums, so several images can be pooled into one figure. Both images must hold
// full NV21 data of this size, and a mask that is not empty needs one byte per luma pixel.
void Nv21Error::Add(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t width,
                    uint32_t height, const std::vector<uint8_t>& mask) {
  const size_t w = width;
  for (size_t r = 0; r < height; ++r) {
    for (size_t c = 0; c < w; ++c) {
      if (!mask.empty() && mask[r * w + c] == 0) continue;
      const double e = static_cast<double>(a[r * w + c]) - b[r * w + c];
      luma_sum += e * e;
      luma_count += 1;
      // Each chroma pair is counted once, at the top left pixel of its 2 x 2 block, so that
      // pixel's mask value decides for the block. In a 4 x 4 image, r = 2 and c = 2 lead to bytes
      // 22 and 23.
      if (r % 2 == 0 && c % 2 == 0 && r + 1 < height && c + 1 < w) {
        const size_t i = w * height + (r / 2) * w + c;
        for (size_t k = 0; k < 2; ++k) {
          const double ec = static_cast<double>(a[i + k]) - b[i + k];
          chroma_sum += ec * ec;
          chroma_count += 1;
        }
      }
    }
  }
}

namespace {
double Psnr(double sum, double count) {
  // Identical images would divide by zero, so they score a fixed 99, as does a comparison in which
  // nothing was counted. A mean squared error of 1 gives about 48.1.
  if (count == 0 || sum == 0) return 99.0;
  return 10 * std::log10(255.0 * 255.0 * count / sum);
}
}  // namespace

double Nv21Error::LumaPsnr() const { return Psnr(luma_sum, luma_count); }
double Nv21Error::ChromaPsnr() const { return Psnr(chroma_sum, chroma_count); }

}  // namespace imageio
