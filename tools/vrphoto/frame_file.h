// Side-by-side stereo frames read from files, as vrphoto capture and
// vrphoto lens take them: a JPEG (recognised by its first two bytes; side
// by side, over-under, or an MPO pair) or a raw NV21 frame of a given size.
#ifndef VRPHOTO_FRAME_FILE_H_
#define VRPHOTO_FRAME_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "stereo_input.h"

namespace vrphoto {

// A frame in the NV21 layout the dewarp component reads.
struct Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> nv21;  // width * height luma, then (height / 2) rows of V,U pairs
};

// Reads `path` as a JPEG or, when it is not one, as a raw NV21 frame of
// `width` x `height` (both needed then; only side by side). A JPEG of
// `layout` (an MPO pair whatever the layout) is turned into a side-by-side
// NV21 frame: its luma, and per 2 x 2 block the rounded mean of the block's
// Cr and Cb (128 for grayscale); a size given must be its size. Every frame
// must pass CheckFrameSize. False with a one-line reason in *error.
bool ReadFrame(const std::string& path, uint32_t width, uint32_t height, FrameLayout layout,
               Frame* frame, std::string* error);

}  // namespace vrphoto

#endif  // VRPHOTO_FRAME_FILE_H_
