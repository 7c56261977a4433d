// The remap driver and the portable kernels (see remap.h).
#include "remap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "worker_pool.h"

namespace dewrap {
namespace {

// Dewarps one frame into two eye images by sampling the source at positions interpolated from a
// coarse grid of nodes. Remap sizes one scratch per pool thread and runs RemapBand for each row of
// blocks of both eyes. A band is cut into tiles; LumaTile and then ChromaTile turn nodes into
// fixed-point positions, call the chosen kernels on runs of visible blocks and black out the
// pixels the masks hide. The portable kernels here do the same job one sample at a time, and their
// single-position samplers also serve other kernel sets.
constexpr int32_t kOne = 1 << kFracBits;

inline int32_t ClampTo(int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// Weights for all 256 fractions, computed once so that BicubicAt only looks them up. They fit 16
// bits, the largest being 4096 at f = 0. For f = 128 the four are -256, 2304, 2304, -256.
struct CubicTable {
  int16_t w[256][4];
  CubicTable() {
    for (int f = 0; f < 256; ++f) {
      int32_t v[4];
      CubicWeightsOf(f, v);
      for (int i = 0; i < 4; ++i) w[f][i] = static_cast<int16_t>(v[i]);
    }
  }
};

// The table is built on the first call. Remap makes that call itself, so the pool's threads find
// it finished.
const CubicTable& Cubic() {
  static const CubicTable table;
  return table;
}

// Bilinear value of taps a b (top) and c d (bottom) for 8-bit fractions.
inline uint8_t Blend(int a, int b, int c, int d, int fx, int fy) {
  // Each row's sum carries 8 fraction bits and the vertical step adds 8 more, so adding 32768
  // before the shift by 16 rounds to nearest. With a = 10, b = 11, fx = 128 and fy = 0, top is
  // 2688 and the result is (688128 + 32768) >> 16 = 11.
  const int top = a * (256 - fx) + b * fx;
  const int bottom = c * (256 - fx) + d * fx;
  return static_cast<uint8_t>((top * 256 + (bottom - top) * fy + 32768) >> 16);
}

// The sum has 20 fraction bits: 8 left from the horizontal pass and 12 from the vertical weights.
// The outer cubic weights are negative, so a sharp edge can overshoot either way and the value
// must be clamped to a byte.
inline uint8_t CubicValue(int32_t sum) {
  const int32_t v = (sum + (1 << 19)) >> 20;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// kStep is the distance in bytes between samples (1 for luma, 2 for pairs) and channel the byte
// within a pair.
template <int kStep>
uint8_t BilinearAt(const Plane& p, int32_t x, int32_t y, int channel) {
  x = ClampTo(x, (p.cols - 1) * kOne);
  y = ClampTo(y, (p.rows - 1) * kOne);
  const int ix = x >> kFracBits, iy = y >> kFracBits;
  // Only the top 8 of the fraction bits become weights. Position 10240 (2.5 pixels) gives ix = 2
  // and fx = 640 & 255 = 128.
  const int fx = (x >> (kFracBits - 8)) & 255, fy = (y >> (kFracBits - 8)) & 255;
  // At the last column or row the neighbour is the edge sample itself, so no tap leaves the plane.
  const int ix1 = std::min(ix + 1, p.cols - 1), iy1 = std::min(iy + 1, p.rows - 1);
  const uint8_t* r0 = p.base + static_cast<size_t>(iy) * p.pitch + channel;
  const uint8_t* r1 = p.base + static_cast<size_t>(iy1) * p.pitch + channel;
  return Blend(r0[kStep * ix], r0[kStep * ix1], r1[kStep * ix], r1[kStep * ix1], fx, fy);
}

template <int kStep>
uint8_t BicubicAt(const Plane& p, int32_t x, int32_t y, int channel) {
  x = ClampTo(x, (p.cols - 1) * kOne);
  y = ClampTo(y, (p.rows - 1) * kOne);
  const int ix = x >> kFracBits, iy = y >> kFracBits;
  const int16_t* wx = Cubic().w[(x >> (kFracBits - 8)) & 255];
  const int16_t* wy = Cubic().w[(y >> (kFracBits - 8)) & 255];
  int cols[4];
  // The four tap columns ix - 1 to ix + 2 are clamped one by one, which repeats the edge sample.
  // At ix = 0 the taps are columns 0, 0, 1, 2.
  for (int i = 0; i < 4; ++i) cols[i] = kStep * std::min(std::max(ix - 1 + i, 0), p.cols - 1);
  int32_t sum = 0;
  for (int j = 0; j < 4; ++j) {
    const int row = std::min(std::max(iy - 1 + j, 0), p.rows - 1);
    const uint8_t* r = p.base + static_cast<size_t>(row) * p.pitch + channel;
    int32_t h = 0;
    for (int i = 0; i < 4; ++i) h += wx[i] * r[cols[i]];
    // Dropping 4 bits, rounded, keeps the 32-bit sum from overflowing: a row is at most about 255
    // * 4608 / 16 = 73440, and times 4608 again that stays under 2^31. SIMD kernels must round at
    // this same point to give equal bytes.
    sum += wy[j] * ((h + 8) >> 4);
  }
  return CubicValue(sum);
}

void LumaBilinear(const Plane& p, const int32_t* x, const int32_t* y, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) out[i] = BilinearAt<1>(p, x[i], y[i], 0);
}
void ChromaBilinear(const Plane& p, const int32_t* x, const int32_t* y, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) ChromaBilinearAt(p, x[i], y[i], out + 2 * i);
}
void LumaBicubic(const Plane& p, const int32_t* x, const int32_t* y, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) out[i] = BicubicAt<1>(p, x[i], y[i], 0);
}
void ChromaBicubic(const Plane& p, const int32_t* x, const int32_t* y, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) ChromaBicubicAt(p, x[i], y[i], out + 2 * i);
}

// The portable node kernels gain nothing from the node form; they expand it to positions and reuse
// the array kernels, which ties both forms to the same result.
void LumaBilinear8(const Plane& p, const NodeRow& n, int first, int count, uint8_t* out) {
  LumaViaPositions(LumaBilinear, p, n, first, count, out);
}
void ChromaBilinear8(const Plane& p, const NodeRow& n, int first, int count, uint8_t* out) {
  ChromaViaPositions(ChromaBilinear, p, n, first, count, out);
}
void LumaBicubic8(const Plane& p, const NodeRow& n, int first, int count, uint8_t* out) {
  LumaViaPositions(LumaBicubic, p, n, first, count, out);
}
void ChromaBicubic8(const Plane& p, const NodeRow& n, int first, int count, uint8_t* out) {
  ChromaViaPositions(ChromaBicubic, p, n, first, count, out);
}

// Filled by position, so the order must follow the fields of Kernels. All the sampling fields of
// one signature look alike to the compiler, which would accept a swapped pair.
const Kernels kPortable = {"portable",      LumaBilinear,  ChromaBilinear,
                           LumaBicubic,     ChromaBicubic, LumaBilinear8,
                           ChromaBilinear8, LumaBicubic8,  ChromaBicubic8};

// Per-thread scratch of the remap: one row's positions, one row of nodes.
struct Scratch {
  // Indexed by the eye's own pixel, pair or node number, not relative to the tile. Luma and chroma
  // overwrite the same arrays row after row.
  std::vector<int32_t> x, y, node_x, node_y;
};

// Shared by all bands of a frame. Bands only read it, write separate rows of the eyes and use the
// scratch of their own slot, so they need no locks.
struct FrameJob {
  const Table* table;
  const uint8_t* frame;
  const uint8_t* end;
  uint8_t* eyes[2];
  const Kernels* kernels;
  Scratch* scratch;  // one per pool slot
};

// Nodes [i0, i1) of node row j + frac (frac in [0, 1)) of the eye, in fixed
// point.
void NodeRowAt(const EyeTable& t, int j, float frac, int i0, int i1, Scratch* s) {
  const float* n0 = &t.nodes[2 * static_cast<size_t>(j) * t.nodes_x];
  // The last node row has no successor and is paired with itself, which makes the fraction
  // irrelevant there.
  const float* n1 = j + 1 < t.nodes_y ? n0 + 2 * t.nodes_x : n0;
  for (int i = i0; i < i1; ++i) {
    const float x = n0[2 * i] + (n1[2 * i] - n0[2 * i]) * frac;
    const float y = n0[2 * i + 1] + (n1[2 * i + 1] - n0[2 * i + 1]) * frac;
    // Nodes are at least -16384: rounding half up through truncation.
    s->node_x[i] = static_cast<int32_t>(x * kOne);  // within 1 / 4096 pixel
    s->node_y[i] = static_cast<int32_t>(y * kOne);
  }
}

// Positions of luma pixels [u0, u1) of the row whose nodes are in
// s->node_*: pixel u at s->x[u], s->y[u] (u0 a multiple of the step).
void LumaPositions(const EyeTable& t, int u0, int u1, Scratch* s) {
  const int step = t.step, sh = t.step_shift, half = step / 2;
  int32_t* xs = s->x.data();
  int32_t* ys = s->y.data();
  const int first = u0 >> sh, end = (u1 + step - 1) >> sh;
  for (int i = first; i < end; ++i) {
    const int32_t x0 = s->node_x[i], y0 = s->node_y[i];
    // The step per pixel is rounded once and then multiplied, which is the formula of
    // LumaPosition8. Nodes 4096 and 12292 at step 8 give dx = 8200 >> 3 = 1025, so pixel 3 lies at
    // 4096 + 3075 = 7171.
    const int32_t dx = (s->node_x[i + 1] - x0 + half) >> sh;
    const int32_t dy = (s->node_y[i + 1] - y0 + half) >> sh;
    int32_t* xo = xs + i * step;
    int32_t* yo = ys + i * step;
    // Whole steps are written, so entries past u1 may be filled too; the next tile computes its
    // own again.
    for (int k = 0; k < step; ++k) {
      xo[k] = x0 + k * dx;
      yo[k] = y0 + k * dy;
    }
  }
}

// Positions, in the half's chroma pair grid, of pairs [p0, p1) of the
// chroma row (block centres u = 2 p + 0.5 on the row's nodes).
void ChromaPositions(const EyeTable& t, int p0, int p1, Scratch* s) {
  const int step = t.step, sh = t.step_shift, half = step / 2;
  // A luma position u of the eye is pair position (u + origin - 0.5) / 2 of the frame; this is the
  // origin - 0.5 part. With origin 0, 43008 (10.5 pixels) becomes (43008 - 2048) >> 1 = 20480,
  // pair 5 exactly.
  const int32_t x_offset = (2 * t.origin - 1) * (kOne / 2);
  const int32_t x_first = t.first_pair * kOne;
  for (int p = p0; p < p1; ++p) {
    const int i = (2 * p) >> sh;
    const int32_t x0 = s->node_x[i], y0 = s->node_y[i];
    const int32_t dx = (s->node_x[i + 1] - x0 + half) >> sh;
    const int32_t dy = (s->node_y[i + 1] - y0 + half) >> sh;
    const int32_t k2 = 2 * (2 * p - i * step) + 1;  // twice the offset from node i
    const int32_t x = x0 + ((k2 * dx) >> 1);
    const int32_t y = y0 + ((k2 * dy) >> 1);
    s->x[p] = ((x + x_offset) >> 1) - x_first;
    s->y[p] = (y - kOne / 2) >> 1;
  }
}

// Blocks per tile: a band is done tile by tile, so that the rows of a tile
// find their source in the first level cache.
constexpr int kTileBlocks = 256;

void LumaTile(const FrameJob& job, const EyeTable& t, int by, int bx0, int bx1, Scratch* s) {
  const Table& table = *job.table;
  const bool cubic = table.interpolation == Interpolation::kBicubic;
  const SampleFn fn = cubic ? job.kernels->luma_bicubic : job.kernels->luma_bilinear;
  const NodeSampleFn fn8 = cubic ? job.kernels->luma_bicubic8 : job.kernels->luma_bilinear8;
  // Tables with nodes every 8 pixels skip the position arrays: the kernels work out the same
  // positions from the nodes directly.
  const bool by_nodes = t.step == 8;
  const NodeRow nodes{s->node_x.data(), s->node_y.data(), 0, 0};
  // The plane covers this eye's half only, so edge taps repeat its own border column and do not
  // blend in the other eye.
  const Plane luma{job.frame + t.origin, static_cast<size_t>(table.width), t.eye_width, t.height,
                   job.end};
  const uint32_t* classes = &t.blocks[static_cast<size_t>(by) * t.blocks_x];
  const size_t ew = static_cast<size_t>(t.eye_width);
  const int u_begin = bx0 * kBlock, u_end = std::min(t.eye_width, bx1 * kBlock);
  const int i0 = u_begin >> t.step_shift;
  // One node beyond the last step is needed, since positions interpolate from node i to i + 1. At
  // step 8 and u_end = 2048 that makes nodes 0 to 256.
  const int i1 = std::min(t.nodes_x, ((u_end + t.step - 1) >> t.step_shift) + 1);
  const int v_end = std::min(t.height, (by + 1) * kBlock);
  for (int v = by * kBlock; v < v_end; ++v) {
    // The step is a power of two. At step 8, row 13 lies 5 / 8 of the way from node row 1 to 2.
    NodeRowAt(t, v >> t.step_shift, static_cast<float>(v & (t.step - 1)) / t.step, i0, i1, s);
    if (!by_nodes) LumaPositions(t, u_begin, u_end, s);
    // The eye is told by address, so t must be the table's own entry and not a copy.
    uint8_t* row = job.eyes[&t == &table.eye[0] ? 0 : 1] + static_cast<size_t>(v) * ew;
    const int r = v - by * kBlock;
    for (int b0 = bx0; b0 < bx1;) {
      const int u0 = b0 * kBlock;
      if (classes[b0] == kBlockUnseen) {
        std::memset(row + u0, 0, std::min(kBlock, t.eye_width - u0));
        ++b0;
        continue;
      }
      // Neighbouring blocks with anything visible form one run, giving the kernel longer
      // stretches; partly hidden blocks are sampled whole and masked afterwards.
      int b1 = b0 + 1;
      while (b1 < bx1 && classes[b1] != kBlockUnseen) ++b1;
      const int u1 = std::min(t.eye_width, b1 * kBlock);
      if (by_nodes) {
        fn8(luma, nodes, u0, u1 - u0, row + u0);
      } else {
        fn(luma, s->x.data() + u0, s->y.data() + u0, u1 - u0, row + u0);
      }
      for (int b = b0; b < b1; ++b) {
        if (classes[b] == kBlockSeen) continue;
        // A class that is neither seen nor unseen is an index into the masks. Each block row takes
        // 8 bits, lowest bit leftmost, so row 2 is bits 16 to 23.
        const unsigned bits =
            static_cast<unsigned>(t.luma_masks[classes[b]] >> (r * kBlock)) & 255u;
        const int n = std::min(kBlock, t.eye_width - b * kBlock);
        for (int c = 0; c < n; ++c) {
          if ((bits >> c & 1u) == 0) row[b * kBlock + c] = 0;
        }
      }
      b0 = b1;
    }
  }
}

void ChromaTile(const FrameJob& job, const EyeTable& t, int by, int bx0, int bx1, Scratch* s) {
  constexpr int kPairs = kBlock / 2;  // pairs per block
  const Table& table = *job.table;
  const bool cubic = table.interpolation == Interpolation::kBicubic;
  const SampleFn fn = cubic ? job.kernels->chroma_bicubic : job.kernels->chroma_bilinear;
  const NodeSampleFn fn8 = cubic ? job.kernels->chroma_bicubic8 : job.kernels->chroma_bilinear8;
  const bool by_nodes = t.step == 8;
  const NodeRow nodes{s->node_x.data(), s->node_y.data(), (2 * t.origin - 1) * (kOne / 2),
                      t.first_pair * kOne};
  const size_t w = static_cast<size_t>(table.width), h = static_cast<size_t>(table.height);
  const size_t ew = static_cast<size_t>(t.eye_width);
  const int chroma_rows = t.height / 2;
  const Plane chroma{job.frame + w * h + 2 * static_cast<size_t>(t.first_pair), w, t.pairs,
                     chroma_rows, job.end};
  const uint32_t* classes = &t.blocks[static_cast<size_t>(by) * t.blocks_x];
  uint8_t* out = job.eyes[&t == &table.eye[0] ? 0 : 1] + ew * h;
  const int p_begin = bx0 * kPairs, p_end = std::min(t.pairs, bx1 * kPairs);
  // A tile may hold a last luma column but no complete pair.
  if (p_begin >= p_end) return;
  const int i0 = (2 * p_begin) >> t.step_shift;
  const int i1 = std::min(t.nodes_x, ((2 * (p_end - 1)) >> t.step_shift) + 2);
  const int q_end = std::min(chroma_rows, (by + 1) * kPairs);
  for (int q = by * kPairs; q < q_end; ++q) {
    uint8_t* row = out + static_cast<size_t>(q) * ew;
    const int j = (2 * q) >> t.step_shift;
    // A chroma row sits midway between two luma rows, at 2 q + 0.5. At step 8, q = 5 is row 10.5:
    // node row 1 and fraction 2.5 / 8.
    NodeRowAt(t, j, (2 * q + 0.5f - static_cast<float>(j * t.step)) / t.step, i0, i1, s);
    if (!by_nodes) ChromaPositions(t, p_begin, p_end, s);
    const int r = q - by * kPairs;
    for (int b0 = bx0; b0 < bx1;) {
      const int p0 = b0 * kPairs;
      if (p0 >= t.pairs) break;
      if (classes[b0] == kBlockUnseen) {
        // 128 is neutral chroma, which together with luma 0 shows as black.
        std::memset(row + 2 * p0, 128, 2 * static_cast<size_t>(std::min(kPairs, t.pairs - p0)));
        ++b0;
        continue;
      }
      int b1 = b0 + 1;
      while (b1 < bx1 && classes[b1] != kBlockUnseen) ++b1;
      const int p1 = std::min(t.pairs, b1 * kPairs);
      if (by_nodes) {
        fn8(chroma, nodes, p0, p1 - p0, row + 2 * p0);
      } else {
        fn(chroma, s->x.data() + p0, s->y.data() + p0, p1 - p0, row + 2 * p0);
      }
      for (int b = b0; b < b1 && b * kPairs < t.pairs; ++b) {
        if (classes[b] == kBlockSeen) continue;
        // Four pairs per block row, hence 4 bits: row 1 is bits 4 to 7.
        const unsigned bits = (t.chroma_masks[classes[b]] >> (r * kPairs)) & 15u;
        const int n = std::min(kPairs, t.pairs - b * kPairs);
        for (int c = 0; c < n; ++c) {
          if ((bits >> c & 1u) == 0) {
            row[2 * (b * kPairs + c)] = 128;
            row[2 * (b * kPairs + c) + 1] = 128;
          }
        }
      }
      b0 = b1;
    }
  }
}

void RemapBand(void* context, int task, int slot) {
  const FrameJob& job = *static_cast<const FrameJob*>(context);
  const Table& table = *job.table;
  // Tasks number the left eye's bands first, then the right eye's.
  const int e = task < table.eye[0].blocks_y ? 0 : 1;
  const int by = e == 0 ? task : task - table.eye[0].blocks_y;
  const EyeTable& t = table.eye[e];
  Scratch* s = &job.scratch[slot];
  for (int bx0 = 0; bx0 < t.blocks_x; bx0 += kTileBlocks) {
    const int bx1 = std::min(t.blocks_x, bx0 + kTileBlocks);
    LumaTile(job, t, by, bx0, bx1, s);
    ChromaTile(job, t, by, bx0, bx1, s);
  }
  // An odd eye width's chroma rows end in a byte that is no complete pair.
  const size_t ew = static_cast<size_t>(t.eye_width);
  if (ew % 2 != 0) {
    uint8_t* out = job.eyes[e] + ew * static_cast<size_t>(t.height);
    const int q_end = std::min(t.height / 2, (by + 1) * (kBlock / 2));
    for (int q = by * (kBlock / 2); q < q_end; ++q) out[static_cast<size_t>(q) * ew + ew - 1] = 128;
  }
}

}  // namespace

uint8_t LumaBilinearAt(const Plane& plane, int32_t x, int32_t y) {
  return BilinearAt<1>(plane, x, y, 0);
}
void ChromaBilinearAt(const Plane& plane, int32_t x, int32_t y, uint8_t* out) {
  out[0] = BilinearAt<2>(plane, x, y, 0);
  out[1] = BilinearAt<2>(plane, x, y, 1);
}
uint8_t LumaBicubicAt(const Plane& plane, int32_t x, int32_t y) {
  return BicubicAt<1>(plane, x, y, 0);
}
void ChromaBicubicAt(const Plane& plane, int32_t x, int32_t y, uint8_t* out) {
  out[0] = BicubicAt<2>(plane, x, y, 0);
  out[1] = BicubicAt<2>(plane, x, y, 1);
}

void LumaViaPositions(SampleFn fn, const Plane& plane, const NodeRow& nodes, int first, int n,
                      uint8_t* out) {
  // Positions are worked out in batches on the stack, so no allocation is needed for any n: 150
  // pixels go as 64, 64 and 22.
  int32_t x[64], y[64];
  for (int done = 0; done < n; done += 64) {
    const int m = std::min(64, n - done);
    for (int k = 0; k < m; ++k) LumaPosition8(nodes, first + done + k, &x[k], &y[k]);
    fn(plane, x, y, m, out + done);
  }
}

void ChromaViaPositions(SampleFn fn, const Plane& plane, const NodeRow& nodes, int first, int n,
                        uint8_t* out) {
  int32_t x[64], y[64];
  for (int done = 0; done < n; done += 64) {
    const int m = std::min(64, n - done);
    for (int k = 0; k < m; ++k) ChromaPosition8(nodes, first + done + k, &x[k], &y[k]);
    fn(plane, x, y, m, out + 2 * done);
  }
}

const Kernels& PortableKernels() { return kPortable; }

#ifndef DEWRAP_HAVE_AVX2
// Stands in for builds without these kernels, so callers can ask anywhere and test for null.
const Kernels* Avx2Kernels() { return nullptr; }
#endif
#ifndef DEWRAP_HAVE_NEON
const Kernels* NeonKernels() { return nullptr; }
#endif

void Remap(const Table& table, const uint8_t* frame, uint8_t* left, uint8_t* right,
           const Kernels& kernels, WorkerPool* pool) {
  Cubic();  // built before the threads read it
  const size_t w = static_cast<size_t>(table.width), h = static_cast<size_t>(table.height);
  std::vector<Scratch> scratch(static_cast<size_t>(pool->threads()));
  const EyeTable& t = table.eye[0];
  for (Scratch& s : scratch) {
    // The extra block of entries is room for LumaPositions, which writes whole steps and can run
    // past the last pixel.
    s.x.resize(static_cast<size_t>(t.blocks_x) * kBlock + kBlock);
    s.y.resize(s.x.size());
    s.node_x.resize(static_cast<size_t>(std::max(t.nodes_x, table.eye[1].nodes_x)));
    s.node_y.resize(s.node_x.size());
  }
  FrameJob job{&table, frame, frame + w * h + w * (h / 2), {left, right}, &kernels, scratch.data()};
  // The job and the scratch are locals, so Run must return only after the last band has finished.
  pool->Run(table.eye[0].blocks_y + table.eye[1].blocks_y, RemapBand, &job);
  // Whatever follows the chroma plane of an eye.
  const size_t ew = w / 2;
  // An odd height leaves bytes that belong to no chroma row. With ew = 4 and h = 5 the buffer has
  // 30 bytes and 28 are used.
  const size_t used = ew * h + ew * (h / 2), size = (ew * h * 3) / 2;
  if (size > used) {
    std::memset(left + used, 128, size - used);
    std::memset(right + used, 128, size - used);
  }
}

}  // namespace dewrap
