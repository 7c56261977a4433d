// The chroma de-interleave: the vector path of this target (SSE2 on x86-64,
// NEON on arm64) splits every pair like the portable loop, at every length
// around the vector width and from any start, and writes nothing past
// `count`; the switch to the portable loop takes effect and can be undone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "jpeg/deinterleave_internal.h"

namespace {

using nelu::jpeg::Deinterleave;
using nelu::jpeg::SetDeinterleavePortableOnly;

TEST(DeinterleaveTest, EveryPathSplitsEveryPairAndWritesNothingPast) {
  std::printf("vector path here: %s\n",
              nelu::jpeg::kDeinterleaveSimd != nullptr ? nelu::jpeg::kDeinterleaveSimd : "none");
  std::mt19937 rng(14);
  std::vector<uint8_t> pairs(2 * 200 + 7);
  for (auto& b : pairs) b = static_cast<uint8_t>(rng() >> 24);
  for (bool portable : {false, true}) {
    const bool before = SetDeinterleavePortableOnly(portable);
    for (size_t start = 0; start < 7; ++start) {
      for (size_t count = 0; count <= 200; ++count) {
        SCOPED_TRACE(::testing::Message() << (portable ? "portable" : "vector") << ", start "
                                          << start << ", count " << count);
        std::vector<uint8_t> first(count + 1, 0xA5), second(count + 1, 0x5A);
        Deinterleave(pairs.data() + start, count, first.data(), second.data());
        for (size_t i = 0; i < count; ++i) {
          ASSERT_EQ(first[i], pairs[start + 2 * i]) << "first " << i;
          ASSERT_EQ(second[i], pairs[start + 2 * i + 1]) << "second " << i;
        }
        ASSERT_EQ(first[count], 0xA5);
        ASSERT_EQ(second[count], 0x5A);
      }
    }
    EXPECT_EQ(SetDeinterleavePortableOnly(before), portable);
  }
}

}  // namespace
