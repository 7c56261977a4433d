// The rule for the chunks of an extended packet: complete only when the
// chunks, less their copies, agree on the length and cover it once; the
// reason otherwise, and the chunks that make the packet in offset order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xmpmeta/extended_chunks_internal.h"

namespace xmpmeta {
namespace {

struct Case {
  const char* name;
  std::vector<ExtendedChunkPlace> chunks;  // {total, offset, size}
  std::vector<bool> copy;                  // what same_bytes says of each chunk
  std::string problem;                     // "" when complete
  std::vector<size_t> order;               // complete: the chunks placed
};

const Case kCases[] = {
    {"None", {}, {}, "", {}},
    {"One", {{10, 0, 10}}, {false}, "", {0}},
    {"InOrder", {{10, 0, 4}, {10, 4, 6}}, {false, false}, "", {0, 1}},
    {"OutOfOrder", {{10, 4, 6}, {10, 0, 4}}, {false, false}, "", {1, 0}},
    {"EmptyPacket", {{0, 0, 0}}, {false}, "", {0}},
    {"CopyPassedOver", {{10, 0, 4}, {10, 4, 6}, {10, 0, 4}}, {false, false, true}, "", {0, 1}},
    {"TotalsDisagree",
     {{10, 0, 4}, {11, 4, 6}},
     {false, false},
     "the chunks disagree on the packet length",
     {}},
    {"PastTheEnd",
     {{10, 0, 4}, {10, 8, 6}},
     {false, false},
     "a chunk at offset 8 runs past the packet's length 10",
     {}},
    {"Gap", {{10, 0, 4}, {10, 6, 4}}, {false, false}, "gap at offset 4", {}},
    {"Overlap", {{10, 0, 6}, {10, 4, 6}}, {false, false}, "overlap at offset 4", {}},
    {"TwoDifferentAtOnePlace",
     {{10, 0, 4}, {10, 0, 4}, {10, 4, 6}},
     {false, false, false},
     "two different chunks at offset 0",
     {}},
    {"EndsShort", {{10, 0, 4}, {10, 4, 3}}, {false, false}, "the chunks end at 7 of 10", {}},
};

class ExtendedChunksRule : public ::testing::TestWithParam<Case> {};

TEST_P(ExtendedChunksRule, JudgesTheChunks) {
  const Case& c = GetParam();
  std::vector<std::pair<size_t, size_t>> asked;
  const ExtendedChunksVerdict verdict =
      JudgeExtendedChunks(c.chunks, [&](size_t placed, size_t chunk) {
        asked.emplace_back(placed, chunk);
        return c.copy[chunk];
      });
  EXPECT_EQ(verdict.complete, !c.chunks.empty() && c.problem.empty());
  EXPECT_EQ(verdict.problem, c.problem);
  EXPECT_EQ(verdict.order, c.order);
  for (const auto& pair : asked) {
    // Only chunks of one place are compared.
    EXPECT_EQ(c.chunks[pair.first].offset, c.chunks[pair.second].offset);
    EXPECT_EQ(c.chunks[pair.first].size, c.chunks[pair.second].size);
  }
  if (verdict.totals_agree) {
    EXPECT_EQ(verdict.total, c.chunks.front().total);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtendedChunksRule, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xmpmeta
