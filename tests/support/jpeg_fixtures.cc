/*
 * Builds small JPEG files in memory with libjpeg and takes JPEG bytes apart again at the marker
 * level. MakeJpeg turns an options record into a whole file, adding the optional segments between
 * libjpeg's own headers and the first scan line. SplitExif goes the other way: it walks the
 * segments up to the first scan and separates those holding EXIF from the remaining bytes. The
 * helpers share no state, so calls are independent of each other.
 */
#include "support/jpeg_fixtures.h"

#include <cstdio>
#include <cstdlib>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace nelu_test {
namespace {

// Fixture inputs are fixed, so a libjpeg error is a broken test: stop loudly.
void AbortOnError(j_common_ptr cinfo) {
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);
  std::fprintf(stderr, "libjpeg failed making a test JPEG: %s\n", message);
  // libjpeg requires error_exit not to return to its caller, and abort meets that.
  std::abort();
}

std::string ExifPayload() {
  // "Exif\0\0", then a little-endian TIFF header with an IFD of no entries.
  static const unsigned char kExif[] = {'E',  'x',  'i',  'f',  0,    0,    'I',  'I',  0x2A, 0x00,
                                        0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The explicit size keeps the zero bytes, where a C string would end after "Exif".
  return std::string(reinterpret_cast<const char*>(kExif), sizeof(kExif));
}

}  // namespace

// The count of 29 takes in the literal's own terminating NUL.
std::string XmpSignature() { return std::string("http://ns.adobe.com/xap/1.0/", 29); }

// The length is big-endian and counts its own two bytes: a 300-byte payload gives 302, stored as
// 0x01 0x2E. It fits 16 bits for payloads up to 65533 bytes.
std::string Segment(int marker, const std::string& payload) {
  const size_t length = payload.size() + 2;
  std::string out;
  out += static_cast<char>(0xFF);
  out += static_cast<char>(marker & 0xFF);
  out += static_cast<char>((length >> 8) & 0xFF);
  out += static_cast<char>(length & 0xFF);
  out += payload;
  return out;
}

std::string MakeJpeg(const JpegFixtureOptions& options) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  // Replaces a handler that jpeg_std_error has just filled in, so it has to come after that call.
  jerr.error_exit = AbortOnError;
  jpeg_create_compress(&cinfo);

  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);

  const int components = options.grayscale ? 1 : 3;
  cinfo.image_width = static_cast<JDIMENSION>(options.width);
  cinfo.image_height = static_cast<JDIMENSION>(options.height);
  cinfo.input_components = components;
  cinfo.in_color_space = options.grayscale ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on the input colour space set above and overwrite quality, JFIF and scan
  // settings, so those are chosen afterwards.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, options.quality, TRUE);
  cinfo.write_JFIF_header = options.jfif ? TRUE : FALSE;
  cinfo.restart_interval = options.restart_interval;
  if (options.progressive) jpeg_simple_progression(&cinfo);

  jpeg_start_compress(&cinfo, TRUE);
  // libjpeg accepts extra markers only between jpeg_start_compress and the first scan line; they
  // land in the file in the order of these calls.
  if (options.exif) {
    const std::string exif = ExifPayload();
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                      static_cast<unsigned int>(exif.size()));
  }
  if (!options.xmp_packet.empty()) {
    const std::string xmp = XmpSignature() + options.xmp_packet;
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(xmp.data()),
                      static_cast<unsigned int>(xmp.size()));
  }
  if (options.icc_size > 0) {
    std::string icc(options.icc_size, '\0');
    for (unsigned int i = 0; i < options.icc_size; ++i) icc[i] = static_cast<char>(i * 7 + 3);
    jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(icc.data()), options.icc_size);
  }
  for (const std::string& comment : options.comments) {
    jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                      static_cast<unsigned int>(comment.size()));
  }

  std::vector<unsigned char> row(static_cast<size_t>(options.width) * components);
  while (cinfo.next_scanline < cinfo.image_height) {
    const unsigned int y = cinfo.next_scanline;
    for (int x = 0; x < options.width; ++x) {
      for (int c = 0; c < components; ++c) {
        // The cast keeps the low 8 bits; x = 1, y = 2, c = 1 gives 106 ^ 2 = 104.
        row[static_cast<size_t>(x) * components + c] =
            static_cast<unsigned char>((x * 16 + y * 5 + c * 80) ^ (x * y));
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);

  // jpeg_mem_dest allocated this buffer and leaves it to the caller; its address and size are
  // final after jpeg_finish_compress.
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out + options.trailer;
}

ExifSplit SplitExif(const std::string& jpeg) {
  const std::string signature("Exif\0\0", 6);
  ExifSplit out;
  out.rest = jpeg.substr(0, 2);
  size_t pos = 2;
  // With a JFIF segment of 18 bytes and the 20-byte EXIF payload, pos goes 2, 20, 44.
  while (pos + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[pos]) == 0xFF) {
    const unsigned char marker = static_cast<unsigned char>(jpeg[pos + 1]);
    if (marker == 0xDA || marker == 0xD9) break;
    const size_t length = (static_cast<size_t>(static_cast<unsigned char>(jpeg[pos + 2])) << 8) |
                          static_cast<unsigned char>(jpeg[pos + 3]);
    if (marker == 0xE1 && jpeg.compare(pos + 4, 6, signature) == 0) {
      ++out.exif;
    } else {
      out.rest += jpeg.substr(pos, 2 + length);
    }
    pos += 2 + length;
  }
  // A length running past the end leaves pos beyond the data, where substr would throw.
  if (pos < jpeg.size()) out.rest += jpeg.substr(pos);
  return out;
}

}  // namespace nelu_test
