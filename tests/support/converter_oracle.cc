// The per-pixel reference encoder (see converter_oracle.h). The row filling
// is the converters' original code, unchanged.
#include "support/converter_oracle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "imageio/jpeg_pixels.h"
#include "nelu/jpeg_converters.h"

namespace nelu_test {
namespace {

// Plane geometry of a YUV source; chroma indices are clamped to complete
// chroma data.
struct YuvRows {
  const uint8_t* luma;  // luma sample of encoded (row 0, column 0)
  size_t luma_pitch;
  const uint8_t* chroma;    // interleaved plane, or the U plane
  const uint8_t* chroma_v;  // planar only: the V plane
  size_t chroma_pitch;
  // Already added into `luma` but not into the chroma pointers, so the fill functions add it only
  // when they work out a chroma index. It is 0 for a whole frame or a left half, and `image_width`
  // for a right half.
  size_t first_column;  // frame column of encoded column 0
  size_t image_width;
  size_t chroma_rows;   // complete chroma rows: height / 2
  size_t chroma_pairs;  // complete pairs (or planar columns) per row: frame width / 2
  int cb_offset;        // interleaved: byte of Cb within a pair
  int cr_offset;        // interleaved: byte of Cr within a pair
};

// Both fill functions come here when the frame has no complete chroma row or pair. `y` already
// points at the first encoded sample of the row, so no column offset is applied.
void FillNeutral(const YuvRows& s, const uint8_t* y, JSAMPLE* out) {
  for (size_t j = 0; j < s.image_width; ++j) {
    out[3 * j] = y[j];
    out[3 * j + 1] = 128;
    out[3 * j + 2] = 128;
  }
}

void FillInterleaved(const YuvRows& s, JDIMENSION row, JSAMPLE* out) {
  const uint8_t* y = s.luma + row * s.luma_pitch;
  // A frame one pixel high or wide has a count of zero here. This must come before the `- 1`
  // below, which would wrap in size_t and leave the index unclamped.
  if (s.chroma_rows == 0 || s.chroma_pairs == 0) {
    FillNeutral(s, y, out);
    return;
  }
  // Two image rows share one chroma row. With height 5 there are 2 complete chroma rows, so row 4
  // asks for index 2 and is held at 1.
  const size_t chroma_row = std::min<size_t>(row / 2, s.chroma_rows - 1);
  const uint8_t* c = s.chroma + chroma_row * s.chroma_pitch;
  const size_t last_pair = s.chroma_pairs - 1;
  for (size_t j = 0; j < s.image_width; ++j) {
    // The pair comes from the frame column, not the column within the half, because a half may
    // start in the middle of a pair. In a frame 6 wide the right half starts at column 3, so j = 0
    // uses pair 1, which the left half's last column also uses.
    const size_t pair = std::min((s.first_column + j) / 2, last_pair);
    out[3 * j] = y[j];
    out[3 * j + 1] = c[2 * pair + s.cb_offset];
    out[3 * j + 2] = c[2 * pair + s.cr_offset];
  }
}

void FillPlanar(const YuvRows& s, JDIMENSION row, JSAMPLE* out) {
  const uint8_t* y = s.luma + row * s.luma_pitch;
  if (s.chroma_rows == 0 || s.chroma_pairs == 0) {
    FillNeutral(s, y, out);
    return;
  }
  // U and V have the same pitch and row count, so one offset serves both planes.
  const size_t offset = std::min<size_t>(row / 2, s.chroma_rows - 1) * s.chroma_pitch;
  const uint8_t* u = s.chroma + offset;
  const uint8_t* v = s.chroma_v + offset;
  const size_t last_column = s.chroma_pairs - 1;
  for (size_t j = 0; j < s.image_width; ++j) {
    // With a frame 7 wide there are 3 complete chroma columns. Frame column 6 would give index 3,
    // which is clamped to 2.
    const size_t column = std::min((s.first_column + j) / 2, last_column);
    out[3 * j] = y[j];
    out[3 * j + 1] = u[column];
    out[3 * j + 2] = v[column];
  }
}

// Turns a source into row geometry. `image_width` must be positive, since it is cast to size_t
// here; OracleEncodeToMemory checks that before calling.
YuvRows Layout(const OracleSource& source, int image_width) {
  YuvRows s{};
  const size_t width = static_cast<size_t>(image_width);
  // The right half starts at `image_width`, not at the frame's midpoint rounded up. For a frame 7
  // wide each half is 3 wide, the right one covers columns 3 to 5, and column 6 is in neither.
  const size_t first = source.two && !source.left ? width : 0;
  s.luma = source.data + first;
  s.luma_pitch = source.stride;
  s.first_column = first;
  s.image_width = width;
  s.chroma_rows = static_cast<size_t>(source.height) / 2;
  s.chroma_pairs = static_cast<size_t>(source.frame_width) / 2;
  // Counted in `scanline` rows, not `height`, so padding rows below the picture are skipped. The
  // half's column offset is left out on purpose, as `first_column` carries it.
  s.chroma = source.data + source.stride * source.scanline;
  if (source.layout == OracleLayout::kPlanar) {
    s.chroma_pitch = source.stride / 2;
    // Each factor is halved separately, which matters for odd values: stride 7 and scanline 5 give
    // 3 * 2 = 6 bytes, while 35 / 4 would give 8.
    s.chroma_v = s.chroma + (source.stride / 2) * (source.scanline / 2);
  } else {
    s.chroma_pitch = source.stride;
    // NV21 stores Cr before Cb and NV12 the reverse, so the two offsets are always 0 and 1 in some
    // order.
    s.cb_offset = source.layout == OracleLayout::kNV21 ? 1 : 0;
    s.cr_offset = 1 - s.cb_offset;
  }
  return s;
}

OracleSource Padded(OracleLayout layout, const uint8_t* data, int width, int height, bool two,
                    bool left) {
  OracleSource source;
  source.layout = layout;
  source.data = data;
  source.frame_width = width;
  source.height = height;
  // Negative globals become 0 before the cast, which would otherwise turn them into huge sizes.
  source.stride = static_cast<size_t>(std::max(YUVstride, 0));
  source.scanline = static_cast<size_t>(std::max(Yscanline, 0));
  source.two = two;
  source.left = left;
  return source;
}

}  // namespace

int OracleEncodeToMemory(const OracleSource& source, int quality, unsigned char** out,
                         unsigned long* size) {
  *out = nullptr;
  *size = 0;
  // An odd frame width rounds down, so a frame 1 wide split in two has an image width of 0 and is
  // rejected just below.
  const int image_width = source.two ? source.frame_width / 2 : source.frame_width;
  if (image_width <= 0 || source.height <= 0 || image_width > JPEG_MAX_DIMENSION ||
      source.height > JPEG_MAX_DIMENSION) {
    return -1;
  }
  const YuvRows rows = Layout(source, image_width);
  imageio::JpegEncodeOptions options;
  options.input = imageio::JpegInput::kYCbCr;
  options.quality = quality;
  options.restart_interval = source.restart_interval;
  const bool planar = source.layout == OracleLayout::kPlanar;
  std::string error;
  // The callback fills the buffer it is given with 3 * image_width bytes and hands the same
  // pointer back as the row to encode.
  const bool encoded = imageio::EncodeJpegRows(
      static_cast<uint32_t>(image_width), static_cast<uint32_t>(source.height), options,
      [&rows, planar](uint32_t row, uint8_t* buffer) {
        if (planar) {
          FillPlanar(rows, row, buffer);
        } else {
          FillInterleaved(rows, row, buffer);
        }
        return buffer;
      },
      out, size, &error);
  if (!encoded) {
    // A failed encode may leave a block behind. It is released and the outputs are cleared, so the
    // caller has nothing to free after -1.
    std::free(*out);
    *out = nullptr;
    *size = 0;
    return -1;
  }
  return 0;
}

std::string OracleEncode(const OracleSource& source, int quality) {
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (OracleEncodeToMemory(source, quality, &out, &size) != 0) return {};
  // The length is passed explicitly because JPEG data contains zero bytes.
  std::string jpeg(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return jpeg;
}

std::string OracleNV21toOneJPEG(const uint8_t* data, int width, int height, int quality) {
  OracleSource source;
  source.layout = OracleLayout::kNV21;
  source.data = data;
  source.frame_width = width;
  source.height = height;
  // This form takes tightly packed planes: the pitch is the width and chroma follows right after
  // `height` rows, whatever YUVstride and Yscanline hold.
  source.stride = static_cast<size_t>(std::max(width, 0));
  source.scanline = static_cast<size_t>(std::max(height, 0));
  return OracleEncode(source, quality);
}

// The last argument to Padded has no effect here, since `left` is read only when `two` is set.
std::string OracleNV12toOneJPEGwithStride(const uint8_t* data, int width, int height, int quality) {
  return OracleEncode(Padded(OracleLayout::kNV12, data, width, height, false, true), quality);
}

std::string OracleNV21toTwoJPEGwithStride(const uint8_t* data, int width, int height, int quality,
                                          bool left) {
  return OracleEncode(Padded(OracleLayout::kNV21, data, width, height, true, left), quality);
}

std::string OracleYUV420ptoOneJPEGwithStride(const uint8_t* data, int width, int height,
                                             int quality) {
  return OracleEncode(Padded(OracleLayout::kPlanar, data, width, height, false, true), quality);
}

std::string OracleYUV420ptoTwoJPEGwithStride(const uint8_t* data, int width, int height,
                                             int quality, bool left) {
  return OracleEncode(Padded(OracleLayout::kPlanar, data, width, height, true, left), quality);
}

}  // namespace nelu_test
