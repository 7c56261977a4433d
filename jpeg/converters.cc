// The raw-frame-to-JPEG converters. Every member describes its source (pixel
// layout, padding, half) and hands it to RunConversion, which logs, tests the
// pointers, lays out the planes and runs the libjpeg session. YUV sources go
// to libjpeg as raw 4:2:0 planes, one iMCU row (16 luma rows) at a time:
// luma rows copied, chroma de-interleaved 8 rows at a time, both into a few
// scratch rows, edges padded by repetition. The bytes are
// those of handing libjpeg per-pixel (Y, Cb, Cr) rows in which each pixel
// carries the chroma of its own 2 x 2 block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

#include "common/capture_log_internal.h"
#include "jpeg/deinterleave_internal.h"
#include "jpeg/libjpeg_session_internal.h"
#include "jpeg/stripe_encoder_internal.h"
#include "jpeg/yuv_rows_internal.h"
#include "nelu/jpeg_converters.h"

namespace {

using nelu::jpeg::Deinterleave;
using nelu::jpeg::YuvRows;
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

struct RgbRows {
  const JSAMPLE* first;  // first byte of the encoded image's row 0
  size_t pitch;
};

// One padded luma row per output row, copied into the scratch rows; rows
// past the image repeat the last. Copying costs less than it saves: libjpeg
// then reads its blocks from cache instead of from 16 rows of the frame at
// once (measured 1-3% faster than pointing into the caller's data).
void SupplyLuma(const YuvRows& s, JDIMENSION imcu_row, const nelu::jpeg::RawScratch& scratch,
                JSAMPROW* out) {
  const size_t first_row = static_cast<size_t>(imcu_row) * nelu::jpeg::kRawLumaRows;
  for (int k = 0; k < nelu::jpeg::kRawLumaRows; ++k) {
    const size_t row = std::min(first_row + k, s.height - 1);
    if (k > 0 && row < first_row + k) {
      out[k] = out[k - 1];  // past the last row
      continue;
    }
    const uint8_t* source = s.luma + row * s.luma_pitch;
    JSAMPLE* target = scratch.luma + k * scratch.luma_width;
    std::memcpy(target, source, s.image_width);
    std::memset(target + s.image_width, source[s.image_width - 1],
                scratch.luma_width - s.image_width);
    out[k] = target;
  }
}

// Fills one padded chroma row of each plane from chroma row `row`: what
// libjpeg's 2 x 2 downsampler makes of per-pixel rows in which every pixel
// carries the chroma of its own (clamped) pair.
void FillChromaRow(const YuvRows& s, size_t row, size_t width, JSAMPLE* cb, JSAMPLE* cr) {
  const uint8_t* cb_source;
  const uint8_t* cr_source;
  size_t step;
  if (s.planar) {
    cb_source = s.chroma + row * s.chroma_pitch;
    cr_source = s.chroma_v + row * s.chroma_pitch;
    step = 1;
  } else {
    const uint8_t* pairs = s.chroma + row * s.chroma_pitch;
    cb_source = pairs + s.cb_offset;
    cr_source = pairs + s.cr_offset;
    step = 2;
  }
  if (s.first_column % 2 == 0) {
    // Both columns of every block read the same pair: the average is that
    // sample exactly.
    const size_t direct = s.direct_columns;
    if (s.planar) {
      std::memcpy(cb, cb_source + s.first_pair, direct);
      std::memcpy(cr, cr_source + s.first_pair, direct);
    } else if (s.cb_offset == 0) {
      Deinterleave(s.chroma + row * s.chroma_pitch + 2 * s.first_pair, direct, cb, cr);
    } else {
      Deinterleave(s.chroma + row * s.chroma_pitch + 2 * s.first_pair, direct, cr, cb);
    }
    std::memset(cb + direct, cb_source[s.tail_pair * step], width - direct);
    std::memset(cr + direct, cr_source[s.tail_pair * step], width - direct);
    return;
  }
  // The image starts inside a pair: the two columns of a block read
  // neighbouring pairs, averaged with libjpeg's alternating rounding bias
  // (1, 2, 1, ...). Columns past the image repeat its last column.
  const size_t last_column = s.image_width - 1;
  const size_t last_pair = s.chroma_pairs - 1;
  int bias = 1;
  for (size_t c = 0; c < width; ++c) {
    const size_t a = std::min((s.first_column + std::min(2 * c, last_column)) / 2, last_pair);
    const size_t b = std::min((s.first_column + std::min(2 * c + 1, last_column)) / 2, last_pair);
    cb[c] = static_cast<JSAMPLE>((2 * (cb_source[a * step] + cb_source[b * step]) + bias) >> 2);
    cr[c] = static_cast<JSAMPLE>((2 * (cr_source[a * step] + cr_source[b * step]) + bias) >> 2);
    bias ^= 3;
  }
}

// Chroma row r of the encoded image comes from chroma row
// min(r, chroma_rows - 1); an image without complete chroma data gets
// neutral chroma (128).
void SupplyChroma(const YuvRows& s, JDIMENSION imcu_row, const nelu::jpeg::RawScratch& scratch,
                  JSAMPROW* cb, JSAMPROW* cr) {
  const size_t width = scratch.chroma_width;
  if (s.chroma_rows == 0 || s.chroma_pairs == 0) {
    std::memset(scratch.cb, 128, width);
    std::memset(scratch.cr, 128, width);
    for (int k = 0; k < nelu::jpeg::kRawChromaRows; ++k) {
      cb[k] = scratch.cb;
      cr[k] = scratch.cr;
    }
    return;
  }
  const size_t first_row = static_cast<size_t>(imcu_row) * nelu::jpeg::kRawChromaRows;
  for (int k = 0; k < nelu::jpeg::kRawChromaRows; ++k) {
    const size_t row = std::min(first_row + k, s.chroma_rows - 1);
    if (k > 0 && row < first_row + k) {
      cb[k] = cb[k - 1];  // past the last complete chroma row
      cr[k] = cr[k - 1];
      continue;
    }
    cb[k] = scratch.cb + k * width;
    cr[k] = scratch.cr + k * width;
    FillChromaRow(s, row, width, cb[k], cr[k]);
  }
}

void SupplyYuv(const void* context, JDIMENSION imcu_row, const nelu::jpeg::RawScratch& scratch,
               JSAMPROW* luma, JSAMPROW* cb, JSAMPROW* cr) {
  const YuvRows& s = *static_cast<const YuvRows*>(context);
  SupplyLuma(s, imcu_row, scratch, luma);
  SupplyChroma(s, imcu_row, scratch, cb, cr);
}

JSAMPROW RgbRow(const void* context, JDIMENSION row) {
  const RgbRows& s = *static_cast<const RgbRows*>(context);
  return const_cast<JSAMPROW>(s.first + row * s.pitch);
}

// The planes of a YUV source of a size libjpeg takes, `stride` and
// `scanline` already chosen.
void LayoutYuv(const uint8_t* bytes, const SourceLayout& source, size_t stride, size_t scanline,
               YuvRows* out) {
  YuvRows& yuv = *out;
  const size_t width = static_cast<size_t>(source.image_width);
  const size_t height = static_cast<size_t>(source.height);
  const size_t first = source.two && !source.left ? width : 0;
  yuv.luma = bytes + first;
  yuv.luma_pitch = stride;
  yuv.first_column = first;
  yuv.image_width = width;
  yuv.height = height;
  yuv.chroma_rows = height / 2;
  yuv.chroma_pairs = static_cast<size_t>(source.frame_width) / 2;
  yuv.first_pair = first / 2;
  const size_t chroma_columns = (width + 1) / 2;
  if (yuv.chroma_pairs > yuv.first_pair) {
    yuv.direct_columns = std::min(chroma_columns, yuv.chroma_pairs - yuv.first_pair);
    yuv.tail_pair = std::min(yuv.first_pair + chroma_columns - 1, yuv.chroma_pairs - 1);
  }
  yuv.chroma = bytes + stride * scanline;
  yuv.planar = source.layout == Layout::kPlanar;
  if (source.layout == Layout::kPlanar) {
    yuv.chroma_pitch = stride / 2;
    yuv.chroma_v = yuv.chroma + (stride / 2) * (scanline / 2);
  } else {
    yuv.chroma_pitch = stride;
    yuv.cb_offset = source.layout == Layout::kNV21 ? 1 : 0;
    yuv.cr_offset = 1 - yuv.cb_offset;
  }
}

// The shared body of every converter: "Enter", the null tests in order, the
// stride settings, the plane layout, the libjpeg session, "Exit".
// `threads` > 1: a YUV source is compressed in stripes on that many threads.
int RunConversion(const char* signature, const NullTest* tests, size_t test_count, const void* data,
                  const SourceLayout& source, nelu::jpeg::CompressJob job, int threads = 1) {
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
    const size_t first = source.two && !source.left ? width : 0;
    if (source.layout == Layout::kRGB) {
      rgb.pitch = static_cast<size_t>(source.frame_width) * 3;
      rgb.first = bytes + first * 3;
      job.context = &rgb;
    } else {
      LayoutYuv(bytes, source, stride, scanline, &yuv);
      job.context = &yuv;
    }
  }

  job.signature = signature;
  job.width = source.image_width;
  job.height = source.height;
  job.rgb_input = source.layout == Layout::kRGB;
  if (job.rgb_input) {
    job.rows = RgbRow;
  } else {
    job.raw_rows = SupplyYuv;
  }
  const int rc = threads > 1 && !job.rgb_input ? nelu::jpeg::CompressInStripes(job, threads)
                                               : nelu::jpeg::Compress(job);
  if (rc != 0) return -1;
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

namespace nelu {
namespace jpeg {

bool MakeNV21Job(const char* signature, const char* data, int width, int height, int quality,
                 YuvRows* rows, CompressJob* job) {
  *job = CompressJob{};
  *rows = YuvRows{};
  if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
    return false;
  }
  const SourceLayout source{Layout::kNV21, false, false, true, width, width, height};
  LayoutYuv(reinterpret_cast<const uint8_t*>(data), source, static_cast<size_t>(width),
            static_cast<size_t>(height), rows);
  job->signature = signature;
  job->width = width;
  job->height = height;
  job->quality = quality;
  job->raw_rows = SupplyYuv;
  job->context = rows;
  return true;
}

}  // namespace jpeg
}  // namespace nelu

namespace {

// NV21toOneJPEG and NV21toOneJPEGThreaded: one image into memory on
// `threads` threads (1: the single pass).
int NV21IntoMemory(const char* signature, unsigned char** outbuffer, unsigned long* outsize,
                   char* data, int width, int height, int quality, int threads) {
  const NullTest tests[] = {
      {outbuffer, "outbuffer is null"}, {outsize, "outsize is null"}, {data, "Pdata is null"}};
  nelu::jpeg::CompressJob job{};
  job.out_buffer = outbuffer;
  job.out_size = outsize;
  job.quality = quality;
  return RunConversion(signature, tests, 3, data,
                       {Layout::kNV21, false, false, true, width, width, height}, job, threads);
}

}  // namespace

int NV21toOneJPEG(unsigned char** outbuffer, unsigned long* outsize, char* data, int width,
                  int height, int quality) {
  static constexpr char kSignature[] =
      "int NV21toOneJPEG(unsigned char **, unsigned long *, char *, int, int, int)";
  return NV21IntoMemory(kSignature, outbuffer, outsize, data, width, height, quality, 1);
}

int NV21toOneJPEGThreaded(unsigned char** outbuffer, unsigned long* outsize, char* data, int width,
                          int height, int quality, int threads) {
  static constexpr char kSignature[] =
      "int NV21toOneJPEGThreaded(unsigned char **, unsigned long *, char *, int, int, int, int)";
  if (threads < 1) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return NV21IntoMemory(kSignature, outbuffer, outsize, data, width, height, quality, threads);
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
