// The dewarp table (see lens_table.h): the lens geometry of dewrap.h,
// evaluated exactly at the nodes and, for blocks near the edge of what a
// lens sees, at every sample.
#include "lens_table.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "worker_pool.h"

namespace dewrap {
namespace {

constexpr double kPi = 3.14159265358979323846;

double Radians(double degrees) { return degrees * kPi / 180.0; }

// The cuts that make a sample unseen, each a margin that is >= 0 (z: > 0)
// where the sample is seen.
enum Cut { kCutZ, kCutFov, kCutRadius, kCutHalf, kCuts };

// Smallest margins, in each cut's unit, that a block's samples must clear
// beyond what the nodes show for the block to take one class.
constexpr double kCutEpsilon[kCuts] = {1e-3, 1e-3, 0.1, 0.1};

struct Geometry {
  Lens lens;
  double r[3][3];
  double fov_half = 0;  // radians; used when lens.fov > 0
  int eye_width = 0;
  int height = 0;
  bool active[kCuts] = {false, false, false, true};
};

Geometry MakeGeometry(const Lens& lens, int eye_width, int height) {
  Geometry g;
  g.lens = lens;
  g.eye_width = eye_width;
  g.height = height;
  const double cy = std::cos(Radians(lens.yaw)), sy = std::sin(Radians(lens.yaw));
  const double cp = std::cos(Radians(lens.pitch)), sp = std::sin(Radians(lens.pitch));
  const double cr = std::cos(Radians(lens.roll)), sr = std::sin(Radians(lens.roll));
  // Rz(roll) Rx(pitch) Ry(yaw), multiplied out.
  const double rx_ry[3][3] = {{cy, 0, sy}, {sp * sy, cp, -sp * cy}, {-cp * sy, sp, cp * cy}};
  const double rz[3][3] = {{cr, -sr, 0}, {sr, cr, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      g.r[i][j] = rz[i][0] * rx_ry[0][j] + rz[i][1] * rx_ry[1][j] + rz[i][2] * rx_ry[2][j];
    }
  }
  g.fov_half = Radians(lens.fov) / 2;
  g.active[kCutZ] = lens.model == Model::kRectilinear;
  g.active[kCutFov] = lens.fov > 0;
  g.active[kCutRadius] = lens.radius > 0;
  return g;
}

struct Point {
  double x = 0, y = 0;
  double margin[kCuts] = {0, 0, 0, 0};  // NaN where the point does not exist
};

// The source point and margins of the ray at longitude / latitude given by
// their sines and cosines.
void EvaluateRay(const Geometry& g, double sin_lon, double cos_lon, double sin_lat, double cos_lat,
                 Point* p) {
  const double d[3] = {cos_lat * sin_lon, -sin_lat, cos_lat * cos_lon};
  double ray[3];
  for (int i = 0; i < 3; ++i) ray[i] = g.r[i][0] * d[0] + g.r[i][1] * d[1] + g.r[i][2] * d[2];
  const Lens& l = g.lens;
  const double rho = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1]);
  const double theta = std::atan2(rho, ray[2]);
  p->margin[kCutZ] = ray[2];
  p->margin[kCutFov] = g.fov_half - theta;
  bool exists = true;
  if (l.model == Model::kRectilinear) {
    // Rays at or behind the image plane have no point; a finite stand-in
    // keeps the nodes' interpolation finite (such samples are unseen).
    exists = ray[2] > 0;
    const double z = std::max(ray[2], 1e-6);
    const double a = ray[0] / z, b = ray[1] / z;
    const double r2 = a * a + b * b;
    const double s = 1 + l.k[0] * r2 + l.k[1] * r2 * r2;
    p->x = l.cx + l.fx * s * a;
    p->y = l.cy + l.fy * s * b;
  } else {
    double td = theta;
    if (l.model == Model::kKannalaBrandt) {
      const double t2 = theta * theta;
      td = theta * (1 + t2 * (l.k[0] + t2 * (l.k[1] + t2 * (l.k[2] + t2 * l.k[3]))));
    }
    if (rho > 0) {
      p->x = l.cx + l.fx * td * (ray[0] / rho);
      p->y = l.cy + l.fy * td * (ray[1] / rho);
    } else {
      // On the axis (theta 0), or straight behind it (no direction).
      p->x = l.cx + (ray[2] > 0 ? 0 : l.fx * td);
      p->y = l.cy;
    }
  }
  if (exists && std::isfinite(p->x) && std::isfinite(p->y)) {
    p->margin[kCutRadius] = l.radius - std::hypot(p->x - l.cx, p->y - l.cy);
    p->margin[kCutHalf] =
        std::min(std::min(p->x, (g.eye_width - 1) - p->x), std::min(p->y, (g.height - 1) - p->y));
  } else {
    p->margin[kCutRadius] = p->margin[kCutHalf] = std::nan("");
    p->x = p->y = 0;
  }
}

void Evaluate(const Geometry& g, double u, double v, Point* p) {
  const double lon = ((u + 0.5) / g.eye_width - 0.5) * kPi;
  const double lat = (0.5 - (v + 0.5) / g.height) * kPi;
  EvaluateRay(g, std::sin(lon), std::cos(lon), std::sin(lat), std::cos(lat), p);
}

bool Seen(const Geometry& g, const Point& p) {
  if (g.active[kCutZ] && !(p.margin[kCutZ] > 0)) return false;
  for (int c = kCutFov; c < kCuts; ++c) {
    if (g.active[c] && !(p.margin[c] >= 0)) return false;
  }
  return true;
}

float ClampNode(double v) {
  if (!(v > -16384.0)) return -16384.0f;  // also NaN
  if (v > 49152.0) return 49152.0f;
  return static_cast<float>(v);
}

struct Build {
  const Geometry* geometry[2];
  EyeTable* eye[2];
  // Margins at the nodes, per eye and cut, nodes_y x nodes_x.
  std::vector<float> margins[2][kCuts];
  // Mixed blocks' masks, per eye and block row, before they are joined.
  std::vector<std::vector<uint64_t>> luma[2];
  std::vector<std::vector<uint16_t>> chroma[2];
  std::atomic<bool> failed{false};  // a block row ran out of memory
};

void NodeRow(Build* b, int e, int j) {
  const Geometry& g = *b->geometry[e];
  EyeTable& t = *b->eye[e];
  const double v = static_cast<double>(j) * t.step;
  const double lat = (0.5 - (v + 0.5) / g.height) * kPi;
  const double sin_lat = std::sin(lat), cos_lat = std::cos(lat);
  for (int i = 0; i < t.nodes_x; ++i) {
    const double u = static_cast<double>(i) * t.step;
    const double lon = ((u + 0.5) / g.eye_width - 0.5) * kPi;
    Point p;
    EvaluateRay(g, std::sin(lon), std::cos(lon), sin_lat, cos_lat, &p);
    const size_t n = static_cast<size_t>(j) * t.nodes_x + i;
    t.nodes[2 * n] = ClampNode(p.x);
    t.nodes[2 * n + 1] = ClampNode(p.y);
    for (int c = 0; c < kCuts; ++c) b->margins[e][c][n] = static_cast<float>(p.margin[c]);
  }
}

// -1: every sample of the block fails cut c; 1: every one passes; 0: mixed.
// `exact` holds the cut's margins at the block's centre and edge midpoints.
int CutClass(int c, const float* margins, const EyeTable& t, int bx, int by,
             const double exact[5]) {
  const int span = kBlock / t.step;
  const size_t i0 = static_cast<size_t>(bx) * span, j0 = static_cast<size_t>(by) * span;
  double lo = INFINITY, hi = -INFINITY;
  double corner[4] = {0, 0, 0, 0};
  for (int j = 0; j <= span; ++j) {
    for (int i = 0; i <= span; ++i) {
      const double m = margins[(j0 + j) * t.nodes_x + i0 + i];
      if (std::isnan(m)) return 0;
      lo = std::min(lo, m);
      hi = std::max(hi, m);
      if ((i == 0 || i == span) && (j == 0 || j == span)) corner[(j ? 2 : 0) + (i ? 1 : 0)] = m;
    }
  }
  const double range = hi - lo;
  // How far the exact samples stray from the corners' bilinear
  // interpolation shows how much the margin bends inside the block.
  static const double kAt[5][2] = {{0.5, 0.5}, {0.5, 0}, {0.5, 1}, {0, 0.5}, {1, 0.5}};
  double dev = 0;
  for (int s = 0; s < 5; ++s) {
    if (std::isnan(exact[s])) return 0;
    const double a = kAt[s][0], b = kAt[s][1];
    const double lerp =
        (corner[0] * (1 - a) + corner[1] * a) * (1 - b) + (corner[2] * (1 - a) + corner[3] * a) * b;
    dev = std::max(dev, std::fabs(exact[s] - lerp));
    lo = std::min(lo, exact[s]);
    hi = std::max(hi, exact[s]);
  }
  const double clear = kCutEpsilon[c] + 0.25 * range + 2 * dev;
  if (lo > clear) return 1;
  if (hi < -clear) return -1;
  return 0;
}

void BlockRow(Build* b, int e, int by) {
  const Geometry& g = *b->geometry[e];
  EyeTable& t = *b->eye[e];
  std::vector<uint64_t>& luma = b->luma[e][by];
  std::vector<uint16_t>& chroma = b->chroma[e][by];
  static const double kAt[5][2] = {{0.5, 0.5}, {0.5, 0}, {0.5, 1}, {0, 0.5}, {1, 0.5}};
  for (int bx = 0; bx < t.blocks_x; ++bx) {
    Point at[5];
    for (int s = 0; s < 5; ++s) {
      Evaluate(g, kBlock * (bx + kAt[s][0]), kBlock * (by + kAt[s][1]), &at[s]);
    }
    bool unseen = false, mixed = false;
    for (int c = 0; c < kCuts && !unseen; ++c) {
      if (!g.active[c]) continue;
      double exact[5];
      for (int s = 0; s < 5; ++s) exact[s] = at[s].margin[c];
      const int k = CutClass(c, b->margins[e][c].data(), t, bx, by, exact);
      unseen = k < 0;
      mixed = mixed || k == 0;
    }
    uint32_t& cls = t.blocks[static_cast<size_t>(by) * t.blocks_x + bx];
    if (unseen || !mixed) {
      cls = unseen ? kBlockUnseen : kBlockSeen;
      continue;
    }
    uint64_t lm = 0;
    uint16_t cm = 0;
    for (int r = 0; r < kBlock; ++r) {
      const int v = by * kBlock + r;
      for (int col = 0; col < kBlock; ++col) {
        const int u = bx * kBlock + col;
        if (u >= t.eye_width || v >= t.height) continue;
        Point p;
        Evaluate(g, u, v, &p);
        if (Seen(g, p)) lm |= uint64_t{1} << (r * kBlock + col);
      }
    }
    for (int r = 0; r < kBlock / 2; ++r) {
      const int q = by * (kBlock / 2) + r;
      for (int col = 0; col < kBlock / 2; ++col) {
        const int pair = bx * (kBlock / 2) + col;
        if (pair >= t.pairs || q >= t.height / 2) continue;
        Point p;
        Evaluate(g, 2 * pair + 0.5, 2 * q + 0.5, &p);
        if (Seen(g, p)) cm = static_cast<uint16_t>(cm | (1u << (r * (kBlock / 2) + col)));
      }
    }
    cls = static_cast<uint32_t>(luma.size());  // index within the row until joined
    luma.push_back(lm);
    chroma.push_back(cm);
  }
}

struct Job {
  Build* build;
  int rows[2];  // node rows (first pass) or block rows (second pass) per eye
  bool nodes;
};

void RunJob(void* context, int task, int /*slot*/) {
  Job* job = static_cast<Job*>(context);
  const int e = task < job->rows[0] ? 0 : 1;
  const int row = e == 0 ? task : task - job->rows[0];
  if (job->nodes) {
    NodeRow(job->build, e, row);
  } else {
    try {
      BlockRow(job->build, e, row);
    } catch (const std::bad_alloc&) {
      job->build->failed.store(true);
    }
  }
}

// The node spacing: the map bends by about 0.8 step^2 / side pixels between
// nodes, so 8 from 2560 pixels on (0.02 px at most), finer below.
int StepFor(int side) {
  if (side >= 2560) return 8;
  if (side >= 640) return 4;
  if (side >= 160) return 2;
  return 1;
}

}  // namespace

size_t Table::Bytes() const {
  size_t bytes = sizeof(*this);
  for (const EyeTable& t : eye) {
    bytes += t.nodes.capacity() * sizeof(float) + t.blocks.capacity() * sizeof(uint32_t) +
             t.luma_masks.capacity() * sizeof(uint64_t) +
             t.chroma_masks.capacity() * sizeof(uint16_t);
  }
  return bytes;
}

std::unique_ptr<Table> BuildTable(const MappingV2& mapping, int width, int height,
                                  WorkerPool* pool) {
  try {
    std::unique_ptr<Table> table(new Table);
    table->width = width;
    table->height = height;
    table->interpolation = mapping.interpolation;
    Geometry geometry[2];
    Build build;
    for (int e = 0; e < 2; ++e) {
      EyeTable& t = table->eye[e];
      t.eye_width = width / 2;
      t.height = height;
      t.origin = e == 0 ? 0 : width / 2;
      t.first_pair = (t.origin + 1) / 2;
      t.pairs = t.eye_width / 2;
      t.blocks_x = (t.eye_width + kBlock - 1) / kBlock;
      t.blocks_y = (height + kBlock - 1) / kBlock;
      t.step = StepFor(std::min(t.eye_width, height));
      t.step_shift = t.step == 8 ? 3 : t.step == 4 ? 2 : t.step == 2 ? 1 : 0;
      t.nodes_x = t.blocks_x * kBlock / t.step + 1;
      t.nodes_y = t.blocks_y * kBlock / t.step + 1;
      const size_t nodes = static_cast<size_t>(t.nodes_x) * t.nodes_y;
      t.nodes.assign(2 * nodes, 0.0f);
      t.blocks.assign(static_cast<size_t>(t.blocks_x) * t.blocks_y, kBlockSeen);
      geometry[e] = MakeGeometry(mapping.eye[e], t.eye_width, height);
      build.geometry[e] = &geometry[e];
      build.eye[e] = &t;
      for (int c = 0; c < kCuts; ++c) build.margins[e][c].assign(nodes, 0.0f);
      build.luma[e].resize(t.blocks_y);
      build.chroma[e].resize(t.blocks_y);
    }
    Job job{&build, {table->eye[0].nodes_y, table->eye[1].nodes_y}, true};
    pool->Run(job.rows[0] + job.rows[1], RunJob, &job);
    // The block rows reserve their masks themselves: a vector per row.
    job = Job{&build, {table->eye[0].blocks_y, table->eye[1].blocks_y}, false};
    pool->Run(job.rows[0] + job.rows[1], RunJob, &job);
    if (build.failed.load()) return nullptr;
    for (int e = 0; e < 2; ++e) {
      EyeTable& t = table->eye[e];
      size_t total = 0;
      for (const auto& row : build.luma[e]) total += row.size();
      t.luma_masks.reserve(total);
      t.chroma_masks.reserve(total);
      for (int by = 0; by < t.blocks_y; ++by) {
        const uint32_t offset = static_cast<uint32_t>(t.luma_masks.size());
        uint32_t* cls = &t.blocks[static_cast<size_t>(by) * t.blocks_x];
        for (int bx = 0; bx < t.blocks_x; ++bx) {
          if (cls[bx] != kBlockSeen && cls[bx] != kBlockUnseen) cls[bx] += offset;
        }
        t.luma_masks.insert(t.luma_masks.end(), build.luma[e][by].begin(), build.luma[e][by].end());
        t.chroma_masks.insert(t.chroma_masks.end(), build.chroma[e][by].begin(),
                              build.chroma[e][by].end());
      }
    }
    return table;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace dewrap
