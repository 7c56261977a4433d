// Helpers of the hardware JPEG path's tests: NV21 test images, a JPEG
// decoder and comparisons, libjpeg's base quantisation tables, descriptor
// and mapping counts with a fixture that checks nothing leaks, and the
// control entry points of the JPEG interface stand-in (reached through
// dlsym, as the library reaches the interface).
#ifndef NELU_TESTS_HWJPEG_HWJPEG_TEST_UTIL_H_
#define NELU_TESTS_HWJPEG_HWJPEG_TEST_UTIL_H_

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <ion/ion_test_hooks_internal.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <mmjpeg/mm_jpeg_test_control_internal.h>

#include "support/image_util.h"

namespace hwjpeg_test {

// An NV21 image: width x height luma bytes, then (height/2) rows of width
// bytes of V/U pairs. Even sizes only.
struct Nv21Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;
  uint8_t Y(int x, int y) const { return bytes[static_cast<size_t>(y) * width + x]; }
  uint8_t V(int cx, int cy) const { return Chroma(cx, cy)[0]; }
  uint8_t U(int cx, int cy) const { return Chroma(cx, cy)[1]; }
  const uint8_t* Chroma(int cx, int cy) const {
    return &bytes[static_cast<size_t>(width) * height + static_cast<size_t>(cy) * width + 2 * cx];
  }
};

// Smooth, photo-like content; `kind` 0 is a set of diagonal gradients, 1 a
// pattern of rings, so two images of different kinds differ everywhere.
inline Nv21Image MakeNv21(int width, int height, int kind) {
  Nv21Image img;
  img.width = width;
  img.height = height;
  img.bytes.resize(static_cast<size_t>(width) * height * 3 / 2);
  const double cx0 = width * 0.4, cy0 = height * 0.6;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double v;
      if (kind == 0) {
        v = 30 + 190.0 * (x + y) / (width + height) + 20 * std::sin(x / 97.0);
      } else {
        const double r = std::hypot(x - cx0, y - cy0);
        v = 128 + 90 * std::cos(r / 60.0);
      }
      img.bytes[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(v);
    }
  }
  for (int cy = 0; cy < height / 2; ++cy) {
    for (int cx = 0; cx < width / 2; ++cx) {
      uint8_t* pair = &img.bytes[static_cast<size_t>(width) * height +
                                 static_cast<size_t>(cy) * width + 2 * cx];
      if (kind == 0) {
        pair[0] = static_cast<uint8_t>(60 + 120.0 * cx / (width / 2));    // V
        pair[1] = static_cast<uint8_t>(200 - 120.0 * cy / (height / 2));  // U
      } else {
        pair[0] = static_cast<uint8_t>(128 + 70 * std::sin(cy / 45.0));
        pair[1] = static_cast<uint8_t>(128 + 70 * std::cos(cx / 55.0));
      }
    }
  }
  return img;
}

// A decoded JPEG as Y, Cb, Cr per pixel (chroma replicated, not smoothed).
struct DecodedImage : nelu_test::YuvImage {
  bool ok = false;
};

inline DecodedImage DecodeJpeg(const uint8_t* data, size_t size) {
  DecodedImage img;
  if (data == nullptr || size == 0) return img;
  img.ok = nelu_test::DecodeJpegToYuv(std::string(reinterpret_cast<const char*>(data), size), &img);
  return img;
}

inline double Psnr(double squared_error_sum, double count) {
  if (squared_error_sum == 0) return 99.0;
  return 10 * std::log10(255.0 * 255.0 * count / squared_error_sum);
}

// PSNR of the decoded luma against the image's luma.
inline double LumaPsnr(const DecodedImage& dec, const Nv21Image& img) {
  if (!dec.ok || dec.width != img.width || dec.height != img.height) return 0;
  double sum = 0;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const double d = dec.y[dec.At(x, y)] - img.Y(x, y);
      sum += d * d;
    }
  }
  return Psnr(sum, static_cast<double>(img.width) * img.height);
}

// PSNR of the decoded chroma (Cb against U, Cr against V) at the top-left
// pixel of every 2x2 block.
inline double ChromaPsnr(const DecodedImage& dec, const Nv21Image& img) {
  if (!dec.ok || dec.width != img.width || dec.height != img.height) return 0;
  double sum = 0;
  for (int cy = 0; cy < img.height / 2; ++cy) {
    for (int cx = 0; cx < img.width / 2; ++cx) {
      const size_t at = dec.At(2 * cx, 2 * cy);
      const double du = dec.cb[at] - img.U(cx, cy);
      const double dv = dec.cr[at] - img.V(cx, cy);
      sum += du * du + dv * dv;
    }
  }
  return Psnr(sum, 2.0 * (img.width / 2) * (img.height / 2));
}

// libjpeg's base table `which` (0 luma, 1 chroma), Annex K's, in natural
// order: at quality 50 libjpeg applies it as given.
inline std::array<uint8_t, 64> LibjpegBaseTable(int which) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  cinfo.in_color_space = JCS_YCbCr;
  cinfo.input_components = 3;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 50, TRUE);
  std::array<uint8_t, 64> table;
  for (int i = 0; i < 64; ++i) {
    table[i] = static_cast<uint8_t>(cinfo.quant_tbl_ptrs[which]->quantval[i]);
  }
  jpeg_destroy_compress(&cinfo);
  return table;
}

// Entries of /proc/self/fd (the directory's own descriptor excluded).
inline int CountOpenFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n - 1;
}

// Mappings of emulated ION buffers in /proc/self/maps.
inline int CountIonMappings() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int n = 0;
  while (std::getline(maps, line)) {
    if (line.find("/memfd:ion-buffer") != std::string::npos) ++n;
  }
  return n;
}

// A fixture whose tests start with the emulated ION allocator reset and end
// with no ION handle, device or mapping and no descriptor left behind.
// Subclasses that override SetUp and TearDown call these last.
class NoLeaksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ion_test_reset();
    fds_ = CountOpenFds();
  }
  void TearDown() override {
    ion_test_reset();
    EXPECT_EQ(ion_test_live_handles(), 0);
    EXPECT_EQ(ion_test_open_devices(), 0);
    EXPECT_EQ(CountIonMappings(), 0);
    EXPECT_EQ(CountOpenFds(), fds_);
  }
  int fds_ = 0;
};

// The JPEG interface stand-in's control entry points, looked up in the
// already loaded (or newly loaded) interface library.
//
// The name is looked up through this program's RUNPATH; where that fails
// (the shared sanitizer runtimes intercept dlopen and search with their own
// RUNPATH instead of the caller's), the build's copy is loaded by path, and
// the library's own lookup by name then finds that loaded copy.
class InterfaceControl {
 public:
  InterfaceControl() {
    handle_ = dlopen("libmmjpeg_interface.so", RTLD_NOW);
#ifdef NELU_LIB_DIR
    if (handle_ == nullptr) handle_ = dlopen(NELU_LIB_DIR "/libmmjpeg_interface.so", RTLD_NOW);
#endif
    if (handle_ == nullptr) return;
    configure_ =
        reinterpret_cast<mmjpeg_test_configure_fn_t>(dlsym(handle_, MMJPEG_TEST_CONFIGURE_SYMBOL));
    get_stats_ =
        reinterpret_cast<mmjpeg_test_get_stats_fn_t>(dlsym(handle_, MMJPEG_TEST_GET_STATS_SYMBOL));
  }
  ~InterfaceControl() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  InterfaceControl(const InterfaceControl&) = delete;
  InterfaceControl& operator=(const InterfaceControl&) = delete;

  bool ok() const { return configure_ != nullptr && get_stats_ != nullptr; }
  void* handle() const { return handle_; }
  void Configure(const mmjpeg_test_config& config) const {
    if (configure_ != nullptr) configure_(&config);
  }
  void Reset() const {
    if (configure_ != nullptr) configure_(nullptr);
  }
  mmjpeg_test_stats Stats() const {
    mmjpeg_test_stats stats{};
    if (get_stats_ != nullptr) get_stats_(&stats);
    return stats;
  }

 private:
  void* handle_ = nullptr;
  mmjpeg_test_configure_fn_t configure_ = nullptr;
  mmjpeg_test_get_stats_fn_t get_stats_ = nullptr;
};

}  // namespace hwjpeg_test

#endif  // NELU_TESTS_HWJPEG_HWJPEG_TEST_UTIL_H_
