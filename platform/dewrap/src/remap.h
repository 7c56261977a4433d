// The remap of one frame through a dewarp table: row bands of both eyes on
// the component's threads, over the fixed-point sampling kernels of the
// running processor. Internal to the dewarp component.
#ifndef DEWRAP_SRC_REMAP_H_
#define DEWRAP_SRC_REMAP_H_

#include <cstddef>
#include <cstdint>

#include "lens_table.h"

namespace dewrap {

class WorkerPool;

// One channel set of a frame: luma (1 byte per sample) or the interleaved
// V, U pairs (2 bytes per sample, V first).
struct Plane {
  const uint8_t* base;  // sample (0, 0)
  size_t pitch;         // bytes from a row to the next
  int cols;             // samples per row
  int rows;
  const uint8_t* end;  // one past the frame's last byte: no read reaches it
};

// Samples `plane` at the n positions (x[i], y[i]), fixed point with
// kFracBits fraction bits in the plane's sample coordinates, clamped to
// [0, cols - 1] x [0, rows - 1]; taps past the edges repeat the edge. Luma
// kernels write n bytes, chroma kernels n V, U pairs. Bilinear weights have
// 8 bits; bicubic (cubic convolution, a = -0.5) weights 12 bits per axis.
// Every implementation gives the same bytes as the portable one.
using SampleFn = void (*)(const Plane& plane, const int32_t* x, const int32_t* y, int n,
                          uint8_t* out);

// One row's nodes in fixed point, for tables with nodes every 8 pixels.
// Luma pixel u lies between nodes i = u / 8 and i + 1, k = u % 8 pixels
// from node i: x = x[i] + k dx with dx = (x[i + 1] - x[i] + 4) >> 3 (the
// same for y). Chroma pair p lies between nodes i = p / 4 and i + 1, at
// k2 = 4 (p % 4) + 1 half pixels: luma x = x[i] + ((k2 dx) >> 1), and in
// the half's pair grid ((x + x_offset) >> 1) - x_first; y: ((luma y -
// 2048) >> 1). (This is what the array positions of such a row hold.)
struct NodeRow {
  const int32_t* x;
  const int32_t* y;
  int32_t x_offset;
  int32_t x_first;
};

// Samples luma pixels (or chroma pairs) [first, first + n) of a node row;
// `first` is a multiple of 8 (of 4 for pairs).
using NodeSampleFn = void (*)(const Plane& plane, const NodeRow& nodes, int first, int n,
                              uint8_t* out);

struct Kernels {
  const char* name;
  SampleFn luma_bilinear;
  SampleFn chroma_bilinear;
  SampleFn luma_bicubic;
  SampleFn chroma_bicubic;
  NodeSampleFn luma_bilinear8;
  NodeSampleFn chroma_bilinear8;
  NodeSampleFn luma_bicubic8;
  NodeSampleFn chroma_bicubic8;
};

// The positions of luma pixel u and chroma pair p of a node row.
static inline void LumaPosition8(const NodeRow& n, int u, int32_t* x, int32_t* y) {
  const int i = u >> 3, k = u & 7;
  *x = n.x[i] + k * ((n.x[i + 1] - n.x[i] + 4) >> 3);
  *y = n.y[i] + k * ((n.y[i + 1] - n.y[i] + 4) >> 3);
}
static inline void ChromaPosition8(const NodeRow& n, int p, int32_t* x, int32_t* y) {
  const int i = p >> 2, k2 = 4 * (p & 3) + 1;
  const int32_t lx = n.x[i] + ((k2 * ((n.x[i + 1] - n.x[i] + 4) >> 3)) >> 1);
  const int32_t ly = n.y[i] + ((k2 * ((n.y[i + 1] - n.y[i] + 4) >> 3)) >> 1);
  *x = ((lx + n.x_offset) >> 1) - n.x_first;
  *y = (ly - (1 << (kFracBits - 1))) >> 1;
}

const Kernels& PortableKernels();
// The x86-64 AVX2 and arm64 NEON kernels; null where they are not built or
// the processor lacks the instructions.
const Kernels* Avx2Kernels();
const Kernels* NeonKernels();

// The portable samplers of one position, for the SIMD kernels' edges.
uint8_t LumaBilinearAt(const Plane& plane, int32_t x, int32_t y);
void ChromaBilinearAt(const Plane& plane, int32_t x, int32_t y, uint8_t* out);
uint8_t LumaBicubicAt(const Plane& plane, int32_t x, int32_t y);
void ChromaBicubicAt(const Plane& plane, int32_t x, int32_t y, uint8_t* out);
// The NodeSampleFn of an array kernel: positions, then the kernel.
void LumaViaPositions(SampleFn fn, const Plane& plane, const NodeRow& nodes, int first, int n,
                      uint8_t* out);
void ChromaViaPositions(SampleFn fn, const Plane& plane, const NodeRow& nodes, int first, int n,
                        uint8_t* out);
// Cubic weights (12 bits, summing to 4096) of the taps at -1, 0, 1, 2 for the
// 8-bit fraction f (t = f / 256), cubic convolution with a = -0.5 in
// integers: w0 = (-t^3 + 2t^2 - t) / 2, w2 = (-3t^3 + 4t^2 + t) / 2,
// w3 = (t^3 - t^2) / 2, each rounded to 1 / 4096, and w1 = 4096 - the rest.
static inline void CubicWeightsOf(int32_t f, int32_t w[4]) {
  const int32_t f2 = f * f, f3 = f2 * f;
  w[0] = (-f3 + 512 * f2 - 65536 * f + 4096) >> 13;
  w[2] = (-3 * f3 + 1024 * f2 + 65536 * f + 4096) >> 13;
  w[3] = (f3 - 256 * f2 + 4096) >> 13;
  w[1] = 4096 - w[0] - w[2] - w[3];
}

// Dewarps the frame of table.width x table.height at `frame` into the two
// NV21 eye buffers of ((width / 2) * height * 3) / 2 bytes each.
void Remap(const Table& table, const uint8_t* frame, uint8_t* left, uint8_t* right,
           const Kernels& kernels, WorkerPool* pool);

}  // namespace dewrap

#endif  // DEWRAP_SRC_REMAP_H_
