// The dewarp table of one frame size: for each eye, the exact source point
// of every step-th output pixel in both directions (the nodes; step 8 for
// eyes of 2560 pixels and more on each side, finer for smaller ones, where the map
// bends more between nodes), between which the remap interpolates
// bilinearly, and a class per 8 x 8 block of output pixels:
// every sample seen, none seen, or mixed, with the exact seen/unseen bits
// of the block's luma and chroma samples. Internal to the dewarp component.
#ifndef DEWRAP_SRC_LENS_TABLE_H_
#define DEWRAP_SRC_LENS_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mapping_v2.h"

namespace dewrap {

class WorkerPool;

constexpr int kBlock = 8;      // side of a block of output pixels
constexpr int kFracBits = 12;  // fraction bits of the remap's fixed-point positions
constexpr uint32_t kBlockUnseen = 0xffffffffu;
constexpr uint32_t kBlockSeen = 0xfffffffeu;  // other values: index of the block's masks

struct EyeTable {
  int eye_width = 0;
  int height = 0;
  int origin = 0;      // frame column of the half's column 0
  int first_pair = 0;  // frame chroma pair of the half's first complete pair
  int pairs = 0;       // complete chroma pairs of the half per row: eye_width / 2
  int blocks_x = 0;    // ceil(eye_width / 8)
  int blocks_y = 0;    // ceil(height / 8)
  int step = 8;        // output pixels between nodes: 1, 2, 4 or 8
  int step_shift = 3;  // log2(step)
  int nodes_x = 0;     // 8 blocks_x / step + 1
  int nodes_y = 0;     // 8 blocks_y / step + 1
  // Source point (x, y) of output pixel (step i, step j), in the half's
  // coordinates, at [2 (j nodes_x + i)].
  std::vector<float> nodes;
  std::vector<uint32_t> blocks;  // blocks_y x blocks_x classes
  // Mixed block n: luma bit (8 r + c) for pixel (8 bx + c, 8 by + r); chroma
  // bit (4 r + c) for pair (4 bx + c) of chroma row (4 by + r). 1 = seen.
  std::vector<uint64_t> luma_masks;
  std::vector<uint16_t> chroma_masks;
};

struct Table {
  int width = 0;
  int height = 0;
  Interpolation interpolation = Interpolation::kBilinear;
  EyeTable eye[2];
  size_t Bytes() const;
};

// Builds the table of `mapping` for frames of width x height (both at least
// 2 x 1 and at most kMaxFrameSide) on `pool`. Null when memory runs out.
std::unique_ptr<Table> BuildTable(const MappingV2& mapping, int width, int height,
                                  WorkerPool* pool);

}  // namespace dewrap

#endif  // DEWRAP_SRC_LENS_TABLE_H_
