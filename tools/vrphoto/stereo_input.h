// What vrphoto capture takes as a JPEG frame, as the side-by-side frame the
// capture pipeline splits: a side-by-side JPEG as it is, an over-under one
// with its top half put left of its bottom half, and an MPO stereo pair
// (recognised by its content: an MPF index listing two images, whatever
// the layout asked for) with its first image left of its second.
#ifndef VRPHOTO_STEREO_INPUT_H_
#define VRPHOTO_STEREO_INPUT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vrphoto {

enum class FrameLayout { kSideBySide, kOverUnder };

// A decoded side-by-side frame: 3 samples per pixel, full-range YCbCr (an
// RGB JPEG converted), or 1 per pixel when every image is greyscale.
struct DecodedFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 0;
  std::vector<uint8_t> pixels;
  std::string source;  // "" for a single JPEG, "MPO stereo pair" for an MPO
};

// Decodes `jpeg` as a frame of `layout` into *frame. The frame's size is
// checked with CheckFrameSize (pipeline_setup.h) before any pixel is
// decoded. False with a one-line reason in *error, also for damaged data,
// an over-under JPEG of odd height and an MPO whose images differ in size.
bool DecodeStereoFrame(const std::string& jpeg, FrameLayout layout, DecodedFrame* frame,
                       std::string* error);

}  // namespace vrphoto

#endif  // VRPHOTO_STEREO_INPUT_H_
