// Test images: the synthetic YCbCr and RGB patterns and their raw camera
// layouts (from imageio), what the converters hand libjpeg, JPEG encoding
// and decoding through libjpeg, PSNR, and small file helpers.
#ifndef NELU_TESTS_SUPPORT_IMAGE_UTIL_H_
#define NELU_TESTS_SUPPORT_IMAGE_UTIL_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imageio/image.h"
#include "imageio/scene.h"

namespace nelu_test {

// The images, their layouts and the synthetic scenes come from imageio.
using imageio::CropColumns;
using imageio::CropRows;
using imageio::MakeColourPattern;
using imageio::MakeNaturalScene;
using imageio::MakeRgbPattern;
using imageio::RgbImage;
using imageio::SideBySide;
using imageio::ToNV12Padded;
using imageio::ToNV21;
using imageio::ToNV21Padded;
using imageio::ToRgb;
using imageio::ToYuv;
using imageio::ToYUV420pPadded;
using imageio::YuvImage;

// What a YUV converter hands libjpeg for columns [first, first + width) of a
// frame packed as above: each pixel takes the stored chroma of chroma row
// min(row / 2, height / 2 - 1) and column min(x / 2, frame width / 2 - 1), or
// 128 when the frame has no complete chroma block.
YuvImage Expected420(const YuvImage& frame, int first, int width);

// What NV21toOneJPEG hands libjpeg for an unpadded NV21 image of `width` x
// `height` in `nv21` (at least width * height + width * (height / 2) bytes):
// the rule of Expected420 applied to the stored chroma pairs.
YuvImage FromNV21(const uint8_t* nv21, int width, int height);

// The chroma of `image` as a 4:2:0 JPEG holds it: the rounded mean of each
// aligned 2 x 2 block (edge pixels repeated for odd sizes), repeated over the
// block. Identity for images whose chroma is already constant per block.
YuvImage Resample420(const YuvImage& image);

// JPEG through libjpeg (quality, 4:2:0). Empty string on failure.
std::string EncodeJpeg(const RgbImage& image, int quality);
// The colour spaces of JPEGs other than YCbCr.
enum class JpegColour {
  kGray,       // one component: the image's luma (0.299 R + 0.587 G + 0.114 B)
  kAdobeCmyk,  // CMYK as Adobe stores it (inverted), with an Adobe marker
  kAdobeYcck,  // the same, coded as YCCK
  kPlainCmyk,  // CMYK stored plainly, without an Adobe marker
};
// `image` as a JPEG of `colour` (quality, libjpeg's defaults). The CMYK
// forms hold each pixel as K = 255 - max(R, G, B) and C, M, Y the inks that
// give R, G, B with it, so that a CMYK-to-RGB decode gives `image` back
// within JPEG loss. Empty string on failure.
std::string EncodeJpegAs(const RgbImage& image, int quality, JpegColour colour);
// Decoding without fancy upsampling (each chroma sample covers its block).
// False (and a message in *error when given) when libjpeg fails.
bool DecodeJpegToYuv(const std::string& jpeg, YuvImage* out, std::string* error = nullptr);
bool DecodeJpegToRgb(const std::string& jpeg, RgbImage* out, std::string* error = nullptr);
// Expects `jpeg` to decode to the size of `expected` with each of Y, Cb and
// Cr above `min_psnr` dB against it.
void ExpectDecodesCloseTo(const std::string& jpeg, const YuvImage& expected, double min_psnr);
// True when the whole JPEG decodes without an error or a warning about
// corrupt data; its size in *width and *height.
bool DecodesCleanly(const std::string& jpeg, int* width, int* height);

// PSNR in dB of two equally long sample arrays (infinity when equal, 0 when
// the lengths differ or are 0).
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
// Largest absolute difference of two equally long arrays (256 when lengths
// differ).
int MaxAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// A FILE* that writes into memory (open_memstream).
class MemoryFile {
 public:
  MemoryFile();
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  FILE* get() const { return file_; }
  // Closes the stream and returns what was written.
  std::string Finish();

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  FILE* file_ = nullptr;
};

// A fresh directory under the test temp dir, removed with everything in it
// (whoever wrote it) at the end of the object's life.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Writes `data` to the file `name` in the directory and returns its path;
  // a failed write fails the current test.
  std::string Write(const std::string& name, const std::string& data) const;

 private:
  std::string path_;
};

// Whole files, byte for byte. False when the file cannot be opened, read or
// written.
bool ReadFile(const std::string& path, std::string* out);
bool WriteFile(const std::string& path, const std::string& data);
// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Names of the entries of directory `dir`, sorted; empty when it cannot be
// read.
std::vector<std::string> DirectoryEntries(const std::string& dir);

}  // namespace nelu_test

#endif  // NELU_TESTS_SUPPORT_IMAGE_UTIL_H_
