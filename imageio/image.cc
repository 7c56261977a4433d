// Images in memory (see image.h).
#include "imageio/image.h"

#include <algorithm>
#include <cmath>

#include "imageio/noise.h"

namespace imageio {
namespace {

// Converts images between YCbCr with full-size chroma planes and packed RGB, crops and joins them,
// and serialises them into raw 4:2:0 buffers. The operations take their inputs as const and return
// new objects, so they share no state and can be chained in whatever order a caller needs. Both
// interleaved exports go through one packer that differs only in chroma order, while the planar
// export has its own loops. Dimensions, offsets and strides are not checked here, so callers must
// pass ranges that fit the image.
constexpr uint8_t kPadding = 0xA5;

// Needs stride >= image.width and scanline >= image.height, with total covering both planes;
// otherwise rows overlap or writes run past the buffer.
std::vector<uint8_t> PackInterleaved(const YuvImage& image, int stride, int scanline, bool cr_first,
                                     size_t total) {
  // Filling everything first means the loops write only real samples, and whatever they skip keeps
  // the padding value. A 5 x 3 image packed as unpadded NV21 has 22 bytes: 15 of luma, 4 of
  // chroma, and 3 left as padding.
  std::vector<uint8_t> out(total, kPadding);
  for (int r = 0; r < image.height; ++r) {
    std::copy_n(image.y.begin() + image.At(0, r), image.width,
                out.begin() + static_cast<size_t>(r) * stride);
  }
  // Chroma starts after scanline rows, not image.height rows, so spare luma rows stay as a gap
  // between the planes.
  uint8_t* chroma = out.data() + static_cast<size_t>(stride) * scanline;
  for (int r = 0; r < image.height / 2; ++r) {
    for (int p = 0; p < image.width / 2; ++p) {
      const size_t src = image.At(2 * p, 2 * r);
      uint8_t* dst = chroma + static_cast<size_t>(r) * stride + 2 * p;
      dst[0] = cr_first ? image.cr[src] : image.cb[src];
      dst[1] = cr_first ? image.cb[src] : image.cr[src];
    }
  }
  return out;
}

}  // namespace

// The planes start zeroed, and zero chroma is not neutral (128 is): an unfilled image goes through
// ToRgb as green (0, 135, 0), not black.
YuvImage::YuvImage(int w, int h)
    : width(w),
      height(h),
      y(static_cast<size_t>(w) * h),
      cb(static_cast<size_t>(w) * h),
      cr(static_cast<size_t>(w) * h) {}

RgbImage::RgbImage(int w, int h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3) {}

uint8_t ClampToByte(double v) {
  if (v <= 0.0) return 0;
  if (v >= 255.0) return 255;
  // The early returns keep the value strictly between 0 and 255, so the rounded result fits a
  // byte; 254.5 becomes 255.
  return static_cast<uint8_t>(std::lround(v));
}

RgbImage ToRgb(const YuvImage& image) {
  RgbImage out(image.width, image.height);
  for (size_t i = 0; i < image.y.size(); ++i) {
    const double y = image.y[i], cb = image.cb[i] - 128.0, cr = image.cr[i] - 128.0;
    // Saturated inputs can leave the byte range: Y 255, Cb 128, Cr 255 gives red 433, clamped to
    // 255, and green 164. Such colours do not survive a round trip through RGB.
    out.rgb[3 * i] = ClampToByte(y + 1.402 * cr);
    out.rgb[3 * i + 1] = ClampToByte(y - 0.344136 * cb - 0.714136 * cr);
    out.rgb[3 * i + 2] = ClampToByte(y + 1.772 * cb);
  }
  return out;
}

YuvImage ToYuv(const RgbImage& image) {
  YuvImage out(image.width, image.height);
  for (size_t i = 0; i < out.y.size(); ++i) {
    const scene::Rgb c{static_cast<double>(image.rgb[3 * i]),
                       static_cast<double>(image.rgb[3 * i + 1]),
                       static_cast<double>(image.rgb[3 * i + 2])};
    out.y[i] = ClampToByte(scene::LumaOf(c));
    out.cb[i] = ClampToByte(scene::CbOf(c));
    out.cr[i] = ClampToByte(scene::CrOf(c));
  }
  return out;
}

YuvImage CropColumns(const YuvImage& image, int x0, int width) {
  YuvImage out(width, image.height);
  for (int r = 0; r < image.height; ++r) {
    for (int x = 0; x < width; ++x) {
      out.y[out.At(x, r)] = image.y[image.At(x0 + x, r)];
      out.cb[out.At(x, r)] = image.cb[image.At(x0 + x, r)];
      out.cr[out.At(x, r)] = image.cr[image.At(x0 + x, r)];
    }
  }
  return out;
}

RgbImage CropColumns(const RgbImage& image, int x0, int width) {
  RgbImage out(width, image.height);
  for (int r = 0; r < image.height; ++r) {
    // The factor 3 applies to the pixel index as a whole: with a 4-pixel-wide image, row 2 and x0
    // = 1 start at byte (2 * 4 + 1) * 3 = 27.
    std::copy_n(image.rgb.begin() + (static_cast<size_t>(r) * image.width + x0) * 3, width * 3,
                out.rgb.begin() + static_cast<size_t>(r) * width * 3);
  }
  return out;
}

YuvImage CropRows(const YuvImage& image, int y0, int height) {
  YuvImage out(image.width, height);
  // Rows are contiguous, so one range per plane is enough. An odd y0 changes which source rows a
  // later 4:2:0 export takes its chroma from.
  const size_t from = image.At(0, y0), count = static_cast<size_t>(image.width) * height;
  out.y.assign(image.y.begin() + from, image.y.begin() + from + count);
  out.cb.assign(image.cb.begin() + from, image.cb.begin() + from + count);
  out.cr.assign(image.cr.begin() + from, image.cr.begin() + from + count);
  return out;
}

YuvImage SideBySide(const YuvImage& left, const YuvImage& right) {
  // The height comes from the left image, so the right one must have at least as many rows.
  YuvImage out(left.width + right.width, left.height);
  for (int r = 0; r < out.height; ++r) {
    for (int x = 0; x < out.width; ++x) {
      const YuvImage& src = x < left.width ? left : right;
      const int sx = x < left.width ? x : x - left.width;
      out.y[out.At(x, r)] = src.y[src.At(sx, r)];
      out.cb[out.At(x, r)] = src.cb[src.At(sx, r)];
      out.cr[out.At(x, r)] = src.cr[src.At(sx, r)];
    }
  }
  return out;
}

RgbImage SideBySide(const RgbImage& left, const RgbImage& right) {
  RgbImage out(left.width + right.width, left.height);
  for (int r = 0; r < out.height; ++r) {
    uint8_t* dst = out.rgb.data() + static_cast<size_t>(r) * out.width * 3;
    std::copy_n(left.rgb.begin() + static_cast<size_t>(r) * left.width * 3, left.width * 3, dst);
    std::copy_n(right.rgb.begin() + static_cast<size_t>(r) * right.width * 3, right.width * 3,
                dst + left.width * 3);
  }
  return out;
}

std::vector<uint8_t> ToNV21(const YuvImage& image) {
  // The product is halved last, so odd sizes round down only once: 5 x 3 gives 45 / 2 = 22.
  const size_t size = (static_cast<size_t>(image.width) * image.height * 3) / 2;
  return PackInterleaved(image, image.width, image.height, true, size);
}

std::vector<uint8_t> ToNV21Padded(const YuvImage& image, int stride, int scanline) {
  const size_t size =
      static_cast<size_t>(stride) * scanline + static_cast<size_t>(stride) * (scanline / 2);
  return PackInterleaved(image, stride, scanline, true, size);
}

std::vector<uint8_t> ToNV12Padded(const YuvImage& image, int stride, int scanline) {
  const size_t size =
      static_cast<size_t>(stride) * scanline + static_cast<size_t>(stride) * (scanline / 2);
  return PackInterleaved(image, stride, scanline, false, size);
}

std::vector<uint8_t> ToYUV420pPadded(const YuvImage& image, int stride, int scanline) {
  // With stride 8 and scanline 6, U starts at byte 48, V at 60, and the buffer ends at 72.
  const size_t plane = static_cast<size_t>(stride / 2) * (scanline / 2);
  std::vector<uint8_t> out(static_cast<size_t>(stride) * scanline + 2 * plane, kPadding);
  for (int r = 0; r < image.height; ++r) {
    std::copy_n(image.y.begin() + image.At(0, r), image.width,
                out.begin() + static_cast<size_t>(r) * stride);
  }
  uint8_t* u = out.data() + static_cast<size_t>(stride) * scanline;
  uint8_t* v = u + plane;
  for (int r = 0; r < image.height / 2; ++r) {
    for (int c = 0; c < image.width / 2; ++c) {
      const size_t src = image.At(2 * c, 2 * r);
      u[static_cast<size_t>(r) * (stride / 2) + c] = image.cb[src];
      v[static_cast<size_t>(r) * (stride / 2) + c] = image.cr[src];
    }
  }
  return out;
}

}  // namespace imageio
