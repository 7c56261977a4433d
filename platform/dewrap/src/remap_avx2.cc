// The remap's AVX2 kernels (x86-64): eight samples at a time, their taps
// fetched with gathers, the same integer arithmetic as the portable
// kernels. This file alone is compiled with -mavx2 and calls nothing
// inline from elsewhere (so that no AVX2 copy of a shared inline function
// can stand in for the portable one); the component calls it only when the
// processor has AVX2. Groups whose taps would cross the frame's end or (for
// bicubic) a column edge go through the portable sampler.
#include <immintrin.h>

#include "remap.h"

namespace dewrap {
namespace {

constexpr int32_t kOne = 1 << kFracBits;

struct Setup {
  __m256i x_max, y_max, last_row, pitch, limit;
};

inline Setup MakeSetup(const Plane& p, int tap_bytes) {
  Setup s;
  s.x_max = _mm256_set1_epi32((p.cols - 1) * kOne);
  s.y_max = _mm256_set1_epi32((p.rows - 1) * kOne);
  s.last_row = _mm256_set1_epi32(p.rows - 1);
  s.pitch = _mm256_set1_epi32(static_cast<int32_t>(p.pitch));
  // The largest offset from base a gather of tap_bytes may start at; the
  // frames are under 2 GB (sides of at most 32768).
  const long long limit = static_cast<long long>(p.end - p.base) - tap_bytes;
  s.limit = _mm256_set1_epi32(limit < 0 ? -1 : static_cast<int32_t>(limit));
  return s;
}

inline __m256i Clamp(__m256i v, __m256i hi) {
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), hi);
}

// Bytes 0 and 1 of each lane as two 16-bit values.
inline __m256i Pair01(__m256i g) {
  const __m256i lo = _mm256_and_si256(g, _mm256_set1_epi32(0xff));
  const __m256i hi = _mm256_slli_epi32(_mm256_and_si256(g, _mm256_set1_epi32(0xff00)), 8);
  return _mm256_or_si256(lo, hi);
}

inline __m256i Gather(const uint8_t* base, __m256i offsets) {
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), offsets, 1);
}

// Vertical bilinear step and rounding of the rows' horizontal sums.
inline __m256i Vertical(__m256i top, __m256i bottom, __m256i fy) {
  const __m256i mixed = _mm256_add_epi32(_mm256_slli_epi32(top, 8),
                                         _mm256_mullo_epi32(_mm256_sub_epi32(bottom, top), fy));
  return _mm256_srli_epi32(_mm256_add_epi32(mixed, _mm256_set1_epi32(32768)), 16);
}

inline __m256i Weights(__m256i f) {
  return _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(256), f), _mm256_slli_epi32(f, 16));
}

inline void Store8(__m256i v, uint8_t* out) {
  const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(w, w));
}

inline bool Beyond(__m256i offsets, const Setup& s) {
  return _mm256_movemask_epi8(_mm256_cmpgt_epi32(offsets, s.limit)) != 0;
}

void LumaBilinear(const Plane& p, const int32_t* x, const int32_t* y, int n, uint8_t* out) {
  const Setup s = MakeSetup(p, 4);
  const __m256i mask = _mm256_set1_epi32(255);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i xs = Clamp(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i)), s.x_max);
    const __m256i ys = Clamp(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + i)), s.y_max);
    const __m256i ix = _mm256_srai_epi32(xs, kFracBits), iy = _mm256_srai_epi32(ys, kFracBits);
    const __m256i fx = _mm256_and_si256(_mm256_srli_epi32(xs, kFracBits - 8), mask);
    const __m256i fy = _mm256_and_si256(_mm256_srli_epi32(ys, kFracBits - 8), mask);
    const __m256i off0 = _mm256_add_epi32(_mm256_mullo_epi32(iy, s.pitch), ix);
    const __m256i off1 =
        _mm256_add_epi32(off0, _mm256_and_si256(_mm256_cmpgt_epi32(s.last_row, iy), s.pitch));
    if (Beyond(off1, s)) {
      for (int k = i; k < i + 8; ++k) out[k] = LumaBilinearAt(p, x[k], y[k]);
      continue;
    }
    const __m256i wx = Weights(fx);
    const __m256i top = _mm256_madd_epi16(Pair01(Gather(p.base, off0)), wx);
    const __m256i bottom = _mm256_madd_epi16(Pair01(Gather(p.base, off1)), wx);
    Store8(Vertical(top, bottom, fy), out + i);
  }
  for (; i < n; ++i) out[i] = LumaBilinearAt(p, x[i], y[i]);
}

void ChromaBilinear(const Plane& p, const int32_t* x, const int32_t* y, int n, uint8_t* out) {
  const Setup s = MakeSetup(p, 4);
  const __m256i mask = _mm256_set1_epi32(255), even = _mm256_set1_epi32(0x00ff00ff);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i xs = Clamp(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i)), s.x_max);
    const __m256i ys = Clamp(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + i)), s.y_max);
    const __m256i ix = _mm256_srai_epi32(xs, kFracBits), iy = _mm256_srai_epi32(ys, kFracBits);
    const __m256i fx = _mm256_and_si256(_mm256_srli_epi32(xs, kFracBits - 8), mask);
    const __m256i fy = _mm256_and_si256(_mm256_srli_epi32(ys, kFracBits - 8), mask);
    const __m256i off0 =
        _mm256_add_epi32(_mm256_mullo_epi32(iy, s.pitch), _mm256_add_epi32(ix, ix));
    const __m256i off1 =
        _mm256_add_epi32(off0, _mm256_and_si256(_mm256_cmpgt_epi32(s.last_row, iy), s.pitch));
    if (Beyond(off1, s)) {
      for (int k = i; k < i + 8; ++k) ChromaBilinearAt(p, x[k], y[k], out + 2 * k);
      continue;
    }
    const __m256i wx = Weights(fx);
    const __m256i g0 = Gather(p.base, off0), g1 = Gather(p.base, off1);
    const __m256i v = Vertical(_mm256_madd_epi16(_mm256_and_si256(g0, even), wx),
                               _mm256_madd_epi16(_mm256_and_si256(g1, even), wx), fy);
    const __m256i u =
        Vertical(_mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(g0, 8), even), wx),
                 _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(g1, 8), even), wx), fy);
    const __m256i vu = _mm256_or_si256(v, _mm256_slli_epi32(u, 8));
    const __m128i packed =
        _mm_packus_epi32(_mm256_castsi256_si128(vu), _mm256_extracti128_si256(vu, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), packed);
  }
  for (; i < n; ++i) ChromaBilinearAt(p, x[i], y[i], out + 2 * i);
}

// Cubic weights of the lanes' fractions: taps -1, 0 in wx01, taps 1, 2 in
// wx23, as 16-bit pairs.
inline void CubicPairs(__m256i f, __m256i* w01, __m256i* w23) {
  const int* table = reinterpret_cast<const int*>(CubicWeights());
  const __m256i index = _mm256_add_epi32(f, f);
  *w01 = _mm256_i32gather_epi32(table, index, 4);
  *w23 = _mm256_i32gather_epi32(table, _mm256_add_epi32(index, _mm256_set1_epi32(1)), 4);
}

inline __m256i Low16(__m256i pairs) { return _mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16); }
inline __m256i High16(__m256i pairs) { return _mm256_srai_epi32(pairs, 16); }

inline __m256i CubicRow(__m256i h) {
  return _mm256_srai_epi32(_mm256_add_epi32(h, _mm256_set1_epi32(8)), 4);
}

inline __m256i CubicResult(__m256i sum) {
  return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(1 << 19)), 20);
}

struct CubicRows {
  __m256i offset[4];  // row offsets of taps -1 .. 2, plus the first tap's column
  __m256i wy[4];
  __m256i wx01, wx23;
  bool scalar;
};

// Taps and weights of 8 positions; `scalar` when a tap column leaves the
// plane or a gather would pass its end. `tap_bytes` per sample.
inline CubicRows CubicSetup(const Setup& s, const Plane& p, const int32_t* x, const int32_t* y,
                            int sample_bytes, int gather_bytes) {
  CubicRows r;
  const __m256i mask = _mm256_set1_epi32(255);
  const __m256i xs = Clamp(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x)), s.x_max);
  const __m256i ys = Clamp(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y)), s.y_max);
  const __m256i ix = _mm256_srai_epi32(xs, kFracBits), iy = _mm256_srai_epi32(ys, kFracBits);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i first = _mm256_sub_epi32(ix, one);
  const __m256i inside = _mm256_and_si256(
      _mm256_cmpgt_epi32(first, _mm256_set1_epi32(-1)),
      _mm256_cmpgt_epi32(_mm256_set1_epi32(p.cols - 2), ix));  // ix + 2 <= cols - 1
  const __m256i column = _mm256_mullo_epi32(first, _mm256_set1_epi32(sample_bytes));
  __m256i last = _mm256_setzero_si256();
  for (int j = 0; j < 4; ++j) {
    __m256i row = _mm256_add_epi32(iy, _mm256_set1_epi32(j - 1));
    row = _mm256_min_epi32(_mm256_max_epi32(row, _mm256_setzero_si256()), s.last_row);
    r.offset[j] = _mm256_add_epi32(_mm256_mullo_epi32(row, s.pitch), column);
    last = _mm256_max_epi32(last, r.offset[j]);
  }
  const __m256i limit = _mm256_sub_epi32(s.limit, _mm256_set1_epi32(gather_bytes - 4));
  r.scalar = _mm256_movemask_epi8(inside) != -1 ||
             _mm256_movemask_epi8(_mm256_cmpgt_epi32(last, limit)) != 0;
  if (r.scalar) return r;
  CubicPairs(_mm256_and_si256(_mm256_srli_epi32(xs, kFracBits - 8), mask), &r.wx01, &r.wx23);
  __m256i wy01, wy23;
  CubicPairs(_mm256_and_si256(_mm256_srli_epi32(ys, kFracBits - 8), mask), &wy01, &wy23);
  r.wy[0] = Low16(wy01);
  r.wy[1] = High16(wy01);
  r.wy[2] = Low16(wy23);
  r.wy[3] = High16(wy23);
  return r;
}

void LumaBicubic(const Plane& p, const int32_t* x, const int32_t* y, int n, uint8_t* out) {
  const Setup s = MakeSetup(p, 4);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const CubicRows r = CubicSetup(s, p, x + i, y + i, 1, 4);
    if (r.scalar) {
      for (int k = i; k < i + 8; ++k) out[k] = LumaBicubicAt(p, x[k], y[k]);
      continue;
    }
    __m256i sum = _mm256_setzero_si256();
    for (int j = 0; j < 4; ++j) {
      const __m256i g = Gather(p.base, r.offset[j]);
      const __m256i h =
          _mm256_add_epi32(_mm256_madd_epi16(Pair01(g), r.wx01),
                           _mm256_madd_epi16(Pair01(_mm256_srli_epi32(g, 16)), r.wx23));
      sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(CubicRow(h), r.wy[j]));
    }
    Store8(CubicResult(sum), out + i);
  }
  for (; i < n; ++i) out[i] = LumaBicubicAt(p, x[i], y[i]);
}

void ChromaBicubic(const Plane& p, const int32_t* x, const int32_t* y, int n, uint8_t* out) {
  const Setup s = MakeSetup(p, 4);
  const __m256i even = _mm256_set1_epi32(0x00ff00ff);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const CubicRows r = CubicSetup(s, p, x + i, y + i, 2, 8);
    if (r.scalar) {
      for (int k = i; k < i + 8; ++k) ChromaBicubicAt(p, x[k], y[k], out + 2 * k);
      continue;
    }
    __m256i sum_v = _mm256_setzero_si256(), sum_u = _mm256_setzero_si256();
    const __m256i four = _mm256_set1_epi32(4);
    for (int j = 0; j < 4; ++j) {
      const __m256i a = Gather(p.base, r.offset[j]);                          // V-1 U-1 V0 U0
      const __m256i b = Gather(p.base, _mm256_add_epi32(r.offset[j], four));  // V1 U1 V2 U2
      const __m256i hv = _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(a, even), r.wx01),
                                          _mm256_madd_epi16(_mm256_and_si256(b, even), r.wx23));
      const __m256i hu = _mm256_add_epi32(
          _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(a, 8), even), r.wx01),
          _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(b, 8), even), r.wx23));
      sum_v = _mm256_add_epi32(sum_v, _mm256_mullo_epi32(CubicRow(hv), r.wy[j]));
      sum_u = _mm256_add_epi32(sum_u, _mm256_mullo_epi32(CubicRow(hu), r.wy[j]));
    }
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255);
    const __m256i v = _mm256_min_epi32(_mm256_max_epi32(CubicResult(sum_v), zero), top);
    const __m256i u = _mm256_min_epi32(_mm256_max_epi32(CubicResult(sum_u), zero), top);
    const __m256i vu = _mm256_or_si256(v, _mm256_slli_epi32(u, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                     _mm_packus_epi32(_mm256_castsi256_si128(vu), _mm256_extracti128_si256(vu, 1)));
  }
  for (; i < n; ++i) ChromaBicubicAt(p, x[i], y[i], out + 2 * i);
}

const Kernels kAvx2 = {"avx2", LumaBilinear, ChromaBilinear, LumaBicubic, ChromaBicubic};

}  // namespace

const Kernels* Avx2Kernels() { return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr; }

}  // namespace dewrap
