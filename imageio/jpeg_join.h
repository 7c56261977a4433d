// Two JPEG eyes as one JPEG, side by side or one over the other, joined in
// the DCT domain where their blocks line up (libjpeg's
// jpeg_read_coefficients / jpeg_write_coefficients), else decoded and
// encoded again.
//
// A join is lossless when both eyes have the same size, colour space,
// sampling factors and quantisation tables, and the seam (the eye's width
// side by side, its height one over the other) is a multiple of the iMCU
// size (8 x the largest sampling factor: 16 for 4:2:0): every block is
// copied, and a decoder without fancy upsampling gives each eye's pixels
// exactly. When the seam is a multiple of 8 but not of the iMCU size (a
// 3016-pixel eye in 4:2:0), the blocks that line up are copied (every luma
// block, the first eye's chroma blocks before the seam) and the others are
// made again from the samples their eyes decode to, with the same
// quantisation tables. Anything else is decoded and encoded again at
// `JoinOptions::quality`.
//
// libjpeg's errors end the join through longjmp inside the helper that owns
// the libjpeg objects; no object with a destructor lives in that scope.
// Nothing is printed. Stateless; safe on any thread.
#ifndef NELU_IMAGEIO_JPEG_JOIN_H_
#define NELU_IMAGEIO_JPEG_JOIN_H_

#include <cstdint>
#include <string>

namespace imageio {

enum class StereoLayout {
  kSideBySide,  // first eye left, second eye right
  kOverUnder,   // first eye on top
};

enum class JoinMethod {
  kLossless,   // every DCT block copied
  kPartial,    // the blocks that line up copied, the others made again
  kReencoded,  // decoded and encoded again
};

struct JoinOptions {
  StereoLayout layout = StereoLayout::kSideBySide;
  // Quality of a re-encoded join (libjpeg's defaults, 4:2:0).
  int quality = 95;
  // Larger eyes are refused before they are decoded.
  uint64_t max_pixels_per_eye = 100ull * 1000 * 1000;
  // For measurements: false re-encodes instead of joining in part; true
  // re-encodes always.
  bool allow_partial = true;
  bool force_reencode = false;
};

struct JoinedJpeg {
  std::string jpeg;
  uint32_t width = 0;  // of the joined image
  uint32_t height = 0;
  JoinMethod method = JoinMethod::kLossless;
  // For kPartial and kReencoded: why the join is not lossless, one phrase
  // ("the seam at 3016 pixels is not on the 16-pixel MCU grid").
  std::string why;
  // For kPartial: blocks copied and blocks made again, of all components.
  uint64_t blocks_copied = 0;
  uint64_t blocks_made = 0;
};

// Joins `first` and `second` into *out. Damaged data (libjpeg's
// corrupt-data warnings, a header that claims more than
// kMaxPixelsPerJpegByte pixels per byte) and eyes of different sizes are
// refused. False with a one-line reason in *error ("the eyes differ in
// size: 64x32 and 64x30", "second eye: damaged: ...").
bool JoinJpegs(const std::string& first, const std::string& second, const JoinOptions& options,
               JoinedJpeg* out, std::string* error);

}  // namespace imageio

#endif  // NELU_IMAGEIO_JPEG_JOIN_H_
