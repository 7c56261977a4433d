// The rule that decides whether the chunks of one extended XMP packet make
// the packet, and why not: the XMP reader and the tool's check judge by it.
#ifndef XMPMETA_EXTENDED_CHUNKS_INTERNAL_H_
#define XMPMETA_EXTENDED_CHUNKS_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace xmpmeta {

// What one chunk of a GUID declares.
struct ExtendedChunkPlace {
  uint32_t total = 0;   // the packet's length
  uint32_t offset = 0;  // of the chunk's bytes in the packet
  size_t size = 0;      // the chunk's bytes
};

struct ExtendedChunksVerdict {
  // The chunks, but the copies of a chunk, cover the packet exactly once.
  bool complete = false;
  bool totals_agree = false;  // every chunk declares `total`
  uint32_t total = 0;
  // Why not complete, in one line: "the chunks disagree on the packet
  // length", "a chunk at offset 900 runs past the packet's length 800",
  // "gap at offset 100", "two different chunks at offset 0", "overlap at
  // offset 50", "the chunks end at 500 of 800". Empty when complete, and
  // when there is no chunk.
  std::string problem;
  // Complete: the chunks that make the packet (indexes into the list),
  // in offset order.
  std::vector<size_t> order;
};

// Judges `chunks` (in file order): they must agree on the total and, placed
// by offset (a stable sort by offset, then size), cover [0, total) once.
// A chunk at the offset of the chunk placed before it is a copy, passed
// over, when same_bytes(placed, chunk) says that it holds the same bytes
// (asked only for chunks of the same offset, size and total).
ExtendedChunksVerdict JudgeExtendedChunks(
    const std::vector<ExtendedChunkPlace>& chunks,
    const std::function<bool(size_t placed, size_t chunk)>& same_bytes);

}  // namespace xmpmeta

#endif  // XMPMETA_EXTENDED_CHUNKS_INTERNAL_H_
