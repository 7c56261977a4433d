// Side-by-side frames read from files (see frame_file.h).
#include "frame_file.h"

#include "input_file.h"
#include "pipeline_setup.h"
#include "stereo_input.h"

namespace vrphoto {
namespace {

// A JPEG frame of `layout` (or an MPO pair) as an NV21 side-by-side frame:
// full-resolution luma, and per 2x2 block the rounded mean of the block's
// Cr and Cb (128 for grayscale).
bool FrameFromJpeg(const std::string& jpeg, FrameLayout layout, Frame* frame, std::string* error) {
  DecodedFrame decoded;
  if (!DecodeStereoFrame(jpeg, layout, &decoded, error)) return false;
  frame->width = decoded.width;
  frame->height = decoded.height;
  const int components = decoded.components;
  const std::vector<uint8_t> pixels = std::move(decoded.pixels);
  const size_t w = frame->width, h = frame->height;
  // The 128 fill is the neutral chroma a grayscale frame keeps; luma is always overwritten below.
  // A 4x2 frame gets 8 luma bytes and 4 chroma bytes.
  frame->nv21.assign(w * h + w * (h / 2), 128);
  // Stepping by the component count takes the first sample of each pixel, so one loop serves both
  // grayscale and three-component pixels.
  for (size_t i = 0; i < w * h; ++i) frame->nv21[i] = pixels[i * components];
  if (components == 3) {
    uint8_t* chroma = frame->nv21.data() + w * h;
    for (size_t by = 0; by < h / 2; ++by) {
      for (size_t bx = 0; bx < w / 2; ++bx) {
        unsigned cb = 0, cr = 0;
        for (size_t dy = 0; dy < 2; ++dy) {
          for (size_t dx = 0; dx < 2; ++dx) {
            // Pixels are interleaved, three bytes each, in rows of w pixels; (2 * bx + dx, 2 * by
            // + dy) is the pixel's place in the full-size image.
            const uint8_t* p = &pixels[((2 * by + dy) * w + 2 * bx + dx) * 3];
            cb += p[1];
            cr += p[2];
          }
        }
        // NV21 stores Cr before Cb. Adding 2 rounds the mean of four to nearest: a sum of 7 gives
        // 2, and the largest sum, 1020, gives 255, so the cast loses nothing.
        chroma[by * w + 2 * bx] = static_cast<uint8_t>((cr + 2) / 4);
        chroma[by * w + 2 * bx + 1] = static_cast<uint8_t>((cb + 2) / 4);
      }
    }
  }
  return true;
}

// Checks a raw NV21 frame's size against the file before reading it.
bool FrameFromRawNv21(InputFile* in, uint32_t width, uint32_t height, Frame* frame,
                      std::string* error) {
  if (width == 0 || height == 0) {
    *error = "not a JPEG, and a raw NV21 frame needs its size: give --width and --height";
    return false;
  }
  if (!CheckFrameSize(width, height, error)) return false;
  // Widening the first factor makes the whole product 64-bit, so large sizes cannot wrap around in
  // 32 bits. For 4x2 this is 12 bytes.
  const uint64_t expected = uint64_t{width} * height * 3 / 2;
  if (in->size() != expected) {
    *error = "a " + std::to_string(width) + "x" + std::to_string(height) + " NV21 frame has " +
             std::to_string(expected) + " bytes, the file has " + std::to_string(in->size());
    return false;
  }
  std::string bytes;
  if (!in->ReadAll(expected, &bytes, error)) return false;
  // The size was compared before the read, so the count is checked again in case the file changed
  // in between.
  if (bytes.size() != expected) {
    *error = "cannot be read: its size changed while being read";
    return false;
  }
  frame->width = width;
  frame->height = height;
  frame->nv21.assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace

bool ReadFrame(const std::string& path, uint32_t width, uint32_t height, FrameLayout layout,
               Frame* frame, std::string* error) {
  InputFile in;
  if (!in.Open(path, error)) return false;
  unsigned char head[2] = {0, 0};
  in.stream().read(reinterpret_cast<char*>(head), 2);
  // A file shorter than two bytes fails the gcount test and is handled as raw.
  const bool is_jpeg = in.stream().gcount() == 2 && head[0] == 0xFF && head[1] == 0xD8;
  if (!is_jpeg && layout != FrameLayout::kSideBySide) {
    *error = "not a JPEG: --layout over-under is for a JPEG frame";
    return false;
  }
  if (!is_jpeg) return FrameFromRawNv21(&in, width, height, frame, error);
  std::string jpeg;
  if (!in.ReadAll(kMaxJpegFileSize, &jpeg, error)) return false;
  if (!FrameFromJpeg(jpeg, layout, frame, error)) return false;
  // Zero means the dimension was not given, so each is checked on its own. The comparison uses the
  // decoded frame, which is already stored in *frame when this fails.
  if ((width != 0 && width != frame->width) || (height != 0 && height != frame->height)) {
    *error = "the JPEG is " + std::to_string(frame->width) + "x" + std::to_string(frame->height) +
             ", not the size given with --width/--height";
    return false;
  }
  return true;
}

}  // namespace vrphoto
