// Plane geometry of the YUV converters' sources, and NV21toOneJPEG's raw
// job for callers that compress an NV21 image in stripes themselves (the
// capture pipeline). Internal; not installed.
#ifndef NELU_JPEG_YUV_ROWS_INTERNAL_H_
#define NELU_JPEG_YUV_ROWS_INTERNAL_H_

#include <cstddef>
#include <cstdint>

#include "jpeg/libjpeg_session_internal.h"

namespace nelu {
namespace jpeg {

// Plane geometry of a YUV source, computed once per call. All reads go
// through it; chroma indices are clamped to complete chroma data.
struct YuvRows {
  const uint8_t* luma;  // luma sample of encoded (row 0, column 0)
  size_t luma_pitch;
  const uint8_t* chroma;    // interleaved plane, or the U plane
  const uint8_t* chroma_v;  // planar only: the V plane
  size_t chroma_pitch;
  size_t first_column;  // frame column of encoded column 0
  size_t image_width;
  size_t height;
  size_t chroma_rows;   // complete chroma rows: height / 2
  size_t chroma_pairs;  // complete pairs (or planar columns) per row: frame width / 2
  bool planar;
  int cb_offset;  // interleaved: byte of Cb within a pair
  int cr_offset;  // interleaved: byte of Cr within a pair
  // Chroma column c of the encoded image covers image columns 2c and 2c + 1.
  // When the image starts on a pair (first_column even) both take pair
  // first_pair + c: columns [0, direct_columns) read their pair straight,
  // every later one repeats tail_pair (the clamped last pair).
  size_t first_pair;
  size_t direct_columns;
  size_t tail_pair;
};

// NV21toOneJPEG's raw-plane job (settings, supplier, log signature
// `signature`) for the unpadded NV21 image of width x height at `data`. The
// job's context is *rows: keep it alive and in place while the job is used.
// False (job and rows empty) for a size libjpeg refuses, which only the
// single pass reports.
bool MakeNV21Job(const char* signature, const char* data, int width, int height, int quality,
                 YuvRows* rows, CompressJob* job);

}  // namespace jpeg
}  // namespace nelu

#endif  // NELU_JPEG_YUV_ROWS_INTERNAL_H_
