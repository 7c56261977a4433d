// vrphoto check's checks of the two eyes' pixels: both decode, at the
// cropped size GPano gives, neither turned after the metadata was written
// (a thumbnail match in each of the eight turns and mirrors), and a doubtful
// stereo pair (the same picture twice, one eye gray, eyes that look
// swapped by their disparity).
#ifndef VRPHOTO_CHECK_EYES_H_
#define VRPHOTO_CHECK_EYES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "check_photo.h"

namespace vrphoto {

// Decoded eyes larger than this are refused (a JPEG header can claim
// 65535 x 65535 pixels).
constexpr uint64_t kMaxEyePixels = 100ull * 1000 * 1000;

// A width and height in pixels.
struct Size {
  int64_t width = 0;
  int64_t height = 0;
  bool operator==(const Size& o) const { return width == o.width && height == o.height; }
};

inline std::string SizeText(const Size& size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The GPano values the geometry checks need; `valid` when all six sizes
// are present and integers.
struct Geometry {
  bool any = false;  // any of the seven values is there
  bool valid = false;
  int32_t left = 0, top = 0, width = 0, height = 0, full_width = 0, full_height = 0;
};

// The sample grid the eye checks work on.
constexpr int kThumb = 16;

struct Eye {
  bool decoded = false;
  Size size;
  // Mean luma over a kThumb x kThumb grid of the image.
  std::vector<double> thumb;
  // The luma in boxes of `scale` x `scale` pixels, at most kSmallWidth wide.
  std::vector<double> small;
  int small_width = 0, small_height = 0;
  // No colour: a grayscale JPEG, or chroma that stays at its neutral value.
  bool gray = false;
};

// Decodes one eye; false with the reason in *error.
bool DecodeEye(const std::string& jpeg, Eye* eye, std::string* error);

// The findings about the eyes: their sizes against `geometry` and each
// other, a turned left eye, and the stereo pair.
void CheckEyes(const Geometry& geometry, const Eye& left, const Eye& right, Findings* findings);

}  // namespace vrphoto

#endif  // VRPHOTO_CHECK_EYES_H_
