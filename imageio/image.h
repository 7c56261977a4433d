// Images in memory for the tests, the tool and the benchmarks: full-range
// YCbCr with one Cb and Cr per pixel, packed RGB, the conversions between
// them, and the raw camera layouts (NV21, NV12, planar 4:2:0, with or
// without padding).
#ifndef NELU_IMAGEIO_IMAGE_H_
#define NELU_IMAGEIO_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imageio {

// A YCbCr image (JFIF full range) with one Cb and one Cr per pixel.
struct YuvImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y, cb, cr;  // width * height each, row-major

  YuvImage() = default;
  YuvImage(int w, int h);
  size_t At(int x, int row) const { return static_cast<size_t>(row) * width + x; }
};

// Packed RGB, 3 bytes per pixel, rows width * 3 bytes apart.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;

  RgbImage() = default;
  RgbImage(int w, int h);
};

// v rounded to the nearest byte value, 0 and 255 at the ends.
uint8_t ClampToByte(double v);

// JFIF's equations, rounded to the nearest byte.
RgbImage ToRgb(const YuvImage& image);
YuvImage ToYuv(const RgbImage& image);

// Columns [x0, x0 + width) of `image`.
YuvImage CropColumns(const YuvImage& image, int x0, int width);
RgbImage CropColumns(const RgbImage& image, int x0, int width);
// Rows [y0, y0 + height) of `image`.
YuvImage CropRows(const YuvImage& image, int y0, int height);
// `left` and `right` side by side (same height).
YuvImage SideBySide(const YuvImage& left, const YuvImage& right);
RgbImage SideBySide(const RgbImage& left, const RgbImage& right);

// Raw layouts. The chroma sample stored for each 2 x 2 block is the one of
// the block's top-left pixel; only complete blocks are stored.
//
// NV21 unpadded, exactly ((width * height) * 3) / 2 bytes: luma, then
// height / 2 rows of width bytes of (Cr, Cb) pairs; bytes past them are 0xA5.
std::vector<uint8_t> ToNV21(const YuvImage& image);
// Padded NV21 / NV12: luma rows `stride` bytes apart in `scanline` rows, then
// scanline / 2 chroma rows of `stride` bytes (NV12: Cb first). Padding 0xA5.
std::vector<uint8_t> ToNV21Padded(const YuvImage& image, int stride, int scanline);
std::vector<uint8_t> ToNV12Padded(const YuvImage& image, int stride, int scanline);
// Padded planar 4:2:0: luma as above, then the U plane and right after it the
// V plane, each (stride / 2) x (scanline / 2). Padding 0xA5.
std::vector<uint8_t> ToYUV420pPadded(const YuvImage& image, int stride, int scanline);

}  // namespace imageio

#endif  // NELU_IMAGEIO_IMAGE_H_
