// The rule for the chunks of an extended XMP packet.
#include <algorithm>
#include <numeric>

#include "xmpmeta/extended_chunks_internal.h"

namespace xmpmeta {

// Works in three passes: equal totals, then each chunk's bounds, then a sweep in offset order. The
// first failure returns at once with `order` empty; failures after the first pass still carry the
// agreed total.
ExtendedChunksVerdict JudgeExtendedChunks(
    const std::vector<ExtendedChunkPlace>& chunks,
    const std::function<bool(size_t placed, size_t chunk)>& same_bytes) {
  ExtendedChunksVerdict verdict;
  if (chunks.empty()) return verdict;
  const uint32_t total = chunks.front().total;
  for (const ExtendedChunkPlace& chunk : chunks) {
    if (chunk.total != total) {
      verdict.problem = "the chunks disagree on the packet length";
      return verdict;
    }
  }
  verdict.totals_agree = true;
  verdict.total = total;

  // Chunks in file order with the right offsets stay in that order; the
  // copies of a chunk come right after it.
  std::vector<size_t> sorted(chunks.size());
  std::iota(sorted.begin(), sorted.end(), size_t{0});
  std::stable_sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) {
    // Size breaks ties so that an empty chunk comes before a non-empty one at its offset; the
    // other way round, the sweep would call it an overlap.
    return chunks[a].offset < chunks[b].offset ||
           (chunks[a].offset == chunks[b].offset && chunks[a].size < chunks[b].size);
  });
  for (const size_t i : sorted) {
    // Added in 64 bits: in 32 bits, offset 4294967290 plus size 10 would wrap to 4 and pass.
    if (uint64_t{chunks[i].offset} + chunks[i].size > total) {
      verdict.problem = "a chunk at offset " + std::to_string(chunks[i].offset) +
                        " runs past the packet's length " + std::to_string(total);
      return verdict;
    }
  }
  // The placed chunks cover [0, covered) exactly once. With (offset, size) of (0,50), (0,50),
  // (50,50) and equal bytes, the second is skipped, `covered` stays 50, and the third brings it to
  // 100.
  uint64_t covered = 0;
  std::vector<size_t> placed;
  for (const size_t i : sorted) {
    const ExtendedChunkPlace& chunk = chunks[i];
    if (!placed.empty()) {
      const ExtendedChunkPlace& before = chunks[placed.back()];
      const bool same_place = before.offset == chunk.offset && before.size == chunk.size;
      if (same_place && same_bytes(placed.back(), i)) continue;  // a copy
      if (chunk.offset < covered) {
        verdict.problem = (same_place ? "two different chunks at offset " : "overlap at offset ") +
                          std::to_string(chunk.offset);
        return verdict;
      }
    }
    if (chunk.offset > covered) {
      verdict.problem = "gap at offset " + std::to_string(covered);
      return verdict;
    }
    covered += chunk.size;
    placed.push_back(i);
  }
  // Only a shortfall can get here, as the bounds pass keeps `covered` from exceeding `total`.
  if (covered != total) {
    verdict.problem =
        "the chunks end at " + std::to_string(covered) + " of " + std::to_string(total);
    return verdict;
  }
  verdict.complete = true;
  verdict.order = std::move(placed);
  return verdict;
}

}  // namespace xmpmeta
