// Reference encoder for the YUV converters: the per-pixel algorithm they were
// first written with, kept as a test oracle. Every image row is filled with
// (Y, Cb, Cr) triples, each pixel taking the chroma of its own 2 x 2 block
// (clamped to complete chroma data, neutral 128 when there is none), and
// handed to libjpeg one row at a time, which converts and downsamples it
// itself. The compressor settings are the converters' (YCbCr in and out,
// luma 2 x 2, chroma 1 x 1, quality with force_baseline, all tables written).
//
// The converters must produce exactly these bytes. Slow by design; used by
// the identity tests and as the baseline of the benchmarks.
//
// Thread safety: no shared state; the *withStride forms read YUVstride and
// Yscanline once at the start, like the converters.
#ifndef NELU_TESTS_SUPPORT_CONVERTER_ORACLE_H_
#define NELU_TESTS_SUPPORT_CONVERTER_ORACLE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace nelu_test {

enum class OracleLayout { kNV21, kNV12, kPlanar };

// What one converter reads. Planes as in nelu/jpeg_converters.h: luma rows
// `stride` bytes apart, chroma `stride * scanline` bytes after `data`
// (planar: U of pitch stride / 2, V right after it at
// U + (stride / 2) * (scanline / 2)).
struct OracleSource {
  OracleLayout layout = OracleLayout::kNV21;
  const uint8_t* data = nullptr;
  int frame_width = 0;  // width of the frame in `data`
  int height = 0;
  size_t stride = 0;
  size_t scanline = 0;
  bool two = false;               // encode one half (frame_width / 2 wide)
  bool left = true;               // which half, when `two`
  unsigned restart_interval = 0;  // libjpeg's restart_interval (MCUs), 0 for none
};

// Encodes `source` into a malloc'ed block (*out, *size; release with free).
// Returns 0, or -1 when libjpeg fails (for example a zero size); *out is
// then null.
int OracleEncodeToMemory(const OracleSource& source, int quality, unsigned char** out,
                         unsigned long* size);
// The same as bytes; empty when libjpeg fails.
std::string OracleEncode(const OracleSource& source, int quality);

// The oracle of each converter, with that converter's arguments and reads
// (the withStride forms take YUVstride and Yscanline).
std::string OracleNV21toOneJPEG(const uint8_t* data, int width, int height, int quality);
std::string OracleNV12toOneJPEGwithStride(const uint8_t* data, int width, int height, int quality);
std::string OracleNV21toTwoJPEGwithStride(const uint8_t* data, int width, int height, int quality,
                                          bool left);
std::string OracleYUV420ptoOneJPEGwithStride(const uint8_t* data, int width, int height,
                                             int quality);
std::string OracleYUV420ptoTwoJPEGwithStride(const uint8_t* data, int width, int height,
                                             int quality, bool left);

}  // namespace nelu_test

#endif  // NELU_TESTS_SUPPORT_CONVERTER_ORACLE_H_
