// The remap's NEON kernels (arm64, where NEON is always there): four
// bilinear samples at a time, their taps loaded lane by lane, the same
// integer arithmetic as the portable kernels. Bicubic samples take the
// portable kernels. Groups whose taps would pass the frame's end go through
// the portable sampler.
#include <arm_neon.h>

#include "remap.h"

namespace dewrap {
namespace {

constexpr int32_t kOne = 1 << kFracBits;

struct Lanes {
  int32x4_t ix, iy, fx, fy;
  int32_t off0[4], off1[4];
  bool beyond;
};

// Taps of four positions; `sample_bytes` per sample, `tap_bytes` read at each
// offset.
inline Lanes Prepare(const Plane& p, const int32_t* x, const int32_t* y, int sample_bytes,
                     int tap_bytes) {
  Lanes l;
  const int32x4_t zero = vdupq_n_s32(0);
  const int32x4_t xs = vminq_s32(vmaxq_s32(vld1q_s32(x), zero), vdupq_n_s32((p.cols - 1) * kOne));
  const int32x4_t ys = vminq_s32(vmaxq_s32(vld1q_s32(y), zero), vdupq_n_s32((p.rows - 1) * kOne));
  l.ix = vshrq_n_s32(xs, kFracBits);
  l.iy = vshrq_n_s32(ys, kFracBits);
  l.fx = vandq_s32(vshrq_n_s32(xs, kFracBits - 8), vdupq_n_s32(255));
  l.fy = vandq_s32(vshrq_n_s32(ys, kFracBits - 8), vdupq_n_s32(255));
  const int32x4_t pitch = vdupq_n_s32(static_cast<int32_t>(p.pitch));
  const int32x4_t off0 = vmlaq_s32(vmulq_n_s32(l.ix, sample_bytes), l.iy, pitch);
  const uint32x4_t inner = vcltq_s32(l.iy, vdupq_n_s32(p.rows - 1));
  const int32x4_t off1 = vaddq_s32(off0, vandq_s32(vreinterpretq_s32_u32(inner), pitch));
  vst1q_s32(l.off0, off0);
  vst1q_s32(l.off1, off1);
  const long long limit = static_cast<long long>(p.end - p.base) - tap_bytes;
  // The source line some rows below: the next output rows of the band
  // start reading there, along a curve the processor does not foresee.
  __builtin_prefetch(p.base + l.off0[0] +
                     static_cast<size_t>(sample_bytes == 1 ? 10 : 5) * p.pitch);
  l.beyond = false;
  for (int k = 0; k < 4; ++k) l.beyond = l.beyond || l.off1[k] > limit;
  return l;
}

// The bilinear value of taps a b (top) and c d (bottom), as the portable
// kernels compute it.
inline int32x4_t Blend(int32x4_t a, int32x4_t b, int32x4_t c, int32x4_t d, int32x4_t fx,
                       int32x4_t fy) {
  const int32x4_t gx = vsubq_s32(vdupq_n_s32(256), fx);
  const int32x4_t top = vmlaq_s32(vmulq_s32(a, gx), b, fx);
  const int32x4_t bottom = vmlaq_s32(vmulq_s32(c, gx), d, fx);
  const int32x4_t mixed = vmlaq_s32(vshlq_n_s32(top, 8), vsubq_s32(bottom, top), fy);
  return vshrq_n_s32(vaddq_s32(mixed, vdupq_n_s32(32768)), 16);
}

void LumaBilinear(const Plane& p, const int32_t* x, const int32_t* y, int n, uint8_t* out) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const Lanes l = Prepare(p, x + i, y + i, 1, 2);
    if (l.beyond) {
      for (int k = i; k < i + 4; ++k) out[k] = LumaBilinearAt(p, x[k], y[k]);
      continue;
    }
    int32_t a[4], b[4], c[4], d[4];
    for (int k = 0; k < 4; ++k) {
      a[k] = p.base[l.off0[k]];
      b[k] = p.base[l.off0[k] + 1];
      c[k] = p.base[l.off1[k]];
      d[k] = p.base[l.off1[k] + 1];
    }
    const int32x4_t v = Blend(vld1q_s32(a), vld1q_s32(b), vld1q_s32(c), vld1q_s32(d), l.fx, l.fy);
    const uint16x4_t narrow = vqmovun_s32(v);
    uint16_t lanes[4];
    vst1_u16(lanes, narrow);
    for (int k = 0; k < 4; ++k) out[i + k] = static_cast<uint8_t>(lanes[k]);
  }
  for (; i < n; ++i) out[i] = LumaBilinearAt(p, x[i], y[i]);
}

void ChromaBilinear(const Plane& p, const int32_t* x, const int32_t* y, int n, uint8_t* out) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const Lanes l = Prepare(p, x + i, y + i, 2, 4);
    if (l.beyond) {
      for (int k = i; k < i + 4; ++k) ChromaBilinearAt(p, x[k], y[k], out + 2 * k);
      continue;
    }
    int32_t t[8][4];  // V and U of taps a, b, c, d
    for (int k = 0; k < 4; ++k) {
      const uint8_t* r0 = p.base + l.off0[k];
      const uint8_t* r1 = p.base + l.off1[k];
      for (int ch = 0; ch < 2; ++ch) {
        t[0 + ch][k] = r0[ch];
        t[2 + ch][k] = r0[2 + ch];
        t[4 + ch][k] = r1[ch];
        t[6 + ch][k] = r1[2 + ch];
      }
    }
    for (int ch = 0; ch < 2; ++ch) {
      const int32x4_t v = Blend(vld1q_s32(t[0 + ch]), vld1q_s32(t[2 + ch]), vld1q_s32(t[4 + ch]),
                                vld1q_s32(t[6 + ch]), l.fx, l.fy);
      int32_t lanes[4];
      vst1q_s32(lanes, v);
      for (int k = 0; k < 4; ++k) out[2 * (i + k) + ch] = static_cast<uint8_t>(lanes[k]);
    }
  }
  for (; i < n; ++i) ChromaBilinearAt(p, x[i], y[i], out + 2 * i);
}

void LumaBilinear8(const Plane& p, const NodeRow& n, int first, int count, uint8_t* out) {
  LumaViaPositions(LumaBilinear, p, n, first, count, out);
}
void ChromaBilinear8(const Plane& p, const NodeRow& n, int first, int count, uint8_t* out) {
  ChromaViaPositions(ChromaBilinear, p, n, first, count, out);
}

}  // namespace

const Kernels* NeonKernels() {
  const Kernels& portable = PortableKernels();
  static const Kernels kNeon = {"neon",
                                LumaBilinear,
                                ChromaBilinear,
                                portable.luma_bicubic,
                                portable.chroma_bicubic,
                                LumaBilinear8,
                                ChromaBilinear8,
                                portable.luma_bicubic8,
                                portable.chroma_bicubic8};
  return &kNeon;
}

}  // namespace dewrap
