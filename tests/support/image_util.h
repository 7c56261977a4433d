// Test images: synthetic YCbCr and RGB patterns, their raw camera layouts
// (NV21, NV12, planar 4:2:0, packed RGB, with or without padding), JPEG
// encoding and decoding through libjpeg, PSNR, and small file helpers.
#ifndef NELU_TESTS_SUPPORT_IMAGE_UTIL_H_
#define NELU_TESTS_SUPPORT_IMAGE_UTIL_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace nelu_test {

// A YCbCr image (JFIF full range) with one Cb and one Cr per pixel.
struct YuvImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y, cb, cr;  // width * height each, row-major

  YuvImage() = default;
  YuvImage(int w, int h);
  size_t At(int x, int row) const { return static_cast<size_t>(row) * width + x; }
};

// Packed RGB, 3 bytes per pixel, rows width * 3 bytes apart.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;

  RgbImage() = default;
  RgbImage(int w, int h);
};

// Eight colour bars (red, green, blue, yellow, cyan, magenta, white, grey, in
// an order rotated by `variant`) over a luma ramp. Chroma is constant over
// each aligned 2 x 2 block, so 4:2:0 sampling keeps it.
YuvImage MakeColourPattern(int width, int height, int variant = 0);
// Sky, sun, hills and textured ground: smooth areas, edges and fine detail.
// Different seeds give different (but alike) scenes.
YuvImage MakeNaturalScene(int width, int height, int seed = 0);
// The colour bars as RGB.
RgbImage MakeRgbPattern(int width, int height, int variant = 0);

RgbImage ToRgb(const YuvImage& image);
YuvImage ToYuv(const RgbImage& image);

// Columns [x0, x0 + width) of `image`.
YuvImage CropColumns(const YuvImage& image, int x0, int width);
RgbImage CropColumns(const RgbImage& image, int x0, int width);
// `left` and `right` side by side (same height).
YuvImage SideBySide(const YuvImage& left, const YuvImage& right);
RgbImage SideBySide(const RgbImage& left, const RgbImage& right);

// Raw layouts. The chroma sample stored for each 2 x 2 block is the one of
// the block's top-left pixel; only complete blocks are stored.
//
// NV21 unpadded, exactly ((width * height) * 3) / 2 bytes: luma, then
// height / 2 rows of width bytes of (Cr, Cb) pairs; bytes past them are 0xA5.
std::vector<uint8_t> ToNV21(const YuvImage& image);
// Padded NV21 / NV12: luma rows `stride` bytes apart in `scanline` rows, then
// scanline / 2 chroma rows of `stride` bytes (NV12: Cb first). Padding 0xA5.
std::vector<uint8_t> ToNV21Padded(const YuvImage& image, int stride, int scanline);
std::vector<uint8_t> ToNV12Padded(const YuvImage& image, int stride, int scanline);
// Padded planar 4:2:0: luma as above, then the U plane and right after it the
// V plane, each (stride / 2) x (scanline / 2). Padding 0xA5.
std::vector<uint8_t> ToYUV420pPadded(const YuvImage& image, int stride, int scanline);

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
