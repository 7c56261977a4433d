// The raw-frame-to-JPEG converters. Every member describes its source (pixel
// layout, padding, half) and hands it to RunConversion, which logs, tests the
// pointers, lays out the planes and runs the libjpeg session; only the row
// filling differs between layouts.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/capture_log.h"
#include "jpeg/libjpeg_session.h"
#include "nelu/jpeg_converters.h"

namespace {

using nelu::module::kCaptureImage;

enum class Layout { kNV21, kNV12, kPlanar, kRGB };

struct NullTest {
  const void* pointer;
  const char* message;  // logged as "%s:%s: <message>"
};

// What one converter reads.
struct SourceLayout {
  Layout layout;
  bool padded;      // rows YUVstride apart, chroma after YUVstride * Yscanline
  bool two;         // one half of a side-by-side frame
  bool left;        // the half, when `two`
  int frame_width;  // width of the frame in the caller's data
  int image_width;  // width of the encoded image
  int height;
};

// Plane geometry of a YUV source, computed once per call. All reads of a row
// go through it; chroma indices are clamped to complete chroma data.
struct YuvRows {
  const uint8_t* luma;  // luma sample of encoded (row 0, column 0)
  size_t luma_pitch;
  const uint8_t* chroma;    // interleaved plane, or the U plane
  const uint8_t* chroma_v;  // planar only: the V plane
  size_t chroma_pitch;
  size_t first_column;  // frame column of encoded column 0
  size_t image_width;
  size_t chroma_rows;   // complete chroma rows: height / 2
  size_t chroma_pairs;  // complete pairs (or planar columns) per row: frame width / 2
  int cb_offset;        // interleaved: byte of Cb within a pair
  int cr_offset;        // interleaved: byte of Cr within a pair
};

struct RgbRows {
  const JSAMPLE* first;  // first byte of the encoded image's row 0
  size_t pitch;
};

void FillNeutral(const YuvRows& s, const uint8_t* y, JSAMPLE* out) {
  for (size_t j = 0; j < s.image_width; ++j) {
    out[3 * j] = y[j];
    out[3 * j + 1] = 128;
    out[3 * j + 2] = 128;
  }
}

JSAMPROW FillInterleaved(const void* context, JDIMENSION row, JSAMPLE* out) {
  const YuvRows& s = *static_cast<const YuvRows*>(context);
  const uint8_t* y = s.luma + row * s.luma_pitch;
  if (s.chroma_rows == 0 || s.chroma_pairs == 0) {
    FillNeutral(s, y, out);
    return out;
  }
  const size_t chroma_row = std::min<size_t>(row / 2, s.chroma_rows - 1);
  const uint8_t* c = s.chroma + chroma_row * s.chroma_pitch;
  const size_t last_pair = s.chroma_pairs - 1;
  for (size_t j = 0; j < s.image_width; ++j) {
    const size_t pair = std::min((s.first_column + j) / 2, last_pair);
    out[3 * j] = y[j];
    out[3 * j + 1] = c[2 * pair + s.cb_offset];
    out[3 * j + 2] = c[2 * pair + s.cr_offset];
  }
  return out;
}

JSAMPROW FillPlanar(const void* context, JDIMENSION row, JSAMPLE* out) {
  const YuvRows& s = *static_cast<const YuvRows*>(context);
  const uint8_t* y = s.luma + row * s.luma_pitch;
  if (s.chroma_rows == 0 || s.chroma_pairs == 0) {
    FillNeutral(s, y, out);
    return out;
  }
  const size_t offset = std::min<size_t>(row / 2, s.chroma_rows - 1) * s.chroma_pitch;
  const uint8_t* u = s.chroma + offset;
  const uint8_t* v = s.chroma_v + offset;
  const size_t last_column = s.chroma_pairs - 1;
  for (size_t j = 0; j < s.image_width; ++j) {
    const size_t column = std::min((s.first_column + j) / 2, last_column);
    out[3 * j] = y[j];
    out[3 * j + 1] = u[column];
    out[3 * j + 2] = v[column];
  }
  return out;
}

JSAMPROW RgbRow(const void* context, JDIMENSION row, JSAMPLE* /*buffer*/) {
  const RgbRows& s = *static_cast<const RgbRows*>(context);
  return const_cast<JSAMPROW>(s.first + row * s.pitch);
}

// The shared body of every converter: "Enter", the null tests in order, the
// stride settings, the plane layout, the libjpeg session, "Exit".
int RunConversion(const char* signature, const NullTest* tests, size_t test_count, const void* data,
                  const SourceLayout& source, nelu::jpeg::CompressJob job) {
  NELU_LOGD(kCaptureImage, signature, "Enter");
  for (size_t t = 0; t < test_count; ++t) {
    if (tests[t].pointer == nullptr) {
      NELU_LOGE(kCaptureImage, signature, "%s", tests[t].message);
      return 1;
    }
  }

  const auto* bytes = static_cast<const uint8_t*>(data);
  // Planes are laid out only for a size libjpeg can take; for any other size
  // libjpeg fails before it asks for a row.
  const bool usable = source.image_width > 0 && source.height > 0 &&
                      source.image_width <= JPEG_MAX_DIMENSION &&
                      source.height <= JPEG_MAX_DIMENSION;
  size_t stride = static_cast<size_t>(std::max(source.frame_width, 0));
  size_t scanline = static_cast<size_t>(std::max(source.height, 0));
  if (source.padded) {
    const int s = YUVstride;
    const int l = Yscanline;
    if (usable && (s < source.frame_width || l < source.height)) {
      NELU_LOGE(kCaptureImage, signature,
                "YUVstride %d or Yscanline %d too small for a %dx%d frame", s, l,
                source.frame_width, source.height);
      return -1;
    }
    stride = static_cast<size_t>(std::max(s, 0));
    scanline = static_cast<size_t>(std::max(l, 0));
  }

  YuvRows yuv{};
  RgbRows rgb{};
  if (usable) {
    const size_t width = static_cast<size_t>(source.image_width);
    const size_t height = static_cast<size_t>(source.height);
    const size_t first = source.two && !source.left ? width : 0;
    if (source.layout == Layout::kRGB) {
      rgb.pitch = static_cast<size_t>(source.frame_width) * 3;
      rgb.first = bytes + first * 3;
      job.context = &rgb;
    } else {
      yuv.luma = bytes + first;
      yuv.luma_pitch = stride;
      yuv.first_column = first;
      yuv.image_width = width;
      yuv.chroma_rows = height / 2;
      yuv.chroma_pairs = static_cast<size_t>(source.frame_width) / 2;
      yuv.chroma = bytes + stride * scanline;
      if (source.layout == Layout::kPlanar) {
        yuv.chroma_pitch = stride / 2;
        yuv.chroma_v = yuv.chroma + (stride / 2) * (scanline / 2);
      } else {
        yuv.chroma_pitch = stride;
        yuv.cb_offset = source.layout == Layout::kNV21 ? 1 : 0;
        yuv.cr_offset = 1 - yuv.cb_offset;
      }
      job.context = &yuv;
    }
  }

  job.signature = signature;
  job.width = source.image_width;
  job.height = source.height;
  job.rgb_input = source.layout == Layout::kRGB;
  job.rows = source.layout == Layout::kRGB      ? RgbRow
             : source.layout == Layout::kPlanar ? FillPlanar
                                                : FillInterleaved;
  if (nelu::jpeg::Compress(job) != 0) return -1;
  NELU_LOGD(kCaptureImage, signature, "Exit");
  return 0;
}

nelu::jpeg::CompressJob FileJob(FILE* file, int quality) {
  nelu::jpeg::CompressJob job{};
  job.file = file;
  job.quality = quality;
  return job;
}

}  // namespace

int NV21toOneJPEG(unsigned char** outbuffer, unsigned long* outsize, char* data, int width,
                  int height, int quality) {
  static constexpr char kSignature[] =
      "int NV21toOneJPEG(unsigned char **, unsigned long *, char *, int, int, int)";
  const NullTest tests[] = {
      {outbuffer, "outbuffer is null"}, {outsize, "outsize is null"}, {data, "Pdata is null"}};
  nelu::jpeg::CompressJob job{};
  job.out_buffer = outbuffer;
  job.out_size = outsize;
  job.quality = quality;
  return RunConversion(kSignature, tests, 3, data,
                       {Layout::kNV21, false, false, true, width, width, height}, job);
}

int NV12toOneJPEGwithStride(FILE* outfile, char* data, int width, int height, int quality) {
  static constexpr char kSignature[] = "int NV12toOneJPEGwithStride(FILE *, char *, int, int, int)";
  const NullTest tests[] = {{outfile, "outfile is null"}, {data, "Pdata is null"}};
  return RunConversion(kSignature, tests, 2, data,
                       {Layout::kNV12, true, false, true, width, width, height},
                       FileJob(outfile, quality));
}

int NV21toTwoJPEGwithStride(FILE* outfile, char* data, int width, int height, int quality,
                            boolean left) {
  static constexpr char kSignature[] =
      "int NV21toTwoJPEGwithStride(FILE *, char *, int, int, int, boolean)";
  const NullTest tests[] = {{outfile, "outfile is null"}, {data, "Pdata is null"}};
  return RunConversion(kSignature, tests, 2, data,
                       {Layout::kNV21, true, true, left != 0, width, width / 2, height},
                       FileJob(outfile, quality));
}

int YUV420ptoOneJPEGwithStride(FILE* outfile, char* data, int width, int height, int quality) {
  static constexpr char kSignature[] =
      "int YUV420ptoOneJPEGwithStride(FILE *, char *, int, int, int)";
  const NullTest tests[] = {{outfile, "outfile is null"}, {data, "Pdata is null"}};
  return RunConversion(kSignature, tests, 2, data,
                       {Layout::kPlanar, true, false, true, width, width, height},
                       FileJob(outfile, quality));
}

int YUV420ptoTwoJPEGwithStride(FILE* outfile, char* data, int width, int height, int quality,
                               boolean left) {
  static constexpr char kSignature[] =
      "int YUV420ptoTwoJPEGwithStride(FILE *, char *, int, int, int, boolean)";
  const NullTest tests[] = {{outfile, "outfile is null"}, {data, "Pdata is null"}};
  return RunConversion(kSignature, tests, 2, data,
                       {Layout::kPlanar, true, true, left != 0, width, width / 2, height},
                       FileJob(outfile, quality));
}

int RGBtoOneJPEG(FILE* outfile, JSAMPLE* data, int width, int height, int quality) {
  static constexpr char kSignature[] = "int RGBtoOneJPEG(FILE *, JSAMPLE *, int, int, int)";
  const NullTest tests[] = {{outfile, "outfile is null"}, {data, "Pdata is null"}};
  return RunConversion(kSignature, tests, 2, data,
                       {Layout::kRGB, false, false, true, width, width, height},
                       FileJob(outfile, quality));
}

int RGBtoTwoJPEG(FILE* outfile, JSAMPLE* data, int width, int height, int quality, boolean left) {
  static constexpr char kSignature[] =
      "int RGBtoTwoJPEG(FILE *, JSAMPLE *, int, int, int, boolean)";
  const NullTest tests[] = {{outfile, "outfile is null"}, {data, "Pdata is null"}};
  // `width` is one half: the frame is twice as wide.
  const int frame_width = width > 0 && width <= JPEG_MAX_DIMENSION ? 2 * width : width;
  return RunConversion(kSignature, tests, 2, data,
                       {Layout::kRGB, false, true, left != 0, frame_width, width, height},
                       FileJob(outfile, quality));
}

int ReadJPEGHeader(FILE* infile, int* width, int* height) {
  static constexpr char kSignature[] = "int ReadJPEGHeader(FILE *, int *, int *)";
  const NullTest tests[] = {
      {infile, "infile is null"}, {width, "width is null"}, {height, "height is null"}};
  NELU_LOGD(kCaptureImage, kSignature, "Enter");
  for (const NullTest& t : tests) {
    if (t.pointer == nullptr) {
      NELU_LOGE(kCaptureImage, kSignature, "%s", t.message);
      return 1;
    }
  }
  if (nelu::jpeg::ReadHeader(kSignature, infile, width, height) != 0) return -1;
  NELU_LOGD(kCaptureImage, kSignature, "Exit");
  return 0;
}
