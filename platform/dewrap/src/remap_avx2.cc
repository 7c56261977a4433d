// The remap's AVX2 kernels (x86-64): eight samples at a time, their taps
// fetched lane by lane, the same integer arithmetic as the portable
// kernels. This file alone is compiled with -mavx2 and calls nothing
// inline from elsewhere (so that no AVX2 copy of a shared inline function
// can stand in for the portable one); the component calls it only when the
// processor has AVX2. Groups whose taps would cross the frame's end or (for
// bicubic) a column edge go through the portable sampler.
#include <immintrin.h>

#include "remap.h"

namespace dewrap {
namespace {

// Samples luma or V, U pairs eight at a time with AVX2 and gives the same bytes as the portable
// kernels. Four templates, bilinear or cubic for luma or chroma, take their positions from a small
// source type, either arrays or a node row. Each group of eight is clamped, split into sample
// offsets and fractions, and checked against the plane's limits; then its taps are loaded,
// weighted and packed. A group that fails the check, and the last n % 8 samples, go one by one
// through the portable samplers. Avx2Kernels hands out the finished table.
constexpr int32_t kOne = 1 << kFracBits;
constexpr int kPrefetchRows = 10;  // luma rows; chroma rows are twice as tall

// Constants of a plane copied to all eight lanes once per kernel call.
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
  // With a plane shorter than one load the limit is -1. Offsets are at least 0, so Beyond then
  // holds for every group and the vector path is not taken.
  s.limit = _mm256_set1_epi32(limit < 0 ? -1 : static_cast<int32_t>(limit));
  return s;
}

inline __m256i Clamp(__m256i v, __m256i hi) {
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), hi);
}

// Bytes 0 and 1 of each lane as two 16-bit values.
inline __m256i Pair01(__m256i g) {
  // Spreads two neighbouring taps over the 16-bit halves that madd multiplies: 0x44332211 becomes
  // 0x00220011.
  const __m256i lo = _mm256_and_si256(g, _mm256_set1_epi32(0xff));
  const __m256i hi = _mm256_slli_epi32(_mm256_and_si256(g, _mm256_set1_epi32(0xff00)), 8);
  return _mm256_or_si256(lo, hi);
}

// The copy allows any alignment, and on x86 the first byte lands in the low bits, which is the
// order Pair01 expects.
inline int Load16(const uint8_t* p) {
  uint16_t v;
  __builtin_memcpy(&v, p, 2);
  return v;
}

// The two bytes at base + each lane's offset in off0, in the lane's low
// half, and the two at its offset in off1, in the high half.
inline __m256i Load2x2(const uint8_t* base, __m256i off0, __m256i off1) {
  // The offsets two by two through 64-bit extracts (no trip through memory).
  const __m128i a_lo = _mm256_castsi256_si128(off0), a_hi = _mm256_extracti128_si256(off0, 1);
  const __m128i b_lo = _mm256_castsi256_si128(off1), b_hi = _mm256_extracti128_si256(off1, 1);
  // Each 64-bit word carries two lane offsets, the even lane in its low half and the odd one in
  // its high half.
  const uint64_t a0 = static_cast<uint64_t>(_mm_cvtsi128_si64(a_lo));
  const uint64_t a1 = static_cast<uint64_t>(_mm_extract_epi64(a_lo, 1));
  const uint64_t a2 = static_cast<uint64_t>(_mm_cvtsi128_si64(a_hi));
  const uint64_t a3 = static_cast<uint64_t>(_mm_extract_epi64(a_hi, 1));
  const uint64_t b0 = static_cast<uint64_t>(_mm_cvtsi128_si64(b_lo));
  const uint64_t b1 = static_cast<uint64_t>(_mm_extract_epi64(b_lo, 1));
  const uint64_t b2 = static_cast<uint64_t>(_mm_cvtsi128_si64(b_hi));
  const uint64_t b3 = static_cast<uint64_t>(_mm_extract_epi64(b_hi, 1));
  auto pair = [base](uint64_t o, uint64_t q, int high) {
    // The cast drops the neighbouring lane's offset. Offsets are never negative here, since
    // positions are clamped first, so widening them without sign is right.
    const uint32_t oo = static_cast<uint32_t>(high ? o >> 32 : o);
    const uint32_t qq = static_cast<uint32_t>(high ? q >> 32 : q);
    return Load16(base + oo) | (Load16(base + qq) << 16);
  };
  return _mm256_setr_epi32(pair(a0, b0, 0), pair(a0, b0, 1), pair(a1, b1, 0), pair(a1, b1, 1),
                           pair(a2, b2, 0), pair(a2, b2, 1), pair(a3, b3, 0), pair(a3, b3, 1));
}

inline int Load32(const uint8_t* p) {
  int v;
  __builtin_memcpy(&v, p, 4);
  return v;
}

// The four bytes at base + each lane's offset. (Plain loads of offsets
// taken from the register two by two are faster than a gather instruction
// on the processors measured.)
inline __m256i Gather(const uint8_t* base, __m256i offsets) {
  const __m128i lo = _mm256_castsi256_si128(offsets), hi = _mm256_extracti128_si256(offsets, 1);
  const uint64_t o0 = static_cast<uint64_t>(_mm_cvtsi128_si64(lo));
  const uint64_t o1 = static_cast<uint64_t>(_mm_extract_epi64(lo, 1));
  const uint64_t o2 = static_cast<uint64_t>(_mm_cvtsi128_si64(hi));
  const uint64_t o3 = static_cast<uint64_t>(_mm_extract_epi64(hi, 1));
  auto at = [base](uint64_t o, int high) {
    return Load32(base + static_cast<uint32_t>(high ? o >> 32 : o));
  };
  return _mm256_setr_epi32(at(o0, 0), at(o0, 1), at(o1, 0), at(o1, 1), at(o2, 0), at(o2, 1),
                           at(o3, 0), at(o3, 1));
}

// Vertical bilinear step and rounding of the rows' horizontal sums.
inline __m256i Vertical(__m256i top, __m256i bottom, __m256i fy) {
  // The same sum as Blend: top * 256 + (bottom - top) * fy + 32768. It is a weighted mean of
  // samples and so not negative, which is why the logical shift will do.
  const __m256i mixed = _mm256_add_epi32(_mm256_slli_epi32(top, 8),
                                         _mm256_mullo_epi32(_mm256_sub_epi32(bottom, top), fy));
  return _mm256_srli_epi32(_mm256_add_epi32(mixed, _mm256_set1_epi32(32768)), 16);
}

// Pairs 256 - f (low half) with f (high half) for madd. For f = 64 a lane gives left * 192 + right
// * 64.
inline __m256i Weights(__m256i f) {
  return _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(256), f), _mm256_slli_epi32(f, 16));
}

// Packs the two 128-bit halves separately, because a 256-bit pack would work within each half and
// mix up the order. The unsigned saturation also does the clamping that CubicValue does: -3
// becomes 0 and 260 becomes 255.
inline void Store8(__m256i v, uint8_t* out) {
  const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(w, w));
}

// Asks for the source line some rows below lane 0's tap: the next output
// rows of the band start reading there, and their curved walk through the
// source defeats the processor's own prefetcher.
inline void Prefetch(const Plane& p, __m256i offsets, int rows) {
  // A prefetch is only a hint and does not fault, so the address is not compared with the frame's
  // end.
  _mm_prefetch(reinterpret_cast<const char*>(p.base) + _mm256_cvtsi256_si32(offsets) +
                   static_cast<size_t>(rows) * p.pitch,
               _MM_HINT_T0);
}

// One lane past the limit is enough to send the whole group to the portable sampler.
inline bool Beyond(__m256i offsets, const Setup& s) {
  return _mm256_movemask_epi8(_mm256_cmpgt_epi32(offsets, s.limit)) != 0;
}

// Where a kernel's positions come from: arrays, or a row of nodes every 8
// pixels (the formulas of NodeRow). Load(i) gives samples i .. i + 7.
struct FromArrays {
  const int32_t* x;
  const int32_t* y;
  void Load(int i, __m256i* xs, __m256i* ys) const {
    *xs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
    *ys = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + i));
  }
  // The single-position form of Load, for groups and tails done by the portable sampler. Both must
  // agree on a position, or the output would depend on which path a sample took.
  void At(int i, int32_t* xi, int32_t* yi) const {
    *xi = x[i];
    *yi = y[i];
  }
};

struct FromLumaNodes {
  const NodeRow* nodes;
  int first;
  void Load(int i, __m256i* xs, __m256i* ys) const {
    // first + i must be a multiple of 8: the eight lanes then lie between one pair of nodes and
    // share a single dx and dy.
    const int node = (first + i) >> 3;
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const int32_t x0 = nodes->x[node], y0 = nodes->y[node];
    const int32_t dx = (nodes->x[node + 1] - x0 + 4) >> 3;
    const int32_t dy = (nodes->y[node + 1] - y0 + 4) >> 3;
    *xs = _mm256_add_epi32(_mm256_set1_epi32(x0), _mm256_mullo_epi32(iota, _mm256_set1_epi32(dx)));
    *ys = _mm256_add_epi32(_mm256_set1_epi32(y0), _mm256_mullo_epi32(iota, _mm256_set1_epi32(dy)));
  }
  // LumaPosition8 is static inline, so the copy compiled here stays private to this translation
  // unit.
  void At(int i, int32_t* xi, int32_t* yi) const { LumaPosition8(*nodes, first + i, xi, yi); }
};

// Pairs are two luma pixels wide, so eight of them span two node gaps and need three nodes. first
// + i must be a multiple of 4.
struct FromChromaNodes {
  const NodeRow* nodes;
  int first;
  void Load(int i, __m256i* xs, __m256i* ys) const {
    const int node = (first + i) >> 2;  // lanes 0-3 from node, 4-7 from node + 1
    // Each load reads two neighbouring nodes, the left ends of both gaps; the loads at node + 1
    // read the right ends.
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(nodes->x + node));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(nodes->x + node + 1));
    const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(nodes->y + node));
    const __m128i d = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(nodes->y + node + 1));
    // x0 of nodes (node, node + 1), and of (node + 1, node + 2).
    const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    // Only elements 0 and 1 are picked, so the undefined upper half left by the cast does not
    // matter.
    const __m256i x0 = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(a), spread);
    const __m256i x1 = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(b), spread);
    const __m256i y0 = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(c), spread);
    const __m256i y1 = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(d), spread);
    const __m256i four = _mm256_set1_epi32(4);
    // Nodes can decrease along a row, so the shift must keep the sign, as >> does in
    // ChromaPosition8.
    const __m256i dx = _mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(x1, x0), four), 3);
    const __m256i dy = _mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(y1, y0), four), 3);
    // Twice each pair centre's distance from its node: centres lie at 0.5, 2.5, 4.5 and 6.5
    // pixels. With dx = 4096 the second pair moves by (5 * 4096) >> 1 = 10240, that is 2.5 source
    // pixels.
    const __m256i k2 = _mm256_setr_epi32(1, 5, 9, 13, 1, 5, 9, 13);
    const __m256i lx = _mm256_add_epi32(x0, _mm256_srai_epi32(_mm256_mullo_epi32(k2, dx), 1));
    const __m256i ly = _mm256_add_epi32(y0, _mm256_srai_epi32(_mm256_mullo_epi32(k2, dy), 1));
    *xs = _mm256_sub_epi32(
        _mm256_srai_epi32(_mm256_add_epi32(lx, _mm256_set1_epi32(nodes->x_offset)), 1),
        _mm256_set1_epi32(nodes->x_first));
    *ys = _mm256_srai_epi32(_mm256_sub_epi32(ly, _mm256_set1_epi32(kOne / 2)), 1);
  }
  void At(int i, int32_t* xi, int32_t* yi) const { ChromaPosition8(*nodes, first + i, xi, yi); }
};

// Eight positions, clamped to the plane, as whole samples and 8-bit
// fractions.
struct Bilinear {
  __m256i ix, iy, fx, fy;
};

// Clamping comes first. It leaves no negative position, so the logical shifts for the fractions
// are exact, and it gives positions on the last column or row a fraction of 0.
inline Bilinear SplitPositions(const Setup& s, __m256i xs, __m256i ys) {
  const __m256i mask = _mm256_set1_epi32(255);
  xs = Clamp(xs, s.x_max);
  ys = Clamp(ys, s.y_max);
  return {_mm256_srai_epi32(xs, kFracBits), _mm256_srai_epi32(ys, kFracBits),
          _mm256_and_si256(_mm256_srli_epi32(xs, kFracBits - 8), mask),
          _mm256_and_si256(_mm256_srli_epi32(ys, kFracBits - 8), mask)};
}

template <class Positions>
void LumaBilinearT(const Plane& p, const Positions& pos, int n, uint8_t* out) {
  // Each load takes a sample and its right neighbour. On the last column that neighbour lies
  // outside the plane, but fx is 0 there, so it has no weight and the result equals the portable
  // one with its repeated edge.
  const Setup s = MakeSetup(p, 2);
  int32_t xi, yi;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i xs, ys;
    pos.Load(i, &xs, &ys);
    const auto [ix, iy, fx, fy] = SplitPositions(s, xs, ys);
    const __m256i off0 = _mm256_add_epi32(_mm256_mullo_epi32(iy, s.pitch), ix);
    // The comparison gives an all-ones mask where a row follows, so the pitch is added only there;
    // on the last row both offsets are the same.
    const __m256i off1 =
        _mm256_add_epi32(off0, _mm256_and_si256(_mm256_cmpgt_epi32(s.last_row, iy), s.pitch));
    // off1 is at least off0, so testing it covers both rows.
    if (Beyond(off1, s)) {
      for (int k = i; k < i + 8; ++k) {
        pos.At(k, &xi, &yi);
        out[k] = LumaBilinearAt(p, xi, yi);
      }
      continue;
    }
    Prefetch(p, off0, kPrefetchRows);
    const __m256i wx = Weights(fx);
    const __m256i taps = Load2x2(p.base, off0, off1);
    const __m256i top_taps = Pair01(taps);
    const __m256i bottom_taps = Pair01(_mm256_srli_epi32(taps, 16));
    // madd gives each row's horizontal sum with 8 fraction bits, as top and bottom have in Blend.
    Store8(Vertical(_mm256_madd_epi16(top_taps, wx), _mm256_madd_epi16(bottom_taps, wx), fy),
           out + i);
  }
  // The remaining fewer than 8 samples: with n = 20, samples 16 to 19.
  for (; i < n; ++i) {
    pos.At(i, &xi, &yi);
    out[i] = LumaBilinearAt(p, xi, yi);
  }
}

template <class Positions>
void ChromaBilinearT(const Plane& p, const Positions& pos, int n, uint8_t* out) {
  // Four bytes per load: the V, U pair at ix and the one after it.
  const Setup s = MakeSetup(p, 4);
  // Keeps bytes 0 and 2 of a lane, the V values of both pairs, already spaced for madd. Shifting
  // the lane right by 8 first gives the U values.
  const __m256i even = _mm256_set1_epi32(0x00ff00ff);
  int32_t xi, yi;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i xs, ys;
    pos.Load(i, &xs, &ys);
    const auto [ix, iy, fx, fy] = SplitPositions(s, xs, ys);
    // A pair is two bytes wide, so the column offset is 2 * ix.
    const __m256i off0 =
        _mm256_add_epi32(_mm256_mullo_epi32(iy, s.pitch), _mm256_add_epi32(ix, ix));
    const __m256i off1 =
        _mm256_add_epi32(off0, _mm256_and_si256(_mm256_cmpgt_epi32(s.last_row, iy), s.pitch));
    if (Beyond(off1, s)) {
      for (int k = i; k < i + 8; ++k) {
        pos.At(k, &xi, &yi);
        ChromaBilinearAt(p, xi, yi, out + 2 * k);
      }
      continue;
    }
    Prefetch(p, off0, kPrefetchRows / 2);
    const __m256i wx = Weights(fx);
    const __m256i g0 = Gather(p.base, off0), g1 = Gather(p.base, off1);
    const __m256i v = Vertical(_mm256_madd_epi16(_mm256_and_si256(g0, even), wx),
                               _mm256_madd_epi16(_mm256_and_si256(g1, even), wx), fy);
    const __m256i u =
        Vertical(_mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(g0, 8), even), wx),
                 _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(g1, 8), even), wx), fy);
    // V goes to the low byte and U above it, which stores them V first. Both are at most 255, so
    // the lane fits 16 bits and the pack below changes no value.
    const __m256i vu = _mm256_or_si256(v, _mm256_slli_epi32(u, 8));
    const __m128i packed =
        _mm_packus_epi32(_mm256_castsi256_si128(vu), _mm256_extracti128_si256(vu, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), packed);
  }
  for (; i < n; ++i) {
    pos.At(i, &xi, &yi);
    ChromaBilinearAt(p, xi, yi, out + 2 * i);
  }
}

// Cubic weights of the lanes' fractions: taps -1, 0 in wx01, taps 1, 2 in
// wx23, as 16-bit pairs.
inline void CubicLanes(__m256i f, __m256i w[4]) {
  // The integer formulas of CubicWeightsOf, computed per lane instead of looked up. With f at most
  // 255 the largest term, f2 * 1024, is about 67 million, so 32 bits suffice.
  const __m256i f2 = _mm256_mullo_epi32(f, f), f3 = _mm256_mullo_epi32(f2, f);
  const __m256i round = _mm256_set1_epi32(4096);
  const __m256i f65536 = _mm256_slli_epi32(f, 16);
  w[0] = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(_mm256_slli_epi32(f2, 9), f3), f65536),
                       round),
      13);
  w[2] = _mm256_srai_epi32(
      _mm256_add_epi32(
          _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(f2, 10),
                                            _mm256_add_epi32(f3, _mm256_add_epi32(f3, f3))),
                           f65536),
          round),
      13);
  w[3] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(f3, _mm256_slli_epi32(f2, 8)), round),
                           13);
  // Taking the centre weight as the remainder makes the four sum to exactly 4096 whatever the
  // rounding, so a flat area keeps its value.
  w[1] = _mm256_sub_epi32(_mm256_set1_epi32(4096),
                          _mm256_add_epi32(_mm256_add_epi32(w[0], w[2]), w[3]));
}

// 16-bit pairs (a | b << 16) of two weight lanes.
inline __m256i PairOf(__m256i a, __m256i b) {
  // Weights can be negative, and the sign bits of a would otherwise overwrite b: -256 is
  // 0xffffff00 and only 0xff00 may stay.
  return _mm256_or_si256(_mm256_and_si256(a, _mm256_set1_epi32(0xffff)), _mm256_slli_epi32(b, 16));
}

// The rounding between passes that BicubicAt does as (h + 8) >> 4.
inline __m256i CubicRow(__m256i h) {
  return _mm256_srai_epi32(_mm256_add_epi32(h, _mm256_set1_epi32(8)), 4);
}

// Rounds but does not clamp. Luma leaves that to the saturation in Store8, chroma clamps before
// joining its channels.
inline __m256i CubicResult(__m256i sum) {
  return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(1 << 19)), 20);
}

// When scalar is set the weights have not been filled in, so callers must test it before using
// them.
struct CubicRows {
  __m256i offset[4];  // row offsets of taps -1 .. 2, plus the first tap's column
  __m256i wy[4];
  __m256i wx01, wx23;
  bool scalar;
};

// Taps and weights of 8 positions; `scalar` when a tap column leaves the
// plane or a gather would pass its end. `tap_bytes` per sample.
inline CubicRows CubicSetup(const Setup& s, const Plane& p, __m256i xs, __m256i ys,
                            int sample_bytes, int gather_bytes) {
  CubicRows r;
  const __m256i mask = _mm256_set1_epi32(255);
  xs = Clamp(xs, s.x_max);
  ys = Clamp(ys, s.y_max);
  const __m256i ix = _mm256_srai_epi32(xs, kFracBits), iy = _mm256_srai_epi32(ys, kFracBits);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i first = _mm256_sub_epi32(ix, one);
  // The four columns are loaded together, so they must really lie inside the plane: ix from 1 to
  // cols - 3. The portable sampler takes the rest and repeats the edge.
  const __m256i inside = _mm256_and_si256(
      _mm256_cmpgt_epi32(first, _mm256_set1_epi32(-1)),
      _mm256_cmpgt_epi32(_mm256_set1_epi32(p.cols - 2), ix));  // ix + 2 <= cols - 1
  const __m256i column = _mm256_mullo_epi32(first, _mm256_set1_epi32(sample_bytes));
  __m256i last = _mm256_setzero_si256();
  for (int j = 0; j < 4; ++j) {
    __m256i row = _mm256_add_epi32(iy, _mm256_set1_epi32(j - 1));
    // Rows, unlike columns, have an offset each, so they can be clamped here and the top and
    // bottom edges stay on the vector path.
    row = _mm256_min_epi32(_mm256_max_epi32(row, _mm256_setzero_si256()), s.last_row);
    r.offset[j] = _mm256_add_epi32(_mm256_mullo_epi32(row, s.pitch), column);
    last = _mm256_max_epi32(last, r.offset[j]);
  }
  // s.limit was made for loads of 4 bytes. Chroma reads 8 bytes per row in two loads, so its limit
  // is 4 lower.
  const __m256i limit = _mm256_sub_epi32(s.limit, _mm256_set1_epi32(gather_bytes - 4));
  r.scalar = _mm256_movemask_epi8(inside) != -1 ||
             _mm256_movemask_epi8(_mm256_cmpgt_epi32(last, limit)) != 0;
  if (r.scalar) return r;
  __m256i wx[4];
  CubicLanes(_mm256_and_si256(_mm256_srli_epi32(xs, kFracBits - 8), mask), wx);
  r.wx01 = PairOf(wx[0], wx[1]);
  r.wx23 = PairOf(wx[2], wx[3]);
  CubicLanes(_mm256_and_si256(_mm256_srli_epi32(ys, kFracBits - 8), mask), r.wy);
  return r;
}

template <class Positions>
void LumaBicubicT(const Plane& p, const Positions& pos, int n, uint8_t* out) {
  const Setup s = MakeSetup(p, 4);
  int32_t xi, yi;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i xs, ys;
    pos.Load(i, &xs, &ys);
    const CubicRows r = CubicSetup(s, p, xs, ys, 1, 4);
    if (!r.scalar) Prefetch(p, r.offset[3], kPrefetchRows);
    if (r.scalar) {
      for (int k = i; k < i + 8; ++k) {
        pos.At(k, &xi, &yi);
        out[k] = LumaBicubicAt(p, xi, yi);
      }
      continue;
    }
    __m256i sum = _mm256_setzero_si256();
    for (int j = 0; j < 4; ++j) {
      const __m256i g = Gather(p.base, r.offset[j]);
      // One load holds taps -1 to 2: the low two bytes take wx01, the high two wx23.
      const __m256i h =
          _mm256_add_epi32(_mm256_madd_epi16(Pair01(g), r.wx01),
                           _mm256_madd_epi16(Pair01(_mm256_srli_epi32(g, 16)), r.wx23));
      // A row value can reach 255 * 256 = 65280 even without overshoot, too large for a signed
      // 16-bit factor, hence the 32-bit multiply.
      sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(CubicRow(h), r.wy[j]));
    }
    Store8(CubicResult(sum), out + i);
  }
  for (; i < n; ++i) {
    pos.At(i, &xi, &yi);
    out[i] = LumaBicubicAt(p, xi, yi);
  }
}

template <class Positions>
void ChromaBicubicT(const Plane& p, const Positions& pos, int n, uint8_t* out) {
  const Setup s = MakeSetup(p, 4);
  const __m256i even = _mm256_set1_epi32(0x00ff00ff);
  int32_t xi, yi;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i xs, ys;
    pos.Load(i, &xs, &ys);
    // Two bytes per sample and four taps make 8 bytes per row.
    const CubicRows r = CubicSetup(s, p, xs, ys, 2, 8);
    if (!r.scalar) Prefetch(p, r.offset[3], kPrefetchRows / 2);
    if (r.scalar) {
      for (int k = i; k < i + 8; ++k) {
        pos.At(k, &xi, &yi);
        ChromaBicubicAt(p, xi, yi, out + 2 * k);
      }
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
    // Clamping has to come before V and U are joined: a negative V would set the bits of U, and a
    // U above 255 would not fit the upper byte.
    const __m256i v = _mm256_min_epi32(_mm256_max_epi32(CubicResult(sum_v), zero), top);
    const __m256i u = _mm256_min_epi32(_mm256_max_epi32(CubicResult(sum_u), zero), top);
    const __m256i vu = _mm256_or_si256(v, _mm256_slli_epi32(u, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                     _mm_packus_epi32(_mm256_castsi256_si128(vu), _mm256_extracti128_si256(vu, 1)));
  }
  for (; i < n; ++i) {
    pos.At(i, &xi, &yi);
    ChromaBicubicAt(p, xi, yi, out + 2 * i);
  }
}

void LumaBilinear(const Plane& p, const int32_t* x, const int32_t* y, int n, uint8_t* out) {
  LumaBilinearT(p, FromArrays{x, y}, n, out);
}
void ChromaBilinear(const Plane& p, const int32_t* x, const int32_t* y, int n, uint8_t* out) {
  ChromaBilinearT(p, FromArrays{x, y}, n, out);
}
void LumaBicubic(const Plane& p, const int32_t* x, const int32_t* y, int n, uint8_t* out) {
  LumaBicubicT(p, FromArrays{x, y}, n, out);
}
void ChromaBicubic(const Plane& p, const int32_t* x, const int32_t* y, int n, uint8_t* out) {
  ChromaBicubicT(p, FromArrays{x, y}, n, out);
}
// The source keeps a pointer to nodes, which is valid for the length of this call only.
void LumaBilinear8(const Plane& p, const NodeRow& nodes, int first, int n, uint8_t* out) {
  LumaBilinearT(p, FromLumaNodes{&nodes, first}, n, out);
}
void ChromaBilinear8(const Plane& p, const NodeRow& nodes, int first, int n, uint8_t* out) {
  ChromaBilinearT(p, FromChromaNodes{&nodes, first}, n, out);
}
void LumaBicubic8(const Plane& p, const NodeRow& nodes, int first, int n, uint8_t* out) {
  LumaBicubicT(p, FromLumaNodes{&nodes, first}, n, out);
}
void ChromaBicubic8(const Plane& p, const NodeRow& nodes, int first, int n, uint8_t* out) {
  ChromaBicubicT(p, FromChromaNodes{&nodes, first}, n, out);
}

// Listed in the field order of Kernels: four array kernels, then the four node kernels.
const Kernels kAvx2 = {"avx2",        LumaBilinear,    ChromaBilinear, LumaBicubic,   ChromaBicubic,
                       LumaBilinear8, ChromaBilinear8, LumaBicubic8,   ChromaBicubic8};

}  // namespace

// Asks the running processor, so the result can be null even though the kernels are built in; test
// it before use.
const Kernels* Avx2Kernels() { return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr; }

}  // namespace dewrap
