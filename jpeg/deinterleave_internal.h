// De-interleaving of chroma byte pairs (NV21 / NV12 chroma rows) into two
// planes: SSE2 on x86-64, NEON on arm64, a portable loop elsewhere. Every
// path gives the same bytes. Pure; safe on any thread.
#ifndef NELU_JPEG_DEINTERLEAVE_INTERNAL_H_
#define NELU_JPEG_DEINTERLEAVE_INTERNAL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#define NELU_DEINTERLEAVE_SIMD "SSE2"
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define NELU_DEINTERLEAVE_SIMD "NEON"
#endif

namespace nelu {
namespace jpeg {

// The vector instructions Deinterleave uses on this target ("SSE2",
// "NEON"), or null when it has only the portable loop.
#if defined(NELU_DEINTERLEAVE_SIMD)
inline constexpr const char* kDeinterleaveSimd = NELU_DEINTERLEAVE_SIMD;
#else
inline constexpr const char* kDeinterleaveSimd = nullptr;
#endif

namespace internal {
inline std::atomic<bool> deinterleave_portable_only{false};
}  // namespace internal

// For tests: true makes Deinterleave, in every thread, take the portable
// loop even where vector instructions exist; false restores them. Returns
// the previous setting.
inline bool SetDeinterleavePortableOnly(bool portable_only) {
  return internal::deinterleave_portable_only.exchange(portable_only);
}

// The portable loop: pairs [begin, count) of `pairs` into `first` and
// `second`.
inline void DeinterleavePortable(const uint8_t* pairs, size_t begin, size_t count, uint8_t* first,
                                 uint8_t* second) {
  for (size_t i = begin; i < count; ++i) {
    first[i] = pairs[2 * i];
    second[i] = pairs[2 * i + 1];
  }
}

// Splits `count` byte pairs into their first and second bytes.
inline void Deinterleave(const uint8_t* pairs, size_t count, uint8_t* first, uint8_t* second) {
  size_t i = 0;
#if defined(NELU_DEINTERLEAVE_SIMD)
  if (!internal::deinterleave_portable_only.load(std::memory_order_relaxed)) {
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi16(0x00FF);
    for (; i + 16 <= count; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 2 * i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 2 * i + 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(first + i),
                       _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(second + i),
                       _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
    }
#else
    // vld2q splits 32 interleaved bytes into the even and the odd ones.
    for (; i + 16 <= count; i += 16) {
      const uint8x16x2_t split = vld2q_u8(pairs + 2 * i);
      vst1q_u8(first + i, split.val[0]);
      vst1q_u8(second + i, split.val[1]);
    }
#endif
  }
#endif
  DeinterleavePortable(pairs, i, count, first, second);
}

}  // namespace jpeg
}  // namespace nelu

#endif  // NELU_JPEG_DEINTERLEAVE_INTERNAL_H_
