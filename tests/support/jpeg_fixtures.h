// Small real JPEG files made with libjpeg, and hand-built segment bytes, for
// tests of code that reads and writes JPEG marker segments.
#ifndef NELU_TESTS_SUPPORT_JPEG_FIXTURES_H_
#define NELU_TESTS_SUPPORT_JPEG_FIXTURES_H_

#include <string>
#include <vector>

namespace nelu_test {

struct JpegFixtureOptions {
  int width = 16;
  int height = 16;
  int quality = 90;
  bool grayscale = false;
  bool progressive = false;
  bool jfif = true;                   // APP0 "JFIF"
  bool exif = false;                  // APP1 "Exif\0\0" with a minimal TIFF header
  std::string xmp_packet;             // when not empty: APP1 with the standard XMP signature
  unsigned int icc_size = 0;          // when > 0: an ICC profile of this many bytes (APP2)
  std::vector<std::string> comments;  // COM segments
  unsigned int restart_interval = 0;  // RSTn markers every this many MCUs
  std::string trailer;                // bytes appended after EOI
};

// Compresses a colour pattern with libjpeg and returns the whole file.
std::string MakeJpeg(const JpegFixtureOptions& options = {});

// One marker segment: 0xFF, `marker`, the 16-bit length (payload + 2), payload.
std::string Segment(int marker, const std::string& payload);

// A JPEG's EXIF APP1 segments ("Exif\0\0") before its first scan, counted,
// and everything else: SOI, the other segments and the rest of the file, in
// order.
struct ExifSplit {
  int exif = 0;
  std::string rest;
};
ExifSplit SplitExif(const std::string& jpeg);

// The 29-byte standard XMP signature "http://ns.adobe.com/xap/1.0/" plus NUL.
std::string XmpSignature();

}  // namespace nelu_test

#endif  // NELU_TESTS_SUPPORT_JPEG_FIXTURES_H_
