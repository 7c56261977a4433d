// De-interleaving of chroma byte pairs (NV21 / NV12 chroma rows) into two
// planes, with SSE2 where the target has it. Pure; safe on any thread.
#ifndef NELU_JPEG_DEINTERLEAVE_H_
#define NELU_JPEG_DEINTERLEAVE_H_

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nelu {
namespace jpeg {

// Splits `count` byte pairs into their first and second bytes.
inline void Deinterleave(const uint8_t* pairs, size_t count, uint8_t* first, uint8_t* second) {
  size_t i = 0;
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
#endif
  for (; i < count; ++i) {
    first[i] = pairs[2 * i];
    second[i] = pairs[2 * i + 1];
  }
}

}  // namespace jpeg
}  // namespace nelu

#endif  // NELU_JPEG_DEINTERLEAVE_H_
