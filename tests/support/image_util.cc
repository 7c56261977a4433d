// Test image helpers (see image_util.h).
#include "support/image_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "imageio/jpeg_pixels.h"

namespace nelu_test {
namespace {

// Decodes into interleaved samples without fancy upsampling. False (and
// libjpeg's message in *error when given) on failure; with `strict`, a
// warning about corrupt data fails too.
bool Decode(const std::string& jpeg, imageio::JpegSamples samples, imageio::DecodedJpeg* out,
            std::string* error, bool strict = false) {
  imageio::JpegDecodeOptions options;
  options.samples = samples;
  // Plain upsampling repeats each chroma sample over its block, which matches the block-constant
  // chroma that Expected420 and FromNV21 build.
  options.fancy_upsampling = false;
  std::string message;
  if (imageio::DecodeJpeg(jpeg, options, out, &message) != imageio::JpegDecodeResult::kDecoded) {
    if (error != nullptr) *error = message;
    return false;
  }
  if (strict && !out->warning.empty()) {
    if (error != nullptr) *error = out->warning;
    return false;
  }
  return true;
}

}  // namespace

// Cuts columns first to first + width - 1 out of the frame at full resolution, giving each pixel
// the chroma of its 2 x 2 block.
YuvImage Expected420(const YuvImage& frame, int first, int width) {
  YuvImage out(width, frame.height);
  const int rows = frame.height / 2, columns = frame.width / 2;
  for (int r = 0; r < frame.height; ++r) {
    for (int x = 0; x < width; ++x) {
      const size_t i = out.At(x, r);
      out.y[i] = frame.y[frame.At(first + x, r)];
      if (rows == 0 || columns == 0) {
        out.cb[i] = out.cr[i] = 128;
        continue;
      }
      // Blocks are counted in frame columns, not in the cut: with first = 3, output column 0 uses
      // block 1 and column 1 uses block 2. The clamp gives an odd last row or column the last
      // complete block.
      const int cr = std::min(r / 2, rows - 1), cc = std::min((first + x) / 2, columns - 1);
      // The block's top-left sample stands for all four; the others are not read.
      const size_t src = frame.At(2 * cc, 2 * cr);
      out.cb[i] = frame.cb[src];
      out.cr[i] = frame.cr[src];
    }
  }
  return out;
}

YuvImage FromNV21(const uint8_t* nv21, int width, int height) {
  YuvImage out(width, height);
  const uint8_t* chroma = nv21 + static_cast<size_t>(width) * height;
  const int rows = height / 2, pairs = width / 2;
  for (int r = 0; r < height; ++r) {
    for (int x = 0; x < width; ++x) {
      const size_t i = out.At(x, r);
      // One index serves both images, so the source luma must be packed with no padding between
      // rows.
      out.y[i] = nv21[i];
      if (rows == 0 || pairs == 0) {
        out.cb[i] = out.cr[i] = 128;
        continue;
      }
      // Chroma rows are width bytes apart even when width is odd. For width 5 there are 2 pairs,
      // and column 4 reuses pair 1.
      const uint8_t* pair = chroma + static_cast<size_t>(std::min(r / 2, rows - 1)) * width +
                            2 * std::min(x / 2, pairs - 1);
      // NV21 stores V before U.
      out.cr[i] = pair[0];
      out.cb[i] = pair[1];
    }
  }
  return out;
}

YuvImage Resample420(const YuvImage& image) {
  YuvImage out = image;
  for (int r = 0; r < image.height; r += 2) {
    for (int x = 0; x < image.width; x += 2) {
      // At an odd edge the last column or row is paired with itself and so counts twice in the
      // average.
      const int x1 = std::min(x + 1, image.width - 1), r1 = std::min(r + 1, image.height - 1);
      const size_t i[4] = {image.At(x, r), image.At(x1, r), image.At(x, r1), image.At(x1, r1)};
      // Adding 2 rounds to nearest, halves up: 10, 10, 11, 11 sum to 42 and give 11.
      const int cb = (image.cb[i[0]] + image.cb[i[1]] + image.cb[i[2]] + image.cb[i[3]] + 2) / 4;
      const int cr = (image.cr[i[0]] + image.cr[i[1]] + image.cr[i[2]] + image.cr[i[3]] + 2) / 4;
      for (const size_t k : i) {
        out.cb[k] = static_cast<uint8_t>(cb);
        out.cr[k] = static_cast<uint8_t>(cr);
      }
    }
  }
  return out;
}

std::string EncodeJpeg(const RgbImage& image, int quality) {
  std::string jpeg, error;
  if (!imageio::EncodeRgbJpeg(image.rgb.data(), static_cast<uint32_t>(image.width),
                              static_cast<uint32_t>(image.height), quality, &jpeg, &error)) {
    // Failure shows only as an empty string; the encoder's message is dropped.
    return "";
  }
  return jpeg;
}

std::string EncodeJpegAs(const RgbImage& image, int quality, JpegColour colour) {
  imageio::JpegEncodeOptions options;
  options.quality = quality;
  options.input =
      colour == JpegColour::kGray ? imageio::JpegInput::kGray : imageio::JpegInput::kCmyk;
  options.ycck = colour == JpegColour::kAdobeYcck;
  const int samples = colour == JpegColour::kGray ? 1 : 4;
  std::vector<uint8_t> pixels(image.rgb.size() / 3 * samples);
  for (size_t i = 0; i < image.rgb.size() / 3; ++i) {
    const int r = image.rgb[3 * i], g = image.rgb[3 * i + 1], b = image.rgb[3 * i + 2];
    uint8_t* out = pixels.data() + i * samples;
    // The integer weights sum to 1000, and the 500 rounds to nearest: pure red gives 76745 / 1000
    // = 76.
    if (colour == JpegColour::kGray) {
      out[0] = static_cast<uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
      continue;
    }
    // Stored inverted: R = C' * K' / 255 with K' = max(R, G, B).
    const int k = std::max({r, g, b});
    for (int c = 0; c < 3; ++c) {
      const int value = c == 0 ? r : c == 1 ? g : b;
      // For (100, 200, 50), k is 200 and red stores (25500 + 100) / 200 = 128, which decodes back
      // to about 100. Black would divide by zero, so it stores 255. No value exceeds k, so the
      // result fits a byte.
      out[c] = static_cast<uint8_t>(k == 0 ? 255 : (value * 255 + k / 2) / k);
    }
    out[3] = static_cast<uint8_t>(k);
    // Undoes the inversion, since the marker that goes with inverted samples is cut out below.
    if (colour == JpegColour::kPlainCmyk) {
      for (int c = 0; c < 4; ++c) out[c] = static_cast<uint8_t>(255 - out[c]);
    }
  }
  const size_t row = static_cast<size_t>(image.width) * samples;
  unsigned char* data = nullptr;
  unsigned long size = 0;
  std::string error;
  // The callback ignores its scratch row and points straight into pixels, which must outlive this
  // call.
  const bool ok = imageio::EncodeJpegRows(
      static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height), options,
      [&](uint32_t y, uint8_t*) { return pixels.data() + y * row; }, &data, &size, &error);
  std::string jpeg = ok ? std::string(reinterpret_cast<const char*>(data), size) : "";
  std::free(data);
  if (colour == JpegColour::kPlainCmyk && !jpeg.empty()) {
    // libjpeg writes the Adobe marker (APP14) right after SOI.
    if (jpeg.compare(2, 2, "\xFF\xEE") != 0) return "";
    // The big-endian length counts its own two bytes but not the marker's: 00 0E is 14, so 16
    // bytes go. The casts stop sign extension of bytes above 127.
    const size_t length =
        (static_cast<size_t>(static_cast<uint8_t>(jpeg[4])) << 8) | static_cast<uint8_t>(jpeg[5]);
    jpeg.erase(2, 2 + length);
  }
  return jpeg;
}

bool DecodeJpegToYuv(const std::string& jpeg, YuvImage* out, std::string* error) {
  imageio::DecodedJpeg decoded;
  if (!Decode(jpeg, imageio::JpegSamples::kYCbCr, &decoded, error)) return false;
  *out = YuvImage(static_cast<int>(decoded.width), static_cast<int>(decoded.height));
  for (size_t i = 0; i < out->y.size(); ++i) {
    out->y[i] = decoded.samples[3 * i];
    out->cb[i] = decoded.samples[3 * i + 1];
    out->cr[i] = decoded.samples[3 * i + 2];
  }
  return true;
}

bool DecodeJpegToRgb(const std::string& jpeg, RgbImage* out, std::string* error) {
  imageio::DecodedJpeg decoded;
  if (!Decode(jpeg, imageio::JpegSamples::kRgb, &decoded, error)) return false;
  out->width = static_cast<int>(decoded.width);
  out->height = static_cast<int>(decoded.height);
  out->rgb = std::move(decoded.samples);
  return true;
}

// A failed ASSERT leaves only this function; the calling test carries on. Identical planes have
// infinite PSNR and pass any finite limit.
void ExpectDecodesCloseTo(const std::string& jpeg, const YuvImage& expected, double min_psnr) {
  YuvImage decoded;
  std::string error;
  ASSERT_TRUE(DecodeJpegToYuv(jpeg, &decoded, &error)) << error;
  ASSERT_EQ(decoded.width, expected.width);
  ASSERT_EQ(decoded.height, expected.height);
  EXPECT_GT(Psnr(decoded.y, expected.y), min_psnr) << "Y";
  EXPECT_GT(Psnr(decoded.cb, expected.cb), min_psnr) << "Cb";
  EXPECT_GT(Psnr(decoded.cr, expected.cr), min_psnr) << "Cr";
}

bool DecodesCleanly(const std::string& jpeg, int* width, int* height) {
  imageio::DecodedJpeg decoded;
  if (!Decode(jpeg, imageio::JpegSamples::kRgb, &decoded, nullptr, true)) return false;
  *width = static_cast<int>(decoded.width);
  *height = static_cast<int>(decoded.height);
  return true;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // 0 makes a size mismatch or empty input fail a minimum-PSNR check.
  if (a.size() != b.size() || a.empty()) return 0.0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  // Equal planes would otherwise divide by zero.
  if (sum == 0) return std::numeric_limits<double>::infinity();
  // If every sample is off by 1 the result is about 48.13 dB.
  return 10.0 * std::log10(255.0 * 255.0 * a.size() / sum);
}

int MaxAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // One more than the largest possible byte difference, so mismatched sizes cannot pass as close.
  // Two empty vectors give 0.
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  return worst;
}

// The stream keeps the addresses of data_ and size_ and updates them on flush and close, so both
// must stay in place while it is open.
MemoryFile::MemoryFile() : file_(open_memstream(&data_, &size_)) {}

MemoryFile::~MemoryFile() {
  // Close before freeing, because closing still flushes into the buffer.
  if (file_ != nullptr) std::fclose(file_);
  std::free(data_);
}

std::string MemoryFile::Finish() {
  if (file_ != nullptr) {
    std::fclose(file_);
    // Prevents a second close by the destructor or another Finish, which then returns the same
    // bytes.
    file_ = nullptr;
  }
  return std::string(data_ != nullptr ? data_ : "", size_);
}

TempDir::TempDir() {
  std::string base = ::testing::TempDir();
  if (base.empty() || base.back() != '/') base += '/';
  std::string templ = base + "nelu_XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

TempDir::~TempDir() {
  // path_ is empty when no directory was created, and then there is nothing to remove.
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& data) const {
  const std::string path = File(name);
  // A failed write marks the test as failed but does not stop it; the path is returned either way.
  EXPECT_TRUE(WriteFile(path, data)) << "cannot write " << path;
  return path;
}

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  // An empty file inserts nothing and sets failbit on ss, but ss.str() is still the right, empty
  // result.
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

// A missing file and an empty one both give an empty string; the two-argument form tells them
// apart.
std::string ReadFile(const std::string& path) {
  std::string bytes;
  ReadFile(path, &bytes);
  return bytes;
}

std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  // A directory that cannot be opened yields the end iterator, hence an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting makes lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Writing to a stream that failed to open does nothing, so the final state check covers opening
  // as well.
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

}  // namespace nelu_test
