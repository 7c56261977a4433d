// JPEG files to and from pixels through libjpeg (see jpeg_pixels.h).
#include "jpeg_pixels.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace vrphoto {
namespace {

// Decodes a JPEG held in memory into packed rows of samples, and compresses packed RGB rows into a
// JPEG, both through libjpeg. A fatal libjpeg error reaches OnError, which saves the text and
// jumps back to the setjmp in Decode or Encode; that branch releases libjpeg's state and returns
// the failure. Warnings do not stop the work. The public functions wrap these two, and
// EncodeRgbJpeg also owns the compressed buffer.
struct JpegError {
  // Must stay the first member: the handlers get only cinfo->err and cast it back to JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];  // the error's text
  char warning[JMSG_LENGTH_MAX];  // the first warning's text, "" when none
};

void OnError(j_common_ptr cinfo) {
  JpegError* error = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  // error_exit must not return to libjpeg, which cannot go on after a fatal error.
  std::longjmp(error->jump, 1);
}

// Keeps the first warning (msg_level < 0: corrupt data); drops trace output.
void OnMessage(j_common_ptr cinfo, int msg_level) {
  JpegError* error = reinterpret_cast<JpegError*>(cinfo->err);
  if (msg_level < 0 && error->warning[0] == '\0')
    (*cinfo->err->format_message)(cinfo, error->warning);
}

void InitError(JpegError* error) {
  std::memset(error, 0, sizeof(*error));
  // Fills in libjpeg's default handlers, so it comes after the memset and before the two
  // replacements. The default error_exit would end the process.
  jpeg_std_error(&error->manager);
  error->manager.error_exit = OnError;
  error->manager.emit_message = OnMessage;
}

// The decode itself; `out` and `error` are the caller's, so no object with a
// destructor lives in this frame across the setjmp.
JpegDecodeResult Decode(const std::string& jpeg, const JpegDecodeOptions& options, DecodedJpeg* out,
                        std::string* error) {
  jpeg_decompress_struct cinfo;
  JpegError jerr;
  InitError(&jerr);
  cinfo.err = &jerr.manager;
  // Set before the first libjpeg call that can fail, as the jump needs a valid target. After a
  // failure part-way, out may already hold a size and some rows.
  if (setjmp(jerr.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    error->assign(jerr.message);
    return JpegDecodeResult::kFailed;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()),
               static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  // The output settings belong between jpeg_read_header, which sets defaults for them, and
  // jpeg_start_decompress, which acts on them.
  switch (options.samples) {
    case JpegSamples::kRgb:
      cinfo.out_color_space = JCS_RGB;
      break;
    case JpegSamples::kYCbCr:
      cinfo.out_color_space = JCS_YCbCr;
      break;
    case JpegSamples::kYCbCrOrGray:
      if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {
        cinfo.out_color_space = JCS_GRAYSCALE;
      } else if (cinfo.num_components == 3) {
        cinfo.out_color_space = JCS_YCbCr;
      } else {
        // A four-component file, such as CMYK, ends here; this return bypasses the setjmp branch,
        // so it releases cinfo itself.
        jpeg_destroy_decompress(&cinfo);
        error->assign("only YCbCr, RGB and grayscale JPEGs are supported");
        return JpegDecodeResult::kFailed;
      }
      break;
  }
  cinfo.do_fancy_upsampling = options.fancy_upsampling ? TRUE : FALSE;
  out->width = cinfo.image_width;
  out->height = cinfo.image_height;
  // Runs on the header's size, before memory for the pixels is allocated. Without a check_size, no
  // size is refused here.
  if (options.check_size && !options.check_size(out->width, out->height, error)) {
    jpeg_destroy_decompress(&cinfo);
    return JpegDecodeResult::kSizeRefused;
  }
  jpeg_start_decompress(&cinfo);
  out->width = cinfo.output_width;
  out->height = cinfo.output_height;
  out->components = cinfo.output_components;
  // Rows have no padding: 4000 by 3000 pixels with 3 components give 12000 bytes a row and
  // 36000000 in all.
  const size_t row_size = static_cast<size_t>(out->width) * static_cast<size_t>(out->components);
  out->samples.assign(row_size * out->height, 0);
  // jpeg_read_scanlines advances output_scanline, which also picks the row's place in samples.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->samples.data() + row_size * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // Damaged data that libjpeg got past still counts as decoded; a non-empty warning is the only
  // sign of it.
  out->warning.assign(jerr.warning);
  return JpegDecodeResult::kDecoded;
}

// The compression itself into libjpeg's memory destination; *data (malloc'd
// by libjpeg) is the caller's to free, also after an error.
bool Encode(const uint8_t* rgb, uint32_t width, uint32_t height, int quality, unsigned char** data,
            unsigned long* size, std::string* error) {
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
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Needs in_color_space set first, and resets the quality tables, so jpeg_set_quality must
  // follow.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The input rows are packed too: at width 100, row 2 starts at byte 600. The cast is there
    // because libjpeg's row type is not const, though compression only reads the row.
    JSAMPROW row = const_cast<JSAMPROW>(rgb) + static_cast<size_t>(cinfo.next_scanline) * width * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Writes out what is still buffered and stores the final *data and *size, so it must precede the
  // destroy.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

JpegDecodeResult DecodeJpeg(const std::string& jpeg, const JpegDecodeOptions& options,
                            DecodedJpeg* out, std::string* error) {
  return Decode(jpeg, options, out, error);
}

bool EncodeRgbJpeg(const uint8_t* rgb, uint32_t width, uint32_t height, int quality,
                   std::string* jpeg, std::string* error) {
  // Null makes libjpeg allocate the buffer itself. Both variables live here, outside the frame
  // that longjmp returns to, so their values survive an error.
  unsigned char* data = nullptr;
  unsigned long size = 0;
  const bool ok = Encode(rgb, width, height, quality, &data, &size, error);
  if (ok) jpeg->assign(reinterpret_cast<const char*>(data), size);
  // Runs on success and failure alike; freeing null does nothing. On failure *jpeg is left as it
  // was.
  std::free(data);
  return ok;
}

}  // namespace vrphoto
