// JPEG files to and from pixels through libjpeg (see jpeg_pixels.h).
#include "imageio/jpeg_pixels.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace imageio {
namespace {

// Rows decoded per call of jpeg_read_scanlines; the image buffer grows by
// this many rows at a time.
constexpr int kBandRows = 16;

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  bool stop_at_warning;           // a corrupt-data warning ends the decode
  bool damaged;                   // it did
  char message[JMSG_LENGTH_MAX];  // the error's text
  char warning[JMSG_LENGTH_MAX];  // the first warning's text, "" when none
};

void OnError(j_common_ptr cinfo) {
  JpegError* error = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

// Keeps the first warning (msg_level < 0: corrupt data), and ends the
// decode there when asked; drops trace output.
void OnMessage(j_common_ptr cinfo, int msg_level) {
  JpegError* error = reinterpret_cast<JpegError*>(cinfo->err);
  if (msg_level >= 0) return;
  if (error->warning[0] == '\0') (*cinfo->err->format_message)(cinfo, error->warning);
  if (error->stop_at_warning) {
    std::memcpy(error->message, error->warning, sizeof(error->message));
    error->damaged = true;
    std::longjmp(error->jump, 1);
  }
}

void InitError(JpegError* error) {
  std::memset(error, 0, sizeof(*error));
  jpeg_std_error(&error->manager);
  error->manager.error_exit = OnError;
  error->manager.emit_message = OnMessage;
}

// RGB to full-range YCbCr in place, as libjpeg's compressor converts
// (16-bit fixed point, its rounding).
void RgbToYCbCr(uint8_t* pixels, size_t count) {
  constexpr int32_t kHalf = 1 << 15;
  constexpr int32_t kCenter = 128 << 16;
  const auto fix = [](double x) { return static_cast<int32_t>(x * 65536.0 + 0.5); };
  const int32_t yr = fix(0.29900), yg = fix(0.58700), yb = fix(0.11400);
  const int32_t cbr = fix(0.16874), cbg = fix(0.33126), half = fix(0.5);
  const int32_t crg = fix(0.41869), crb = fix(0.08131);
  for (size_t i = 0; i < count; ++i, pixels += 3) {
    const int32_t r = pixels[0], g = pixels[1], b = pixels[2];
    pixels[0] = static_cast<uint8_t>((yr * r + yg * g + yb * b + kHalf) >> 16);
    pixels[1] = static_cast<uint8_t>((-cbr * r - cbg * g + half * b + kCenter + kHalf - 1) >> 16);
    pixels[2] = static_cast<uint8_t>((half * r - crg * g - crb * b + kCenter + kHalf - 1) >> 16);
  }
}

// CMYK samples to RGB, `count` pixels; `inverted`: stored as Adobe stores
// them (255 - C for C).
void CmykToRgb(const uint8_t* cmyk, uint8_t* rgb, size_t count, bool inverted) {
  for (size_t i = 0; i < count; ++i, cmyk += 4, rgb += 3) {
    const int k = inverted ? cmyk[3] : 255 - cmyk[3];
    for (int c = 0; c < 3; ++c) {
      const int ink = inverted ? cmyk[c] : 255 - cmyk[c];
      rgb[c] = static_cast<uint8_t>((ink * k + 127) / 255);
    }
  }
}

// The decode itself; `out`, `cmyk_band` (rows of CMYK samples as libjpeg
// gives them, before they are converted) and `error` are the caller's, so
// no object with a destructor lives in this frame across the setjmp.
JpegDecodeResult Decode(const std::string& jpeg, const JpegDecodeOptions& options, DecodedJpeg* out,
                        std::vector<uint8_t>* cmyk_band, std::string* error) {
  jpeg_decompress_struct cinfo;
  JpegError jerr;
  InitError(&jerr);
  cinfo.err = &jerr.manager;
  if (setjmp(jerr.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    out->samples.clear();
    out->samples.shrink_to_fit();
    error->assign(jerr.message);
    return jerr.damaged ? JpegDecodeResult::kDamaged : JpegDecodeResult::kFailed;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()),
               static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  // A header that reads with a warning (stray bytes, say) is damaged; from
  // here the first warning ends the decode.
  if (options.refuse_damaged && jerr.warning[0] != '\0') {
    jpeg_destroy_decompress(&cinfo);
    error->assign(jerr.warning);
    return JpegDecodeResult::kDamaged;
  }
  jerr.stop_at_warning = options.refuse_damaged;
  bool convert_rgb = false;
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  if (cmyk) {
    // libjpeg gives CMYK only as CMYK: to RGB here, then on to YCbCr.
    cinfo.out_color_space = JCS_CMYK;
    convert_rgb = options.samples != JpegSamples::kRgb;
  } else {
    switch (options.samples) {
      case JpegSamples::kRgb:
        cinfo.out_color_space = JCS_RGB;
        break;
      case JpegSamples::kYCbCr:
        if (cinfo.jpeg_color_space == JCS_RGB) {
          cinfo.out_color_space = JCS_RGB;
          convert_rgb = true;
        } else {
          cinfo.out_color_space = JCS_YCbCr;
        }
        break;
      case JpegSamples::kYCbCrOrGray:
        if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {
          cinfo.out_color_space = JCS_GRAYSCALE;
        } else if (cinfo.jpeg_color_space == JCS_RGB) {
          cinfo.out_color_space = JCS_RGB;
          convert_rgb = true;
        } else if (cinfo.jpeg_color_space == JCS_YCbCr) {
          cinfo.out_color_space = JCS_YCbCr;
        } else {
          jpeg_destroy_decompress(&cinfo);
          error->assign("only YCbCr, RGB, grayscale, CMYK and YCCK JPEGs are supported");
          return JpegDecodeResult::kFailed;
        }
        break;
    }
  }
  cinfo.do_fancy_upsampling = options.fancy_upsampling ? TRUE : FALSE;
  out->width = cinfo.image_width;
  out->height = cinfo.image_height;
  out->samples.clear();
  if (options.refuse_damaged &&
      uint64_t{out->width} * out->height > uint64_t{kMaxPixelsPerJpegByte} * jpeg.size()) {
    jpeg_destroy_decompress(&cinfo);
    error->assign("its header claims " + std::to_string(out->width) + "x" +
                  std::to_string(out->height) + " pixels, more than a " +
                  std::to_string(jpeg.size()) + "-byte JPEG can hold");
    return JpegDecodeResult::kDamaged;
  }
  if (options.check_size && !options.check_size(out->width, out->height, error)) {
    jpeg_destroy_decompress(&cinfo);
    return JpegDecodeResult::kSizeRefused;
  }
  jpeg_start_decompress(&cinfo);
  out->width = cinfo.output_width;
  out->height = cinfo.output_height;
  out->components = cmyk ? 3 : cinfo.output_components;
  const size_t row_size = static_cast<size_t>(out->width) * static_cast<size_t>(out->components);
  const size_t cmyk_row_size = static_cast<size_t>(out->width) * 4;
  if (cmyk) {
    bool made = true;
    try {
      cmyk_band->resize(cmyk_row_size * kBandRows);
    } catch (...) {
      made = false;
    }
    if (!made) {
      jpeg_destroy_decompress(&cinfo);
      error->assign("out of memory for a row of " + std::to_string(out->width) + " pixels");
      return JpegDecodeResult::kFailed;
    }
  }
  JSAMPROW rows[kBandRows];
  // Up to this size (a 4096 x 4096 RGB image, more than an eye of the
  // default frame) the whole buffer is made at once; above it, the buffer
  // doubles as rows arrive (never past the whole image), so a scan cut short
  // fails before the whole image is allocated, at the cost of one copy for
  // a sound one.
  constexpr size_t kUpfrontBytes = size_t{48} << 20;
  if (row_size * out->height <= kUpfrontBytes) out->samples.reserve(row_size * out->height);
  while (cinfo.output_scanline < cinfo.output_height) {
    const size_t first = cinfo.output_scanline;
    const size_t band = std::min<size_t>(kBandRows, cinfo.output_height - first);
    const size_t needed = row_size * (first + band);
    bool grown = true;
    try {
      if (needed > out->samples.capacity()) {
        out->samples.reserve(
            std::min(row_size * out->height, std::max(needed, 2 * out->samples.capacity())));
      }
      out->samples.resize(needed);
    } catch (...) {
      grown = false;
    }
    if (!grown) {
      jpeg_destroy_decompress(&cinfo);
      out->samples.clear();
      out->samples.shrink_to_fit();
      error->assign("out of memory for a " + std::to_string(out->width) + "x" +
                    std::to_string(out->height) + " image");
      return JpegDecodeResult::kFailed;
    }
    uint8_t* const band_start = out->samples.data() + row_size * first;
    for (size_t i = 0; i < band; ++i) {
      rows[i] = cmyk ? cmyk_band->data() + cmyk_row_size * i : band_start + row_size * i;
    }
    const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(band));
    const size_t pixels = static_cast<size_t>(got) * out->width;
    if (cmyk) CmykToRgb(cmyk_band->data(), band_start, pixels, cinfo.saw_Adobe_marker != FALSE);
    if (convert_rgb) RgbToYCbCr(band_start, pixels);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  out->warning.assign(jerr.warning);
  return JpegDecodeResult::kDecoded;
}

int SamplesPerPixel(JpegInput input) {
  return input == JpegInput::kGray ? 1 : input == JpegInput::kCmyk ? 4 : 3;
}

// The compression itself into libjpeg's memory destination; *data (malloc'd
// by libjpeg) is the caller's to free, also after an error. `buffer` holds
// one row of samples.
bool Encode(uint32_t width, uint32_t height, const JpegEncodeOptions& options,
            const JpegRowSource& rows, uint8_t* buffer, unsigned char** data, unsigned long* size,
            std::string* error) {
  jpeg_compress_struct cinfo;
  JpegError jerr;
  InitError(&jerr);
  cinfo.err = &jerr.manager;
  if (setjmp(jerr.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    error->assign(jerr.message);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, data, size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = SamplesPerPixel(options.input);
  switch (options.input) {
    case JpegInput::kRgb:
      cinfo.in_color_space = JCS_RGB;
      break;
    case JpegInput::kYCbCr:
      cinfo.in_color_space = JCS_YCbCr;
      break;
    case JpegInput::kGray:
      cinfo.in_color_space = JCS_GRAYSCALE;
      break;
    case JpegInput::kCmyk:
      cinfo.in_color_space = JCS_CMYK;
      break;
  }
  jpeg_set_defaults(&cinfo);
  if (options.input == JpegInput::kCmyk && options.ycck) jpeg_set_colorspace(&cinfo, JCS_YCCK);
  jpeg_set_quality(&cinfo, options.quality, TRUE);
  cinfo.restart_interval = options.restart_interval;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rows(cinfo.next_scanline, buffer));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

JpegDecodeResult DecodeJpeg(const std::string& jpeg, const JpegDecodeOptions& options,
                            DecodedJpeg* out, std::string* error) {
  std::vector<uint8_t> cmyk_band;
  return Decode(jpeg, options, out, &cmyk_band, error);
}

bool DecodeUntrustedJpeg(const std::string& jpeg, JpegDecodeOptions options, uint64_t max_pixels,
                         DecodedJpeg* out, std::string* error) {
  options.check_size = [max_pixels](uint32_t width, uint32_t height, std::string* reason) {
    if (uint64_t{width} * height <= max_pixels) return true;
    *reason = std::to_string(width) + "x" + std::to_string(height) + " is too large to decode";
    return false;
  };
  options.refuse_damaged = true;
  switch (DecodeJpeg(jpeg, options, out, error)) {
    case JpegDecodeResult::kDecoded:
      return true;
    case JpegDecodeResult::kDamaged:
      *error = "damaged: " + *error;
      return false;
    case JpegDecodeResult::kSizeRefused:
    case JpegDecodeResult::kFailed:
      break;
  }
  return false;
}

bool EncodeJpegRows(uint32_t width, uint32_t height, const JpegEncodeOptions& options,
                    const JpegRowSource& rows, unsigned char** data, unsigned long* size,
                    std::string* error) {
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(static_cast<size_t>(width) * SamplesPerPixel(options.input));
  } catch (...) {
    error->assign("out of memory for a row of " + std::to_string(width) + " pixels");
    return false;
  }
  return Encode(width, height, options, rows, buffer.data(), data, size, error);
}

bool EncodeRgbJpeg(const uint8_t* rgb, uint32_t width, uint32_t height, int quality,
                   std::string* jpeg, std::string* error) {
  unsigned char* data = nullptr;
  unsigned long size = 0;
  JpegEncodeOptions options;
  options.quality = quality;
  const bool ok = EncodeJpegRows(
      width, height, options,
      [rgb, width](uint32_t row, uint8_t*) { return rgb + static_cast<size_t>(row) * width * 3; },
      &data, &size, error);
  if (ok) jpeg->assign(reinterpret_cast<const char*>(data), size);
  std::free(data);
  return ok;
}

}  // namespace imageio
