// The per-pixel dewarp (see dewarp_reference.h).
#include "support/dewarp_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace nelu_test {
namespace {

// Computes each byte of a dewarped eye on its own: an output position becomes a ray, the lens
// rotation and model turn the ray into a point in the eye's half of the frame, and a bilinear or
// bicubic filter reads the frame there. DewarpSourcePoint holds the geometry, the two Sample
// overloads do the addressing and the filtering, and DewarpEye loops over luma, then chroma.
// DewarpReferenceSample takes the same path for one byte, so it agrees with the full eyes.
// DewarpMappingText separately writes the lens values as key=value text. No state survives a call.
constexpr double kPi = 3.14159265358979323846;

double Radians(double degrees) { return degrees * kPi / 180.0; }

struct Matrix {
  double m[3][3];
};

Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    }
  }
  return r;
}

// R = Rz(roll) Rx(pitch) Ry(yaw).
Matrix Rotation(const LensParams& lens) {
  const double cy = std::cos(Radians(lens.yaw)), sy = std::sin(Radians(lens.yaw));
  const double cp = std::cos(Radians(lens.pitch)), sp = std::sin(Radians(lens.pitch));
  const double cr = std::cos(Radians(lens.roll)), sr = std::sin(Radians(lens.roll));
  const Matrix ry{{{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}}};
  const Matrix rx{{{1, 0, 0}, {0, cp, -sp}, {0, sp, cp}}};
  const Matrix rz{{{cr, -sr, 0}, {sr, cr, 0}, {0, 0, 1}}};
  // Applied to a column vector, so yaw acts first and roll last; the products do not commute.
  return Multiply(rz, Multiply(rx, ry));
}

uint8_t Clamp255(double v) {
  // Halves round up (2.5 gives 3). Clamping must come before the cast, because bicubic sums can
  // leave 0..255.
  const double r = std::floor(v + 0.5);
  return static_cast<uint8_t>(std::min(255.0, std::max(0.0, r)));
}

// Samples of one channel: cols x rows, sample (c, r) at
// base[r * pitch + c * step].
struct Plane {
  const uint8_t* base;
  int cols;
  int rows;
  size_t pitch;
  int step;
  // Clamping each tap here repeats the edge, so callers may pass positions outside the plane. cols
  // and rows must be at least 1.
  double At(int c, int r) const {
    c = std::min(cols - 1, std::max(0, c));
    r = std::min(rows - 1, std::max(0, r));
    return base[static_cast<size_t>(r) * pitch + static_cast<size_t>(c) * step];
  }
};

// Weight of a tap at distance t. It is 1 at 0 and 0 at the other integers; halfway between samples
// the four taps weigh -0.0625, 0.5625, 0.5625 and -0.0625, which sum to 1.
double Cubic(double t) {
  const double a = -0.5;
  t = std::fabs(t);
  if (t <= 1) return ((a + 2) * t - (a + 3)) * t * t + 1;
  if (t < 2) return ((a * t - 5 * a) * t + 8 * a) * t - 4 * a;
  return 0;
}

uint8_t Sample(const Plane& p, double x, double y, Interpolation interpolation) {
  // floor, not truncation, keeps the fractions in [0, 1) for negative positions: x = -0.25 gives
  // x0 = -1 and tx = 0.75.
  const double fx = std::floor(x), fy = std::floor(y);
  const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
  const double tx = x - fx, ty = y - fy;
  if (interpolation == Interpolation::kBilinear) {
    const double top = p.At(x0, y0) * (1 - tx) + p.At(x0 + 1, y0) * tx;
    const double bottom = p.At(x0, y0 + 1) * (1 - tx) + p.At(x0 + 1, y0 + 1) * tx;
    return Clamp255(top * (1 - ty) + bottom * ty);
  }
  double sum = 0;
  for (int j = -1; j <= 2; ++j) {
    double row = 0;
    for (int i = -1; i <= 2; ++i) row += p.At(x0 + i, y0 + j) * Cubic(i - tx);
    sum += row * Cubic(j - ty);
  }
  return Clamp255(sum);
}

uint8_t Sample(const uint8_t* frame, int width, int height, int origin, const LensParams& lens,
               Interpolation interpolation, int plane, int u, int v) {
  const int ew = width / 2;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  double x = 0, y = 0;
  if (plane == 0) {
    if (!DewarpSourcePoint(lens, ew, height, u, v, &x, &y)) return 0;
    return Sample(Plane{frame + origin, ew, height, w, 1}, x, y, interpolation);
  }
  // Pair u covers luma columns 2u and 2u + 1, so pair 3 is looked up at 6.5, the middle of columns
  // 6 and 7.
  if (!DewarpSourcePoint(lens, ew, height, 2 * u + 0.5, 2 * v + 0.5, &x, &y)) return 128;
  // The complete pairs that lie in the half: first_pair .. first_pair + ew / 2 - 1.
  // Frame chroma pair i is centred on luma column 2i + 0.5, row j on 2j + 0.5.
  const int first_pair = (origin + 1) / 2;
  // Rounding up skips a pair that straddles the halves: with width 10 the right half starts at
  // column 5, and its first complete pair is 3 (columns 6 and 7).
  const uint8_t* chroma = frame + w * h + 2 * first_pair + (plane == 1 ? 0 : 1);
  // Inverts the 2i + 0.5 centring. With origin 5, x = 1.5 is frame column 6.5, hence pair 3, hence
  // 0 relative to first_pair.
  const double xc = (x + origin - 0.5) / 2 - first_pair;
  const double yc = (y - 0.5) / 2;
  return Sample(Plane{chroma, ew / 2, height / 2, w, 2}, xc, yc, interpolation);
}

void DewarpEye(const uint8_t* frame, int width, int height, int origin, const LensParams& lens,
               Interpolation interpolation, std::vector<uint8_t>* eye) {
  const int ew = width / 2;
  const size_t h = static_cast<size_t>(height);
  // Luma is overwritten in full; 128 remains only where no pair is written. A 5 x 4 eye has 30
  // bytes, and the fifth byte of both chroma rows keeps it.
  eye->assign((static_cast<size_t>(ew) * h * 3) / 2, 128);
  for (int v = 0; v < height; ++v) {
    for (int u = 0; u < ew; ++u) {
      (*eye)[static_cast<size_t>(v) * ew + u] =
          Sample(frame, width, height, origin, lens, interpolation, 0, u, v);
    }
  }
  uint8_t* out = eye->data() + static_cast<size_t>(ew) * h;
  for (int q = 0; q < height / 2; ++q) {
    for (int p = 0; p < ew / 2; ++p) {
      uint8_t* pair = out + static_cast<size_t>(q) * ew + 2 * p;
      pair[0] = Sample(frame, width, height, origin, lens, interpolation, 1, p, q);
      pair[1] = Sample(frame, width, height, origin, lens, interpolation, 2, p, q);
    }
  }
}

void AppendLens(std::string* text, const char* eye, const LensParams& lens) {
  char line[256];
  auto add = [&](const char* key, double value) {
    // 17 significant digits let a double survive the trip through text unchanged.
    std::snprintf(line, sizeof(line), "%s.%s=%.17g\n", eye, key, value);
    *text += line;
  };
  const char* model = lens.model == LensModel::kEquidistant     ? "equidistant"
                      : lens.model == LensModel::kKannalaBrandt ? "kannala-brandt"
                                                                : "rectilinear";
  *text += std::string(eye) + ".model=" + model + "\n";
  add("fx", lens.fx);
  if (lens.fy > 0) add("fy", lens.fy);
  add("cx", lens.cx);
  add("cy", lens.cy);
  if (lens.k_count > 0) {
    *text += std::string(eye) + ".k=";
    for (int i = 0; i < lens.k_count; ++i) {
      std::snprintf(line, sizeof(line), "%s%.17g", i ? " " : "", lens.k[i]);
      *text += line;
    }
    *text += "\n";
  }
  if (lens.fov > 0) add("fov", lens.fov);
  if (lens.radius > 0) add("radius", lens.radius);
  add("yaw", lens.yaw);
  add("pitch", lens.pitch);
  add("roll", lens.roll);
}

}  // namespace

bool DewarpSourcePoint(const LensParams& lens, int eye_width, int height, double u, double v,
                       double* x, double* y) {
  // The half pixel puts samples at pixel centres: for eye_width 4, u = 0 gives -67.5 degrees and u
  // = 3 gives +67.5.
  const double lon = ((u + 0.5) / eye_width - 0.5) * kPi;
  const double lat = (0.5 - (v + 0.5) / height) * kPi;
  // x points right, y down and z forward, so a positive latitude (upper rows) has a negative y.
  const double d[3] = {std::cos(lat) * std::sin(lon), -std::sin(lat),
                       std::cos(lat) * std::cos(lon)};
  const Matrix r = Rotation(lens);
  double ray[3];
  for (int i = 0; i < 3; ++i) ray[i] = r.m[i][0] * d[0] + r.m[i][1] * d[1] + r.m[i][2] * d[2];
  // atan2 stays accurate near the axis and covers 0 to pi, so rays from behind the lens get a
  // valid angle too.
  const double theta = std::atan2(std::sqrt(ray[0] * ray[0] + ray[1] * ray[1]), ray[2]);
  const double fy = lens.fy > 0 ? lens.fy : lens.fx;
  // Cleared rather than returned on, so that *x and *y are still set for an unseen point.
  bool seen = true;
  if (lens.fov > 0 && theta > Radians(lens.fov) / 2) seen = false;
  if (lens.model == LensModel::kRectilinear) {
    // Must precede the divisions by ray[2].
    if (ray[2] <= 0) return false;
    const double a = ray[0] / ray[2], b = ray[1] / ray[2];
    const double r2 = a * a + b * b;
    const double k1 = lens.k_count >= 1 ? lens.k[0] : 0, k2 = lens.k_count >= 2 ? lens.k[1] : 0;
    const double s = 1 + k1 * r2 + k2 * r2 * r2;
    *x = lens.cx + lens.fx * s * a;
    *y = lens.cy + fy * s * b;
  } else {
    double td = theta;
    if (lens.model == LensModel::kKannalaBrandt) {
      const double t2 = theta * theta;
      td = theta * (1 + lens.k[0] * t2 + lens.k[1] * t2 * t2 + lens.k[2] * t2 * t2 * t2 +
                    lens.k[3] * t2 * t2 * t2 * t2);
    }
    // On the axis phi is arbitrary, but td is 0 there, so the point is still (cx, cy).
    const double phi = std::atan2(ray[1], ray[0]);
    *x = lens.cx + lens.fx * td * std::cos(phi);
    *y = lens.cy + fy * td * std::sin(phi);
  }
  if (lens.radius > 0 && std::hypot(*x - lens.cx, *y - lens.cy) > lens.radius) seen = false;
  // Written as a negated conjunction so that a NaN coordinate counts as unseen.
  if (!(*x >= 0 && *x <= eye_width - 1 && *y >= 0 && *y <= height - 1)) seen = false;
  return seen;
}

void DewarpReference(const uint8_t* frame, int width, int height, const LensParams& left,
                     const LensParams& right, Interpolation interpolation,
                     std::vector<uint8_t>* left_eye, std::vector<uint8_t>* right_eye) {
  DewarpEye(frame, width, height, 0, left, interpolation, left_eye);
  DewarpEye(frame, width, height, width / 2, right, interpolation, right_eye);
}

uint8_t DewarpReferenceSample(const uint8_t* frame, int width, int height, const LensParams& lens,
                              bool right, Interpolation interpolation, int plane, int u, int v) {
  return Sample(frame, width, height, right ? width / 2 : 0, lens, interpolation, plane, u, v);
}

std::string DewarpMappingText(const LensParams& left, const LensParams& right,
                              Interpolation interpolation, int frame_width, int frame_height,
                              int threads) {
  std::string text = "NELU-DEWRAP 2\n";
  if (frame_width > 0) text += "frame_width=" + std::to_string(frame_width) + "\n";
  if (frame_height > 0) text += "frame_height=" + std::to_string(frame_height) + "\n";
  // Zero is a value to write here, unlike for the frame sizes above.
  if (threads >= 0) text += "threads=" + std::to_string(threads) + "\n";
  text += std::string("interpolation=") +
          (interpolation == Interpolation::kBilinear ? "bilinear" : "bicubic") + "\n";
  AppendLens(&text, "left", left);
  AppendLens(&text, "right", right);
  return text;
}

}  // namespace nelu_test
