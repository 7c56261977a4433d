// JPEG files to and from pixels through libjpeg, for the vrphoto commands,
// the tests (which decode the same way, and whose reference encoder feeds
// rows through EncodeJpegRows) and the benchmarks.
//
// libjpeg's errors end a call through longjmp back into the helper that owns
// the libjpeg object; the caller's containers live outside it, so the jump
// skips no destructor. Nothing is printed: libjpeg's message is returned.
#ifndef NELU_IMAGEIO_JPEG_PIXELS_H_
#define NELU_IMAGEIO_JPEG_PIXELS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace imageio {

// The samples a decode delivers.
enum class JpegSamples {
  kRgb,          // 3 per pixel; grayscale JPEGs are converted
  kYCbCr,        // 3 per pixel; grayscale JPEGs fail
  kYCbCrOrGray,  // 3 per pixel, or 1 for a grayscale JPEG
};
// An RGB-colourspace JPEG asked for as YCbCr is decoded as RGB and
// converted here, with libjpeg's own full-range equations and rounding
// (libjpeg decodes RGB only to RGB).
//
// A CMYK or YCCK JPEG (four components) is decoded to CMYK by libjpeg and
// converted here to RGB (then to YCbCr when asked for): R = (255 - C) *
// (255 - K) / 255, and so on, rounded. With an Adobe marker (every writer's,
// libjpeg's among them, puts one on a four-component JPEG) the samples are
// taken as Adobe stores them, inverted (255 - C stored for C).

// A JPEG coded with Huffman tables spends at least one bit on every 8x8
// block of every component, so its scan cannot hold more than 512 pixels
// per byte. A header that claims more pixels than that per byte of the
// whole file describes data that is not there.
constexpr uint32_t kMaxPixelsPerJpegByte = 512;

struct JpegDecodeOptions {
  JpegSamples samples = JpegSamples::kRgb;
  // libjpeg's smoothing of upsampled chroma; off, each chroma sample covers
  // its whole block.
  bool fancy_upsampling = true;
  // Called with the dimensions once the header is read; false (with a
  // reason in *error) stops the decode before any pixel is decoded.
  std::function<bool(uint32_t width, uint32_t height, std::string* error)> check_size;
  // When set, damaged data ends the decode with kDamaged before the image
  // buffer grows further: libjpeg's first corrupt-data warning, and a header
  // that claims more than kMaxPixelsPerJpegByte pixels per byte of `jpeg`
  // (refused before any pixel is decoded). Rows are decoded in bands; above
  // 48 MiB of samples the image buffer grows with them, so a scan cut short
  // fails before the whole image is allocated.
  bool refuse_damaged = false;
};

struct DecodedJpeg {
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 0;            // samples per pixel
  std::vector<uint8_t> samples;  // rows of width * components samples
  std::string warning;           // libjpeg's first warning (corrupt data); empty when none
};

enum class JpegDecodeResult {
  kDecoded,      // *out holds the image (check out->warning for damage)
  kSizeRefused,  // check_size said no; its reason is in *error
  kFailed,       // libjpeg failed; its message is in *error
  kDamaged,      // refuse_damaged and the data is damaged; the reason is in *error
};

// Decodes the whole of `jpeg` into *out.
JpegDecodeResult DecodeJpeg(const std::string& jpeg, const JpegDecodeOptions& options,
                            DecodedJpeg* out, std::string* error);

// DecodeJpeg of a JPEG from a file: damaged data refused, and an image of
// more than `max_pixels` pixels refused before it is decoded ("WxH is too
// large to decode"). False with *error set ("damaged: ..." for damage).
// `options`' own check_size and refuse_damaged are replaced.
bool DecodeUntrustedJpeg(const std::string& jpeg, JpegDecodeOptions options, uint64_t max_pixels,
                         DecodedJpeg* out, std::string* error);

// Compresses `width` x `height` RGB pixels (rows width * 3 bytes apart) at
// `quality` with libjpeg's defaults (4:2:0) into *jpeg. False with libjpeg's
// message in *error.
bool EncodeRgbJpeg(const uint8_t* rgb, uint32_t width, uint32_t height, int quality,
                   std::string* jpeg, std::string* error);

// What a row-by-row compression is given: 3 samples per pixel, RGB or
// full-range YCbCr, and the JPEG is YCbCr 4:2:0 (libjpeg's defaults for
// 3-component input); 1 sample per pixel, and the JPEG is grayscale; or 4
// samples per pixel, CMYK as Adobe stores it (inverted, see above), and the
// JPEG is CMYK, or YCCK with `ycck`, with an Adobe marker. Quality set with
// force_baseline.
enum class JpegInput { kRgb, kYCbCr, kGray, kCmyk };

struct JpegEncodeOptions {
  JpegInput input = JpegInput::kRgb;
  bool ycck = false;  // kCmyk only: the JPEG's colour space is YCCK
  int quality = 90;
  unsigned restart_interval = 0;  // libjpeg's restart_interval (MCUs), 0 for none
};

// Gives the samples of image row `row` (width * 3 of them; width for kGray,
// width * 4 for kCmyk): either `buffer` (that many bytes, filled by the callback) or the
// caller's own row.
using JpegRowSource = std::function<const uint8_t*(uint32_t row, uint8_t* buffer)>;

// Compresses `width` x `height` pixels, row by row from `rows`, into
// libjpeg's memory destination: *data (malloc'd by libjpeg) and *size.
// *data is the caller's to free, also after a failure. False with libjpeg's
// message in *error (a zero or too large size, for example).
bool EncodeJpegRows(uint32_t width, uint32_t height, const JpegEncodeOptions& options,
                    const JpegRowSource& rows, unsigned char** data, unsigned long* size,
                    std::string* error);

}  // namespace imageio

#endif  // NELU_IMAGEIO_JPEG_PIXELS_H_
