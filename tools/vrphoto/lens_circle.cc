// Image circle finder (see lens_circle.h).
#include "lens_circle.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vrphoto {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRays = 720;
constexpr double kStep = 0.25;  // pixels along a ray

struct Plane {
  const uint8_t* luma;
  int stride, width, height;

  double At(int x, int y) const { return luma[static_cast<size_t>(y) * stride + x]; }
  double Mean(int x0, int y0, int w, int h) const {
    double sum = 0;
    for (int y = y0; y < y0 + h; ++y) {
      for (int x = x0; x < x0 + w; ++x) sum += At(x, y);
    }
    return sum / (static_cast<double>(w) * h);
  }
  // Bilinear between pixel centres; (x, y) within [0, width - 1] x [0, height - 1].
  double Sample(double x, double y) const {
    const int x0 = std::min(static_cast<int>(x), width - 2);
    const int y0 = std::min(static_cast<int>(y), height - 2);
    const double fx = x - x0, fy = y - y0;
    return (1 - fy) * ((1 - fx) * At(x0, y0) + fx * At(x0 + 1, y0)) +
           fy * ((1 - fx) * At(x0, y0 + 1) + fx * At(x0 + 1, y0 + 1));
  }
};

struct Point {
  double x, y;
};

// Solves the 3 x 3 system a x = b; false when it is singular.
bool Solve3(double a[3][3], double b[3], double x[3]) {
  for (int c = 0; c < 3; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 3; ++r) {
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    }
    if (std::fabs(a[pivot][c]) < 1e-12) return false;
    std::swap(a[c], a[pivot]);
    std::swap(b[c], b[pivot]);
    for (int r = c + 1; r < 3; ++r) {
      const double f = a[r][c] / a[c][c];
      for (int k = c; k < 3; ++k) a[r][k] -= f * a[c][k];
      b[r] -= f * b[c];
    }
  }
  for (int c = 2; c >= 0; --c) {
    double s = b[c];
    for (int k = c + 1; k < 3; ++k) s -= a[c][k] * x[k];
    x[c] = s / a[c][c];
  }
  return true;
}

// Least-squares circle through `points`: the algebraic fit, then a few
// Gauss-Newton steps on the distances.
bool FitCircle(const std::vector<Point>& points, ImageCircle* c) {
  if (points.size() < 3) return false;
  // Centred coordinates keep the algebraic fit well conditioned.
  double mx = 0, my = 0;
  for (const Point& p : points) mx += p.x, my += p.y;
  mx /= points.size();
  my /= points.size();
  double a[3][3] = {}, b[3] = {};
  for (const Point& p : points) {
    const double x = p.x - mx, y = p.y - my, z = x * x + y * y;
    const double row[3] = {x, y, 1};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) a[i][j] += row[i] * row[j];
      b[i] -= row[i] * z;
    }
  }
  double s[3];
  if (!Solve3(a, b, s)) return false;
  double cx = -s[0] / 2, cy = -s[1] / 2;
  const double r2 = cx * cx + cy * cy - s[2];
  if (!(r2 > 0)) return false;
  double r = std::sqrt(r2);
  for (int iteration = 0; iteration < 10; ++iteration) {
    double n[3][3] = {}, g[3] = {};
    for (const Point& p : points) {
      const double dx = p.x - mx - cx, dy = p.y - my - cy, d = std::hypot(dx, dy);
      if (d == 0) continue;
      const double j[3] = {-dx / d, -dy / d, -1};
      const double res = d - r;
      for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) n[i][k] += j[i] * j[k];
        g[i] -= j[i] * res;
      }
    }
    double step[3];
    if (!Solve3(n, g, step)) return false;
    cx += step[0];
    cy += step[1];
    r += step[2];
    if (std::fabs(step[0]) + std::fabs(step[1]) + std::fabs(step[2]) < 1e-9) break;
  }
  c->cx = cx + mx;
  c->cy = cy + my;
  c->radius = r;
  return std::isfinite(c->cx) && std::isfinite(c->cy) && r > 0;
}

// Fits, drops the points far off the circle and fits again, until none is
// dropped.
bool RobustFit(std::vector<Point> points, ImageCircle* c) {
  for (int round = 0; round < 6; ++round) {
    if (points.size() < 32 || !FitCircle(points, c)) return false;
    std::vector<double> off;
    for (const Point& p : points)
      off.push_back(std::fabs(std::hypot(p.x - c->cx, p.y - c->cy) - c->radius));
    std::vector<double> sorted = off;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double limit = std::max(0.5, 3 * 1.4826 * sorted[sorted.size() / 2]);
    std::vector<Point> kept;
    double sum = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      if (off[i] <= limit) {
        kept.push_back(points[i]);
        sum += off[i] * off[i];
      }
    }
    c->points = static_cast<int>(kept.size());
    c->rms = std::sqrt(sum / std::max<size_t>(1, kept.size()));
    if (kept.size() == points.size()) return true;
    points = std::move(kept);
  }
  return points.size() >= 32;
}

// The edge points along rays from (cx, cy), between radii `from` and `to`
// (clipped to the plane): on each ray, the outermost lit sample, and then
// the crossing, outward, of the level halfway between the surround and the
// disc just inside.
std::vector<Point> EdgePoints(const Plane& plane, double cx, double cy, double from, double to,
                              double dark, double lit_margin) {
  std::vector<Point> points;
  std::vector<double> samples;
  for (int k = 0; k < kRays; ++k) {
    const double a = 2 * kPi * (k + 0.5) / kRays;
    const double ux = std::cos(a), uy = std::sin(a);
    // The farthest radius that stays on the plane.
    double limit = to;
    if (ux > 1e-12) limit = std::min(limit, (plane.width - 1 - cx) / ux);
    if (ux < -1e-12) limit = std::min(limit, -cx / ux);
    if (uy > 1e-12) limit = std::min(limit, (plane.height - 1 - cy) / uy);
    if (uy < -1e-12) limit = std::min(limit, -cy / uy);
    const double start = std::max(0.0, from);
    if (!(limit > start + 8)) continue;
    const int n = static_cast<int>((limit - start) / kStep);
    samples.resize(n + 1);
    for (int i = 0; i <= n; ++i) {
      const double r = start + i * kStep;
      samples[i] = plane.Sample(cx + r * ux, cy + r * uy);
    }
    int out = n;
    while (out >= 0 && samples[out] <= dark + lit_margin) --out;
    // The disc must end inside the ray, with surround beyond it.
    const int inner_from = out - static_cast<int>(5 / kStep),
              inner_to = out - static_cast<int>(2.5 / kStep);
    if (inner_from < 0 || out > n - static_cast<int>(2 / kStep)) continue;
    std::vector<double> inner(samples.begin() + inner_from, samples.begin() + inner_to + 1);
    std::nth_element(inner.begin(), inner.begin() + inner.size() / 2, inner.end());
    const double inside = inner[inner.size() / 2];
    if (inside < dark + 2 * lit_margin) continue;  // too dark at the edge to tell
    const double level = (inside + dark) / 2;
    double edge = -1;
    for (int i = out - static_cast<int>(3 / kStep);
         i < std::min(n, out + static_cast<int>(1.5 / kStep)); ++i) {
      if (samples[i] >= level && samples[i + 1] < level) {
        edge = start + (i + (samples[i] - level) / (samples[i] - samples[i + 1])) * kStep;
      }
    }
    if (edge < 0) continue;
    points.push_back({cx + edge * ux, cy + edge * uy});
  }
  return points;
}

}  // namespace

bool FindImageCircle(const uint8_t* luma, int stride, int width, int height, ImageCircle* circle,
                     std::string* error) {
  if (width < 32 || height < 32) {
    *error = "too small to find a lens circle in (at least 32x32 per eye)";
    return false;
  }
  const Plane plane{luma, stride, width, height};
  const int patch = std::max(2, std::min(width, height) / 32);
  double corners[4] = {plane.Mean(0, 0, patch, patch), plane.Mean(width - patch, 0, patch, patch),
                       plane.Mean(0, height - patch, patch, patch),
                       plane.Mean(width - patch, height - patch, patch, patch)};
  std::sort(corners, corners + 4);
  const double dark = (corners[1] + corners[2]) / 2;
  const int side = std::min(width, height) / 2;
  const double lit = plane.Mean((width - side) / 2, (height - side) / 2, side, side);
  if (lit - dark < 24) {
    *error = "no lit lens circle on a dark surround (corners at " +
             std::to_string(static_cast<int>(dark)) + ", centre at " +
             std::to_string(static_cast<int>(lit)) + ")";
    return false;
  }
  const double margin = std::max(6.0, 0.15 * (lit - dark));
  // A first centre: the middle of the lit pixels.
  double sx = 0, sy = 0, count = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (plane.At(x, y) > dark + margin) sx += x, sy += y, count += 1;
    }
  }
  if (count == 0) {
    *error = "no lit lens circle on a dark surround";
    return false;
  }
  ImageCircle c;
  c.cx = sx / count;
  c.cy = sy / count;
  c.radius = 0;
  for (int pass = 0; pass < 3; ++pass) {
    const double from = pass == 0 ? 0 : c.radius - 10;
    const double to = pass == 0 ? std::hypot(width, height) : c.radius + 10;
    const std::vector<Point> points = EdgePoints(plane, c.cx, c.cy, from, to, dark, margin);
    // Most rays must see the edge, and most edge points lie on the circle.
    if (points.size() < kRays / 2 || !RobustFit(points, &c) ||
        c.points < static_cast<int>(points.size() * 0.7)) {
      *error = "the edge of the lit area is not one circle";
      return false;
    }
  }
  *circle = c;
  return true;
}

}  // namespace vrphoto
