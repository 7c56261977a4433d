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

#include "tools/vrphoto/jpeg_pixels.h"

namespace nelu_test {
namespace {

constexpr uint8_t kPadding = 0xA5;

uint8_t Clamp255(double v) {
  if (v <= 0.0) return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(std::lround(v));
}

struct Rgb {
  double r, g, b;
};

void RgbToYcc(const Rgb& c, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  *y = Clamp255(0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
  *cb = Clamp255(-0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b + 128.0);
  *cr = Clamp255(0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b + 128.0);
}

const Rgb kBars[8] = {{200, 40, 40},  {40, 180, 40},  {40, 40, 200},   {210, 200, 40},
                      {40, 190, 200}, {190, 40, 190}, {230, 230, 230}, {100, 100, 100}};

int BarOf(int x, int width, int variant) {
  const int block_x = 2 * (x / 2);
  return (block_x * 8 / std::max(width, 1) + variant) % 8;
}

// Smooth value noise in [0, 1].
double Hash(int x, int y, int seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
               static_cast<uint32_t>(seed) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return (h & 0xFFFFFF) / static_cast<double>(0xFFFFFF);
}
double ValueNoise(double x, double y, int seed) {
  const int xi = static_cast<int>(std::floor(x));
  const int yi = static_cast<int>(std::floor(y));
  const double fx = x - xi, fy = y - yi;
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double a = Hash(xi, yi, seed), b = Hash(xi + 1, yi, seed);
  const double c = Hash(xi, yi + 1, seed), d = Hash(xi + 1, yi + 1, seed);
  return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}
double Fractal(double x, double y, int seed) {
  double sum = 0, amp = 0.5;
  for (int o = 0; o < 4; ++o) {
    sum += amp * ValueNoise(x, y, seed + o * 31);
    x *= 2.03;
    y *= 2.03;
    amp *= 0.5;
  }
  return sum / 0.9375;
}

Rgb Mix(const Rgb& a, const Rgb& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb SceneColour(double u, double v, double aspect, int seed) {
  const double horizon =
      0.55 + 0.06 * std::sin(6.3 * u + seed) + 0.03 * std::sin(17.0 * u + 2 * seed);
  if (v < horizon) {
    Rgb sky = Mix({60, 110, 190}, {185, 205, 230}, v / horizon);
    const double cloud = Fractal(u * 6 * aspect, v * 10, seed + 7);
    if (cloud > 0.55) sky = Mix(sky, {245, 245, 250}, std::min(1.0, (cloud - 0.55) * 3));
    const double du = (u - 0.72) * aspect, dv = v - 0.22;
    const double r = std::sqrt(du * du + dv * dv);
    if (r < 0.07) sky = Mix(sky, {255, 240, 190}, std::min(1.0, (0.07 - r) * 60));
    return sky;
  }
  const double depth = (v - horizon) / (1.0 - horizon + 1e-9);
  const double tex = Fractal(u * (20 + 60 * depth) * aspect, v * 80, seed + 3);
  Rgb ground = Mix({70, 95, 45}, {120, 100, 60}, tex);
  ground = Mix(ground, {35, 50, 25}, 0.5 * (1.0 - depth) * Fractal(u * 40, v * 40, seed + 11));
  // A few trees standing on the horizon.
  for (int t = 0; t < 3; ++t) {
    const double cx = 0.15 + 0.3 * t + 0.05 * std::sin(seed + t);
    const double dx = (u - cx) * aspect * 4, dy = (v - horizon) * 4;
    if (dx * dx + dy * dy < 0.02) return Mix({25, 60, 30}, {50, 90, 40}, tex);
  }
  return ground;
}

// Decodes into interleaved samples without fancy upsampling. False (and
// libjpeg's message in *error when given) on failure; with `strict`, a
// warning about corrupt data fails too.
bool Decode(const std::string& jpeg, vrphoto::JpegSamples samples, vrphoto::DecodedJpeg* out,
            std::string* error, bool strict = false) {
  vrphoto::JpegDecodeOptions options;
  options.samples = samples;
  options.fancy_upsampling = false;
  std::string message;
  if (vrphoto::DecodeJpeg(jpeg, options, out, &message) != vrphoto::JpegDecodeResult::kDecoded) {
    if (error != nullptr) *error = message;
    return false;
  }
  if (strict && !out->warning.empty()) {
    if (error != nullptr) *error = out->warning;
    return false;
  }
  return true;
}

std::vector<uint8_t> PackInterleaved(const YuvImage& image, int stride, int scanline, bool cr_first,
                                     size_t total) {
  std::vector<uint8_t> out(total, kPadding);
  for (int r = 0; r < image.height; ++r) {
    std::copy_n(image.y.begin() + image.At(0, r), image.width,
                out.begin() + static_cast<size_t>(r) * stride);
  }
  uint8_t* chroma = out.data() + static_cast<size_t>(stride) * scanline;
  for (int r = 0; r < image.height / 2; ++r) {
    for (int p = 0; p < image.width / 2; ++p) {
      const size_t src = image.At(2 * p, 2 * r);
      uint8_t* dst = chroma + static_cast<size_t>(r) * stride + 2 * p;
      dst[0] = cr_first ? image.cr[src] : image.cb[src];
      dst[1] = cr_first ? image.cb[src] : image.cr[src];
    }
  }
  return out;
}

}  // namespace

YuvImage::YuvImage(int w, int h)
    : width(w),
      height(h),
      y(static_cast<size_t>(w) * h),
      cb(static_cast<size_t>(w) * h),
      cr(static_cast<size_t>(w) * h) {}

RgbImage::RgbImage(int w, int h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3) {}

YuvImage MakeColourPattern(int width, int height, int variant) {
  YuvImage img(width, height);
  for (int r = 0; r < height; ++r) {
    const double ramp = height > 1 ? 40.0 * r / (height - 1) - 20.0 : 0.0;
    for (int x = 0; x < width; ++x) {
      uint8_t y, cb, cr;
      RgbToYcc(kBars[BarOf(x, width, variant)], &y, &cb, &cr);
      const size_t i = img.At(x, r);
      img.y[i] = Clamp255(y + ramp);
      img.cb[i] = cb;
      img.cr[i] = cr;
    }
  }
  return img;
}

YuvImage MakeNaturalScene(int width, int height, int seed) {
  YuvImage img(width, height);
  const double aspect = height > 0 ? static_cast<double>(width) / height : 1.0;
  for (int r = 0; r < height; ++r) {
    for (int x = 0; x < width; ++x) {
      const size_t i = img.At(x, r);
      RgbToYcc(SceneColour((x + 0.5) / width, (r + 0.5) / height, aspect, seed), &img.y[i],
               &img.cb[i], &img.cr[i]);
    }
  }
  return img;
}

RgbImage MakeRgbPattern(int width, int height, int variant) {
  RgbImage img(width, height);
  for (int r = 0; r < height; ++r) {
    for (int x = 0; x < width; ++x) {
      const Rgb& c = kBars[BarOf(x, width, variant)];
      uint8_t* p = img.rgb.data() + (static_cast<size_t>(r) * width + x) * 3;
      p[0] = Clamp255(c.r);
      p[1] = Clamp255(c.g);
      p[2] = Clamp255(c.b);
    }
  }
  return img;
}

RgbImage ToRgb(const YuvImage& image) {
  RgbImage out(image.width, image.height);
  for (size_t i = 0; i < image.y.size(); ++i) {
    const double y = image.y[i], cb = image.cb[i] - 128.0, cr = image.cr[i] - 128.0;
    out.rgb[3 * i] = Clamp255(y + 1.402 * cr);
    out.rgb[3 * i + 1] = Clamp255(y - 0.344136 * cb - 0.714136 * cr);
    out.rgb[3 * i + 2] = Clamp255(y + 1.772 * cb);
  }
  return out;
}

YuvImage ToYuv(const RgbImage& image) {
  YuvImage out(image.width, image.height);
  for (size_t i = 0; i < out.y.size(); ++i) {
    RgbToYcc({static_cast<double>(image.rgb[3 * i]), static_cast<double>(image.rgb[3 * i + 1]),
              static_cast<double>(image.rgb[3 * i + 2])},
             &out.y[i], &out.cb[i], &out.cr[i]);
  }
  return out;
}

YuvImage CropColumns(const YuvImage& image, int x0, int width) {
  YuvImage out(width, image.height);
  for (int r = 0; r < image.height; ++r) {
    for (int x = 0; x < width; ++x) {
      out.y[out.At(x, r)] = image.y[image.At(x0 + x, r)];
      out.cb[out.At(x, r)] = image.cb[image.At(x0 + x, r)];
      out.cr[out.At(x, r)] = image.cr[image.At(x0 + x, r)];
    }
  }
  return out;
}

RgbImage CropColumns(const RgbImage& image, int x0, int width) {
  RgbImage out(width, image.height);
  for (int r = 0; r < image.height; ++r) {
    std::copy_n(image.rgb.begin() + (static_cast<size_t>(r) * image.width + x0) * 3, width * 3,
                out.rgb.begin() + static_cast<size_t>(r) * width * 3);
  }
  return out;
}

YuvImage SideBySide(const YuvImage& left, const YuvImage& right) {
  YuvImage out(left.width + right.width, left.height);
  for (int r = 0; r < out.height; ++r) {
    for (int x = 0; x < out.width; ++x) {
      const YuvImage& src = x < left.width ? left : right;
      const int sx = x < left.width ? x : x - left.width;
      out.y[out.At(x, r)] = src.y[src.At(sx, r)];
      out.cb[out.At(x, r)] = src.cb[src.At(sx, r)];
      out.cr[out.At(x, r)] = src.cr[src.At(sx, r)];
    }
  }
  return out;
}

RgbImage SideBySide(const RgbImage& left, const RgbImage& right) {
  RgbImage out(left.width + right.width, left.height);
  for (int r = 0; r < out.height; ++r) {
    uint8_t* dst = out.rgb.data() + static_cast<size_t>(r) * out.width * 3;
    std::copy_n(left.rgb.begin() + static_cast<size_t>(r) * left.width * 3, left.width * 3, dst);
    std::copy_n(right.rgb.begin() + static_cast<size_t>(r) * right.width * 3, right.width * 3,
                dst + left.width * 3);
  }
  return out;
}

std::vector<uint8_t> ToNV21(const YuvImage& image) {
  const size_t size = (static_cast<size_t>(image.width) * image.height * 3) / 2;
  return PackInterleaved(image, image.width, image.height, true, size);
}

std::vector<uint8_t> ToNV21Padded(const YuvImage& image, int stride, int scanline) {
  const size_t size =
      static_cast<size_t>(stride) * scanline + static_cast<size_t>(stride) * (scanline / 2);
  return PackInterleaved(image, stride, scanline, true, size);
}

std::vector<uint8_t> ToNV12Padded(const YuvImage& image, int stride, int scanline) {
  const size_t size =
      static_cast<size_t>(stride) * scanline + static_cast<size_t>(stride) * (scanline / 2);
  return PackInterleaved(image, stride, scanline, false, size);
}

std::vector<uint8_t> ToYUV420pPadded(const YuvImage& image, int stride, int scanline) {
  const size_t plane = static_cast<size_t>(stride / 2) * (scanline / 2);
  std::vector<uint8_t> out(static_cast<size_t>(stride) * scanline + 2 * plane, kPadding);
  for (int r = 0; r < image.height; ++r) {
    std::copy_n(image.y.begin() + image.At(0, r), image.width,
                out.begin() + static_cast<size_t>(r) * stride);
  }
  uint8_t* u = out.data() + static_cast<size_t>(stride) * scanline;
  uint8_t* v = u + plane;
  for (int r = 0; r < image.height / 2; ++r) {
    for (int c = 0; c < image.width / 2; ++c) {
      const size_t src = image.At(2 * c, 2 * r);
      u[static_cast<size_t>(r) * (stride / 2) + c] = image.cb[src];
      v[static_cast<size_t>(r) * (stride / 2) + c] = image.cr[src];
    }
  }
  return out;
}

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
      const int cr = std::min(r / 2, rows - 1), cc = std::min((first + x) / 2, columns - 1);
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
      out.y[i] = nv21[i];
      if (rows == 0 || pairs == 0) {
        out.cb[i] = out.cr[i] = 128;
        continue;
      }
      const uint8_t* pair = chroma + static_cast<size_t>(std::min(r / 2, rows - 1)) * width +
                            2 * std::min(x / 2, pairs - 1);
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
      const int x1 = std::min(x + 1, image.width - 1), r1 = std::min(r + 1, image.height - 1);
      const size_t i[4] = {image.At(x, r), image.At(x1, r), image.At(x, r1), image.At(x1, r1)};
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
  if (!vrphoto::EncodeRgbJpeg(image.rgb.data(), static_cast<uint32_t>(image.width),
                              static_cast<uint32_t>(image.height), quality, &jpeg, &error)) {
    return "";
  }
  return jpeg;
}

bool DecodeJpegToYuv(const std::string& jpeg, YuvImage* out, std::string* error) {
  vrphoto::DecodedJpeg decoded;
  if (!Decode(jpeg, vrphoto::JpegSamples::kYCbCr, &decoded, error)) return false;
  *out = YuvImage(static_cast<int>(decoded.width), static_cast<int>(decoded.height));
  for (size_t i = 0; i < out->y.size(); ++i) {
    out->y[i] = decoded.samples[3 * i];
    out->cb[i] = decoded.samples[3 * i + 1];
    out->cr[i] = decoded.samples[3 * i + 2];
  }
  return true;
}

bool DecodeJpegToRgb(const std::string& jpeg, RgbImage* out, std::string* error) {
  vrphoto::DecodedJpeg decoded;
  if (!Decode(jpeg, vrphoto::JpegSamples::kRgb, &decoded, error)) return false;
  out->width = static_cast<int>(decoded.width);
  out->height = static_cast<int>(decoded.height);
  out->rgb = std::move(decoded.samples);
  return true;
}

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
  vrphoto::DecodedJpeg decoded;
  if (!Decode(jpeg, vrphoto::JpegSamples::kRgb, &decoded, nullptr, true)) return false;
  *width = static_cast<int>(decoded.width);
  *height = static_cast<int>(decoded.height);
  return true;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0.0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0) return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(255.0 * 255.0 * a.size() / sum);
}

int MaxAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  return worst;
}

MemoryFile::MemoryFile() : file_(open_memstream(&data_, &size_)) {}

MemoryFile::~MemoryFile() {
  if (file_ != nullptr) std::fclose(file_);
  std::free(data_);
}

std::string MemoryFile::Finish() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  return std::string(data_ != nullptr ? data_ : "", size_);
}

TempDir::TempDir() {
  std::string base = ::testing::TempDir();
  if (base.empty() || base.back() != '/') base += '/';
  std::string templ = base + "nelu_XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& data) const {
  const std::string path = File(name);
  EXPECT_TRUE(WriteFile(path, data)) << "cannot write " << path;
  return path;
}

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

std::string ReadFile(const std::string& path) {
  std::string bytes;
  ReadFile(path, &bytes);
  return bytes;
}

std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

}  // namespace nelu_test
