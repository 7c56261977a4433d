// The dewarp component: mapping file parsing (both versions), argument
// checks, version 1's failure code and eye cut, and version 2's dewarp of
// calibrated lenses against the per-pixel reference on every kernel set.
#include <dewrap.h>
#include <dewrap_test_hooks_internal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/dewarp_reference.h"
#include "support/image_util.h"

namespace {

// Mapping text is written to a temporary file and loaded with dewrap_init_mapping, then NV21
// frames go through dewrap_main, which fills one buffer per eye; the tests check the return codes
// and the bytes. The loaded mapping and the kernel choice belong to the process, not to an object,
// so a test has to load before it runs a frame, and TearDown resets both for the next test.
// Version 1 output is compared with a plain cut of the frame. Version 2 output is compared with a
// slow reference that works pixel by pixel, and the kernel sets with each other.
class DewrapTest : public ::testing::Test {
 protected:
  // The result of dewrap_deinit is ignored because some tests have already unloaded their mapping,
  // and a second call then returns DEWRAP_ERR_NO_MAPPING. The kernel choice is put back because
  // the loops over kernel sets leave the last one selected.
  void TearDown() override {
    dewrap_deinit();
    dewrap_use_kernels_for_testing(DEWRAP_KERNELS_BEST);
  }
  int Load(const std::string& text) {
    // Each call gets a new file name (map0.txt, map1.txt, ...), so a test can load several
    // mappings in a row. A write failure is reported with EXPECT because ASSERT cannot be used in
    // a function that returns a value.
    const std::string path = dir_.File("map" + std::to_string(files_++) + ".txt");
    EXPECT_TRUE(nelu_test::WriteFile(path, text));
    return dewrap_init_mapping(path.c_str(), 0, 0);
  }
  nelu_test::TempDir dir_;
  int files_ = 0;
};

// A frame of `w` x `h` in a buffer of exactly w * h + w * (h / 2) bytes, with
// distinct luma and chroma bytes.
std::vector<uint8_t> Frame(int w, int h) {
  // h / 2 rounds down, so an odd height has no chroma row for its last luma row: 7 x 5 gives 35 +
  // 7 * 2 = 49 bytes.
  std::vector<uint8_t> f(static_cast<size_t>(w) * h + static_cast<size_t>(w) * (h / 2));
  // 7 is odd, so the pattern repeats only after 256 bytes, and a read that is off by a few bytes
  // or by a short row finds a different value.
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 7 + 3);
  return f;
}

// The division by 2 comes last, so for odd sizes the result can exceed luma plus whole chroma
// rows: a 7 x 5 frame gives 3 * 5 * 3 / 2 = 22 bytes, while the planes take 15 + 3 * 2 = 21. The
// cut test checks that spare byte.
size_t EyeSize(int w, int h) { return (static_cast<size_t>(w / 2) * h * 3) / 2; }

int RunMain(std::vector<uint8_t>* frame, int w, int h, std::unique_ptr<uint8_t[]>* left,
            std::unique_ptr<uint8_t[]>* right) {
  // Both buffers are replaced on each call, so pointers taken from an earlier result become
  // invalid. The new bytes are left uninitialised; only dewrap_main gives them values.
  left->reset(new uint8_t[EyeSize(w, h)]);
  right->reset(new uint8_t[EyeSize(w, h)]);
  return dewrap_main(frame->data(), w, h, 0, 0, left->get(), right->get());
}

TEST_F(DewrapTest, MappingFilesAreAcceptedOrRefused) {
  struct Case {
    const char* name;
    std::string text;
    int result;
  };
  // Each text breaks one rule at most. The version 2 header fails here because the lens keys that
  // version requires are absent, 4294967296 is 2^32 and does not fit 32 bits, and the 70000
  // character comment alone exceeds the 65536 byte limit.
  const Case cases[] = {
      {"header only", "NELU-DEWRAP 1\n", DEWRAP_OK},
      {"header without newline", "NELU-DEWRAP 1", DEWRAP_OK},
      {"keys, comments, blanks, CRLF",
       "NELU-DEWRAP 1\r\n# lens 2\r\n\r\n frame_width = 64 \r\nframe_height=32\r\nfail_code=0\r\n",
       DEWRAP_OK},
      {"empty file", "", DEWRAP_ERR_FORMAT},
      {"other header", "NELU-DEWRAP 2\n", DEWRAP_ERR_FORMAT},
      {"header not first", "\nNELU-DEWRAP 1\n", DEWRAP_ERR_FORMAT},
      {"line without =", "NELU-DEWRAP 1\nframe_width 64\n", DEWRAP_ERR_FORMAT},
      {"unknown key", "NELU-DEWRAP 1\nshift=3\n", DEWRAP_ERR_FORMAT},
      {"repeated key", "NELU-DEWRAP 1\nframe_width=4\nframe_width=4\n", DEWRAP_ERR_FORMAT},
      {"not a number", "NELU-DEWRAP 1\nframe_height=3x\n", DEWRAP_ERR_FORMAT},
      {"empty value", "NELU-DEWRAP 1\nfail_code=\n", DEWRAP_ERR_FORMAT},
      {"negative size", "NELU-DEWRAP 1\nframe_width=-2\n", DEWRAP_ERR_FORMAT},
      {"out of range", "NELU-DEWRAP 1\nfail_code=4294967296\n", DEWRAP_ERR_FORMAT},
      {"over 64 KiB", "NELU-DEWRAP 1\n#" + std::string(70000, 'x') + "\n", DEWRAP_ERR_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(c.text), c.result);
  }
  // A path that cannot be read gives a different code from a file with bad contents. The directory
  // is a case of its own: on Linux fopen can succeed on one, and only the read fails.
  EXPECT_EQ(dewrap_init_mapping(nullptr, 0, 0), DEWRAP_ERR_OPEN);
  EXPECT_EQ(dewrap_init_mapping(dir_.File("missing").c_str(), 0, 0), DEWRAP_ERR_OPEN);
  EXPECT_EQ(dewrap_init_mapping(dir_.path().c_str(), 0, 0), DEWRAP_ERR_OPEN);
}

TEST_F(DewrapTest, FailedInitKeepsTheLoadedMapping) {
  ASSERT_EQ(Load("NELU-DEWRAP 1\nframe_width=8\n"), DEWRAP_OK);
  ASSERT_EQ(Load("garbage"), DEWRAP_ERR_FORMAT);
  // The 8 pixel width matches the first mapping, so DEWRAP_OK here means that mapping survived the
  // refused load.
  std::vector<uint8_t> frame = Frame(8, 4);
  std::unique_ptr<uint8_t[]> left, right;
  EXPECT_EQ(RunMain(&frame, 8, 4, &left, &right), DEWRAP_OK);
  EXPECT_EQ(dewrap_deinit(), DEWRAP_OK);
  // One successful unload leaves nothing behind, so the refused load added no second mapping.
  EXPECT_EQ(dewrap_deinit(), DEWRAP_ERR_NO_MAPPING);
}

TEST_F(DewrapTest, MainRefusesWithoutMappingOrWithUnusableArguments) {
  std::vector<uint8_t> frame = Frame(8, 4);
  // 64 bytes per eye is more than the EyeSize(8, 4) = 24 that the one successful call needs.
  uint8_t left[64], right[64];
  // This has to come before the Load below, and it relies on the previous test's TearDown having
  // unloaded its mapping.
  EXPECT_EQ(dewrap_main(frame.data(), 8, 4, 0, 0, left, right), DEWRAP_ERR_NO_MAPPING);
  ASSERT_EQ(Load("NELU-DEWRAP 1\n"), DEWRAP_OK);
  EXPECT_EQ(dewrap_main(nullptr, 8, 4, 0, 0, left, right), DEWRAP_ERR_ARGUMENT);
  EXPECT_EQ(dewrap_main(frame.data(), 8, 4, 0, 0, nullptr, right), DEWRAP_ERR_ARGUMENT);
  EXPECT_EQ(dewrap_main(frame.data(), 8, 4, 0, 0, left, nullptr), DEWRAP_ERR_ARGUMENT);
  // A width of 1 would give eyes of 1 / 2 = 0 columns.
  EXPECT_EQ(dewrap_main(frame.data(), 1, 4, 0, 0, left, right), DEWRAP_ERR_ARGUMENT);
  EXPECT_EQ(dewrap_main(frame.data(), 8, 0, 0, 0, left, right), DEWRAP_ERR_ARGUMENT);
  EXPECT_EQ(dewrap_main(frame.data(), -8, 4, 0, 0, left, right), DEWRAP_ERR_ARGUMENT);
  // The same call with all arguments usable succeeds, so each refusal above came from the one
  // argument that was changed.
  EXPECT_EQ(dewrap_main(frame.data(), 8, 4, 0, 0, left, right), DEWRAP_OK);
}

TEST_F(DewrapTest, MappingChoosesTheFailureAndTheFrameSize) {
  std::vector<uint8_t> frame = Frame(8, 4);
  std::unique_ptr<uint8_t[]> left, right;
  // A nonzero fail_code becomes the return value of dewrap_main unchanged, negative values
  // included. Each later Load replaces the whole mapping, so no earlier fail_code carries over.
  ASSERT_EQ(Load("NELU-DEWRAP 1\nfail_code=42\n"), DEWRAP_OK);
  EXPECT_EQ(RunMain(&frame, 8, 4, &left, &right), 42);
  ASSERT_EQ(Load("NELU-DEWRAP 1\nfail_code=-3\n"), DEWRAP_OK);
  EXPECT_EQ(RunMain(&frame, 8, 4, &left, &right), -3);
  // The width agrees and only the height differs (2 against 4), so a single mismatching side is
  // enough for a refusal.
  ASSERT_EQ(Load("NELU-DEWRAP 1\nframe_width=8\nframe_height=2\n"), DEWRAP_OK);
  EXPECT_EQ(RunMain(&frame, 8, 4, &left, &right), DEWRAP_ERR_GEOMETRY);
  ASSERT_EQ(Load("NELU-DEWRAP 1\nframe_width=8\nframe_height=4\n"), DEWRAP_OK);
  EXPECT_EQ(RunMain(&frame, 8, 4, &left, &right), DEWRAP_OK);
}

// Each eye is its half of the frame in NV21; with an odd eye width the right
// eye's pairs come from the frame pair under each eye pair's first pixel, so
// V stays first. Exact-size buffers: AddressSanitizer sees any stray access.
TEST_F(DewrapTest, CutsTheFrameIntoItsTwoEyeHalves) {
  ASSERT_EQ(Load("NELU-DEWRAP 1\n"), DEWRAP_OK);
  struct Size {
    int w, h;
  };
  // The sizes cover even eyes (8 x 4), odd eye widths (6 x 3), an odd frame width (7 x 5), a frame
  // with no chroma rows at all (2 x 1) and one with a single chroma row (12 x 2).
  for (const Size s : {Size{8, 4}, Size{6, 3}, Size{7, 5}, Size{2, 1}, Size{12, 2}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    std::vector<uint8_t> frame = Frame(s.w, s.h);
    std::unique_ptr<uint8_t[]> eyes[2];
    ASSERT_EQ(RunMain(&frame, s.w, s.h, &eyes[0], &eyes[1]), DEWRAP_OK);
    const size_t w = s.w, h = s.h, ew = w / 2;
    const uint8_t* chroma = frame.data() + w * h;
    for (int e = 0; e < 2; ++e) {
      SCOPED_TRACE(e == 0 ? "left" : "right");
      const uint8_t* eye = eyes[e].get();
      // The right eye starts at column ew, not at w - ew. With w = 7 the eyes take columns 0-2 and
      // 3-5, and column 6 appears in neither.
      const size_t first = e * ew;
      for (size_t r = 0; r < h; ++r) {
        for (size_t x = 0; x < ew; ++x) ASSERT_EQ(eye[r * ew + x], frame[r * w + first + x]);
      }
      for (size_t r = 0; r < h / 2; ++r) {
        for (size_t x = 0; x < ew; ++x) {
          // Byte x of the eye's chroma row: V or U of the pair under pixel 2 * (x / 2).
          const size_t pair = (first + 2 * (x / 2)) / 2;
          // Traced for w = 6, where ew = 3 and the right eye has first = 3: x = 0 and 1 give pair
          // 3 / 2 = 1 and source bytes 2 and 3, and x = 2 gives pair 5 / 2 = 2 and byte 4. A
          // straight copy from byte 3 would start with U.
          const size_t src = 2 * pair + (x % 2);
          ASSERT_EQ(eye[ew * h + r * ew + x], chroma[r * w + src]) << "row " << r << " byte " << x;
        }
      }
      // What EyeSize counts beyond the whole chroma rows must hold neutral chroma, 128. For 7 x 5
      // that is the single byte 21; for 8 x 4 the loop body does not run.
      for (size_t i = ew * h + ew * (h / 2); i < EyeSize(s.w, s.h); ++i) ASSERT_EQ(eye[i], 128);
    }
  }
}

TEST_F(DewrapTest, ConcurrentFramesWhileTheMappingIsReloaded) {
  // A mapping has to be in place before the workers start, or their first frames could fail with
  // DEWRAP_ERR_NO_MAPPING. The reloaded file's frame_width=64 fits their frames, so a frame
  // succeeds whichever mapping it meets.
  ASSERT_EQ(Load("NELU-DEWRAP 1\n"), DEWRAP_OK);
  const std::string path = dir_.File("reload.txt");
  ASSERT_TRUE(nelu_test::WriteFile(path, "NELU-DEWRAP 1\nframe_width=64\n"));
  std::vector<std::thread> workers;
  // Each worker writes only its own element, so the counters need no lock; they are read after the
  // joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives the joins.
    workers.emplace_back([&, t] {
      std::vector<uint8_t> frame = Frame(64, 32);
      std::unique_ptr<uint8_t[]> left, right;
      for (int i = 0; i < 200; ++i) failures[t] += RunMain(&frame, 64, 32, &left, &right) != 0;
    });
  }
  // The last two arguments change on each load and go negative, and the result must still be
  // DEWRAP_OK.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(dewrap_init_mapping(path.c_str(), i, -i), DEWRAP_OK);
  for (auto& w : workers) w.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0);
}

namespace v2 {

using nelu_test::DewarpMappingText;
using nelu_test::DewarpReference;
using nelu_test::Interpolation;
using nelu_test::LensModel;
using nelu_test::LensParams;

// A smooth frame (a few levels per pixel at most), so that the sub-pixel
// differences between the table's positions and the exact ones stay far
// below one level; luma and both chroma channels differ.
std::vector<uint8_t> SmoothFrame(int w, int h) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h + static_cast<size_t>(w) * (h / 2));
  // sin(0.05 x + 0.031 y) cos(0.02 y) from per-column and per-row tables.
  std::vector<double> sx(w), cx(w), sy(h), cy(h), ky(h);
  // The tables serve the identity sin(a + b) = sin a cos b + cos a sin b, so the sine and cosine
  // calls grow with w + h instead of w * h. That matters for the 5122 x 2560 frame, which has 13
  // million pixels.
  for (int x = 0; x < w; ++x) sx[x] = std::sin(x * 0.05), cx[x] = std::cos(x * 0.05);
  for (int y = 0; y < h; ++y) {
    sy[y] = std::sin(y * 0.031), cy[y] = std::cos(y * 0.031), ky[y] = std::cos(y * 0.02);
  }
  for (int y = 0; y < h; ++y) {
    uint8_t* row = f.data() + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      // The wave stays within -1 and 1, so the values lie between 28 and 228 and the cast cannot
      // wrap.
      row[x] = static_cast<uint8_t>(128 + 100 * (sx[x] * cy[y] + cx[x] * sy[y]) * ky[y]);
    }
  }
  uint8_t* c = f.data() + static_cast<size_t>(w) * h;
  for (int y = 0; y < h / 2; ++y) {
    uint8_t* row = c + static_cast<size_t>(y) * w;
    // There are w / 2 whole pairs; with an odd width the last byte of each chroma row stays 0.
    for (int p = 0; p < w / 2; ++p) {
      // Slower waves of the pair column and the chroma row.
      row[2 * p] = static_cast<uint8_t>(128 + 90 * (cx[p] * cy[y] + sx[p] * sy[y]));
      // The first byte of a pair follows cos(a - b) and this one sin(a - b), a quarter wave apart,
      // so swapped chroma channels would show as large differences. Both stay between 38 and 218.
      row[2 * p + 1] = static_cast<uint8_t>(128 + 90 * (sx[p] * cy[y] - cx[p] * sy[y]));
    }
  }
  return f;
}

// A lens whose image circle of `fov` degrees fills most of a half of
// ew x h, moved and turned by the given amounts.
LensParams Fisheye(LensModel model, int ew, int h, double fov, double dx, double dy, double yaw,
                   double pitch, double roll) {
  LensParams l;
  l.model = model;
  const double radius = 0.48 * std::min(ew, h);
  // In the equidistant model the distance from the centre is f times the angle in radians, so this
  // puts the edge of the view at `radius`. For a 32 x 32 eye and 190 degrees, 15.36 / 1.658 gives
  // fx of about 9.26.
  l.fx = radius / (fov / 2 * 3.14159265358979 / 180);
  // A slightly different vertical focal length makes exchanged axes visible.
  l.fy = l.fx * 1.01;
  // Pixel centres lie at whole coordinates, so 32 columns have their middle at 15.5.
  l.cx = (ew - 1) / 2.0 + dx;
  l.cy = (h - 1) / 2.0 + dy;
  l.fov = fov;
  l.yaw = yaw;
  l.pitch = pitch;
  l.roll = roll;
  // The format wants exactly four coefficients for this model and refuses any for equidistant, so
  // the others keep their defaults. fx was worked out without the coefficients, which makes
  // `radius` only approximate here.
  if (model == LensModel::kKannalaBrandt) {
    const double k[4] = {0.05, -0.01, 0.002, -0.0003};
    std::copy(k, k + 4, l.k);
    l.k_count = 4;
  }
  return l;
}

// One lens per eye, since the two may differ in model, rotation and cut; the name goes into the
// failure trace.
struct LensCase {
  const char* name;
  LensParams left, right;
};

// Focal lengths, centres and cuts scale with the eye, so one list serves all sizes, down to the 1
// x 1 eyes of a 2 x 1 frame. The small centre offsets are fixed, in pixels.
std::vector<LensCase> LensCases(int ew, int h) {
  std::vector<LensCase> cases;
  cases.push_back({"equidistant 190, centred",
                   Fisheye(LensModel::kEquidistant, ew, h, 190, 0, 0, 0, 0, 0),
                   Fisheye(LensModel::kEquidistant, ew, h, 190, 0, 0, 0, 0, 0)});
  LensParams moved = Fisheye(LensModel::kEquidistant, ew, h, 200, 0.7, -0.4, 3, -2, 4);
  // The 200 degree view ends at 0.48 of the shorter side, so this radius cuts first: along x at
  // 0.45 / 0.48 * 100 = 93.75 degrees from the axis instead of 100.
  moved.radius = 0.45 * std::min(ew, h);
  cases.push_back({"equidistant, off centre, turned, radius cut", moved,
                   Fisheye(LensModel::kEquidistant, ew, h, 185, -0.5, 0.3, -2.5, 1.5, -3)});
  cases.push_back({"kannala-brandt, turned",
                   Fisheye(LensModel::kKannalaBrandt, ew, h, 195, 0.2, 0.1, 1, 2, 0.5),
                   Fisheye(LensModel::kKannalaBrandt, ew, h, 180, -0.3, 0.6, -1, 0, 2)});
  LensParams narrow = Fisheye(LensModel::kEquidistant, ew, h, 120, 0, 0, 10, 5, 0);
  LensParams no_cut = Fisheye(LensModel::kKannalaBrandt, ew, h, 170, 0, 0, 0, -5, 0);
  // Cleared only after Fisheye has used the 170 degrees to derive fx. Zero stands for no limit in
  // the struct, whereas a file that says fov=0 is refused.
  no_cut.fov = 0;  // only the half's edges and the radius cut
  no_cut.radius = 0.4 * std::min(ew, h);
  cases.push_back({"fov 120 cut; no fov", narrow, no_cut});
  // Only what this model needs is set; fy, fov and radius keep the defaults of LensParams, which
  // exercises a lens given without them.
  LensParams pinhole;
  pinhole.model = LensModel::kRectilinear;
  pinhole.fx = 0.35 * ew;
  pinhole.cx = (ew - 1) / 2.0 + 0.3;
  pinhole.cy = (h - 1) / 2.0 - 0.2;
  pinhole.k[0] = -0.05;
  pinhole.k[1] = 0.004;
  pinhole.k_count = 2;
  LensParams turned = pinhole;
  turned.yaw = 35;
  turned.roll = 10;
  // `turned` began as a copy of `pinhole`, so the count and the values are cleared to get a
  // rectilinear lens without distortion.
  turned.k_count = 0;
  turned.k[0] = turned.k[1] = 0;
  cases.push_back({"rectilinear", pinhole, turned});
  return cases;
}

// `b` must hold at least a.size() bytes. `*where` is written only when some byte differs, so the
// caller has to initialise it; among equally large differences the first one is kept.
int MaxDifference(const std::vector<uint8_t>& a, const uint8_t* b, size_t* where) {
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Both bytes are promoted to int before the subtraction, so 3 - 250 is -247 and not a wrapped
    // byte.
    const int d = std::abs(a[i] - b[i]);
    if (d > worst) {
      worst = d;
      *where = i;
    }
  }
  return worst;
}

// Finds the usable sets by trying to select each one: a nonzero result means it is not available
// here. The portable set has to stay first, because the comparison between kernels takes the first
// output as its baseline.
std::vector<int> KernelChoices() {
  std::vector<int> kernels = {DEWRAP_KERNELS_PORTABLE};
  for (int k : {DEWRAP_KERNELS_AVX2, DEWRAP_KERNELS_NEON}) {
    if (dewrap_use_kernels_for_testing(k) == 0) kernels.push_back(k);
  }
  // Probing changes the process-wide choice, so it is put back before returning.
  dewrap_use_kernels_for_testing(DEWRAP_KERNELS_BEST);
  return kernels;
}

// Every byte of both eyes within 1 of the per-pixel reference, and the SIMD
// kernels' bytes equal to the portable ones, over models, rotations, cuts,
// odd, even and tiny sizes (the table's node spacing 1 and 2) and both
// interpolations. Exact-size buffers: AddressSanitizer sees stray reads.
TEST_F(DewrapTest, Version2MatchesThePerPixelReference) {
  struct Size {
    int w, h;
  };
  const std::vector<int> kernels = KernelChoices();
  for (const Size s : {Size{2, 1}, Size{5, 3}, Size{12, 2}, Size{64, 32}, Size{65, 33},
                       Size{66, 34}, Size{202, 101}, Size{330, 160}}) {
    const int ew = s.w / 2;
    std::vector<uint8_t> frame = SmoothFrame(s.w, s.h);
    for (const LensCase& c : LensCases(ew, s.h)) {
      for (Interpolation interp : {Interpolation::kBilinear, Interpolation::kBicubic}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + ", " + c.name +
                     (interp == Interpolation::kBicubic ? ", bicubic" : ", bilinear"));
        // The mapping names no frame size, so the one loaded here takes its size from the frame
        // that follows.
        ASSERT_EQ(Load(DewarpMappingText(c.left, c.right, interp, 0, 0, 3)), DEWRAP_OK)
            << dewrap_last_error();
        std::vector<uint8_t> want[2];
        // The reference does not depend on the kernels, so it is computed once per lens case and
        // reused for each set.
        DewarpReference(frame.data(), s.w, s.h, c.left, c.right, interp, &want[0], &want[1]);
        std::vector<uint8_t> first[2];
        for (int k : kernels) {
          ASSERT_EQ(dewrap_use_kernels_for_testing(k), 0);
          SCOPED_TRACE(dewrap_kernels_name_for_testing());
          std::unique_ptr<uint8_t[]> eyes[2];
          ASSERT_EQ(RunMain(&frame, s.w, s.h, &eyes[0], &eyes[1]), DEWRAP_OK);
          for (int e = 0; e < 2; ++e) {
            size_t at = 0;
            // The comparison fills `at` before the message is built, because gtest evaluates the
            // streamed part only on failure.
            EXPECT_LE(MaxDifference(want[e], eyes[e].get(), &at), 1)
                << (e ? "right" : "left") << " eye, byte " << at << " (row " << at / ew
                << ", column " << at % ew << "): " << int{eyes[e][at]} << ", want "
                << int{want[e][at]};
            // The portable kernels run first, so their output is stored here. Later sets must
            // match it exactly, a stricter demand than the tolerance of 1 against the reference:
            // two sets each within 1 could still differ by 2.
            if (first[e].empty()) {
              first[e].assign(eyes[e].get(), eyes[e].get() + want[e].size());
            } else {
              EXPECT_TRUE(std::equal(first[e].begin(), first[e].end(), eyes[e].get()))
                  << "differs from the portable kernels";
            }
          }
        }
      }
    }
  }
}

// Eyes of 2560 pixels and more take the table's widest node spacing (8),
// whose positions the kernels compute from the nodes themselves. Every
// column of a set of rows (the poles among them) against the reference.
TEST_F(DewrapTest, Version2LargeEyesMatchTheReference) {
  // 5122 / 2 = 2561 is past the 2560 pixel threshold and also odd, so each chroma row ends in a
  // byte without a partner.
  const int w = 5122, h = 2560, ew = w / 2;
  std::vector<uint8_t> frame = SmoothFrame(w, h);
  LensParams left = Fisheye(LensModel::kKannalaBrandt, ew, h, 195, 0.6, -0.3, 1.5, -1, 2);
  left.radius = 0.46 * h;
  const LensParams right = Fisheye(LensModel::kEquidistant, ew, h, 150, -0.4, 0.2, -2, 1, -1.5);
  std::vector<int> rows = {0, 1, 2, 3, h - 2, h - 1};
  // 97 is one more than a multiple of 8, so successive rows fall on successive offsets between the
  // nodes: 5, 102, 199 and 296 leave 5, 6, 7 and 0 when divided by 8. The 27 rows go through all
  // eight offsets several times.
  for (int v = 5; v < h; v += 97) rows.push_back(v);
  for (Interpolation interp : {Interpolation::kBilinear, Interpolation::kBicubic}) {
    SCOPED_TRACE(interp == Interpolation::kBicubic ? "bicubic" : "bilinear");
    ASSERT_EQ(Load(DewarpMappingText(left, right, interp, w, h)), DEWRAP_OK) << dewrap_last_error();
    for (int k : KernelChoices()) {
      ASSERT_EQ(dewrap_use_kernels_for_testing(k), 0);
      SCOPED_TRACE(dewrap_kernels_name_for_testing());
      std::unique_ptr<uint8_t[]> eyes[2];
      ASSERT_EQ(RunMain(&frame, w, h, &eyes[0], &eyes[1]), DEWRAP_OK);
      for (int e = 0; e < 2; ++e) {
        const LensParams& lens = e ? right : left;
        int worst = 0;
        std::string where;
        // Keeps only the worst sample and its place, so a broken kernel gives one message per eye
        // instead of one for each wrong pixel. The reference is asked for single samples, which
        // avoids computing whole planes of this size.
        auto check = [&](int plane, int u, int v, uint8_t got) {
          const uint8_t want = nelu_test::DewarpReferenceSample(frame.data(), w, h, lens, e == 1,
                                                                interp, plane, u, v);
          if (std::abs(got - want) > worst) {
            worst = std::abs(got - want);
            where = "plane " + std::to_string(plane) + " (" + std::to_string(u) + ", " +
                    std::to_string(v) + "): " + std::to_string(got) + ", want " +
                    std::to_string(want);
          }
        };
        const uint8_t* eye = eyes[e].get();
        for (int v : rows) {
          for (int u = 0; u < ew; ++u) check(0, u, v, eye[static_cast<size_t>(v) * ew + u]);
          // A chroma row serves two luma rows, so neighbours such as 2 and 3 both lead to row 1,
          // which is then checked twice.
          const int q = v / 2;
          if (q >= h / 2) continue;
          const uint8_t* c = eye + static_cast<size_t>(ew) * h + static_cast<size_t>(q) * ew;
          for (int p = 0; p < ew / 2; ++p) {
            check(1, p, q, c[2 * p]);
            check(2, p, q, c[2 * p + 1]);
          }
          // 2561 bytes hold 1280 pairs in bytes 0 to 2559, so byte 2560 is the spare one and must
          // be neutral.
          EXPECT_EQ(c[ew - 1], 128) << "the odd width's last chroma byte";
        }
        EXPECT_LE(worst, 1) << (e ? "right" : "left") << " eye, " << where;
      }
    }
  }
}

// One row per rule: the file is refused with DEWRAP_ERR_FORMAT, the reason
// names the offending line, and the mapping loaded before stays in effect.
TEST_F(DewrapTest, MalformedVersion2MappingsAreRefusedNamingTheLine) {
  const std::string lens =
      "model=kannala-brandt\nfx=300\ncx=150.5\ncy=149.5\nk=0.05 -0.01 0.002 -0.0003\n";
  // Puts the eye's name in front of each line of `lens`, as in "left.fx=300". `lens` has to end in
  // a newline: otherwise find returns npos, nl + 1 wraps to 0 and the loop starts again from the
  // beginning without end.
  auto eye = [&](const char* name) {
    std::string out;
    size_t pos = 0;
    while (pos < lens.size()) {
      const size_t nl = lens.find('\n', pos);
      out += std::string(name) + "." + lens.substr(pos, nl + 1 - pos);
      pos = nl + 1;
    }
    return out;
  };
  // Lines 2-6 are the left lens, 7-11 the right one.
  const std::string good = "NELU-DEWRAP 2\n" + eye("left") + eye("right");
  auto with = [&](const std::string& extra) { return good + extra; };
  // The extra character erased is the line's newline, so the later lines move up by one. The text
  // must occur in `good`, since erase throws when find returned npos.
  auto without = [&](const std::string& line) {
    std::string text = good;
    const size_t at = text.find(line);
    return text.erase(at, line.size() + 1);
  };
  auto replaced = [&](const std::string& line, const std::string& by) {
    std::string text = good;
    const size_t at = text.find(line);
    return text.replace(at, line.size(), by);
  };
  struct Case {
    const char* rule;
    std::string text;
    const char* line;  // the reason starts with it
  };
  const Case cases[] = {
      {"unknown key", with("focus=3\n"), "line 12: "},
      {"unknown lens key", with("left.focal=3\n"), "line 12: "},
      {"unknown eye", with("centre.fx=3\n"), "line 12: "},
      {"line without =", with("left.roll 3\n"), "line 12: "},
      {"repeated key", with("left.fx=301\n"), "line 12: "},
      {"repeated global key", with("threads=2\nthreads=2\n"), "line 13: "},
      // A line fewer: the file ends on line 10.
      {"missing model", without("right.model=kannala-brandt"), "line 10 (end of file): "},
      {"missing fx", without("left.fx=300"), "line 10 (end of file): "},
      {"missing cx", without("right.cx=150.5"), "line 10 (end of file): "},
      {"missing cy", without("left.cy=149.5"), "line 10 (end of file): "},
      {"not a number", replaced("left.cx=150.5", "left.cx=abc"), "line 4: "},
      {"empty value", replaced("left.cx=150.5", "left.cx="), "line 4: "},
      {"two points", replaced("left.cx=150.5", "left.cx=1.5.2"), "line 4: "},
      {"hexadecimal", replaced("left.cx=150.5", "left.cx=0x10"), "line 4: "},
      {"nan", replaced("right.cy=149.5", "right.cy=nan"), "line 10: "},
      {"infinite", with("left.yaw=inf\n"), "line 12: "},
      {"overflows to infinity", with("left.pitch=1e999\n"), "line 12: "},
      {"k value not a number", replaced("0.002 -0.0003\nright", "0.002 x\nright"), "line 6: "},
      {"fx 0", replaced("left.fx=300", "left.fx=0"), "line 3: "},
      {"fx negative", replaced("left.fx=300", "left.fx=-300"), "line 3: "},
      {"fy 0", with("right.fy=0\n"), "line 12: "},
      {"fov 0", with("left.fov=0\n"), "line 12: "},
      {"fov negative", with("left.fov=-10\n"), "line 12: "},
      {"fov over 360", with("right.fov=360.5\n"), "line 12: "},
      {"radius 0", with("left.radius=0\n"), "line 12: "},
      {"radius negative", with("right.radius=-1\n"), "line 12: "},
      {"kannala-brandt with 3 k", replaced(" -0.0003\nright", "\nright"), "line 6: "},
      {"rectilinear with 4 k", replaced("left.model=kannala-brandt", "left.model=rectilinear"),
       "line 6: "},
      {"equidistant with k", replaced("right.model=kannala-brandt", "right.model=equidistant"),
       "line 11: "},
      {"more than 4 k", replaced(" -0.0003\nright", " -0.0003 1\nright"), "line 6: "},
      {"unknown model", replaced("left.model=kannala-brandt", "left.model=fisheye"), "line 2: "},
      {"unknown interpolation", with("interpolation=lanczos\n"), "line 12: "},
      {"threads not whole", with("threads=2.5\n"), "line 12: "},
      {"frame too wide", with("frame_width=40000\n"), "line 12: "},
      {"frame height negative", with("frame_height=-2\n"), "line 12: "},
  };
  // A version 1 mapping whose frames all fail with 42 shows what stays loaded.
  ASSERT_EQ(Load("NELU-DEWRAP 1\nfail_code=42\n"), DEWRAP_OK);
  std::vector<uint8_t> frame = Frame(8, 4);
  std::unique_ptr<uint8_t[]> left, right;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(Load(c.text), DEWRAP_ERR_FORMAT);
    EXPECT_EQ(std::string(dewrap_last_error()).rfind(c.line, 0), 0u) << dewrap_last_error();
    EXPECT_EQ(RunMain(&frame, 8, 4, &left, &right), 42);
  }
  // The unchanged text loads, so each refusal above was caused by its one edit.
  EXPECT_EQ(Load(good), DEWRAP_OK) << dewrap_last_error();
  // A successful load clears the reason left by the refused one before it.
  EXPECT_STREQ(dewrap_last_error(), "");
  EXPECT_EQ(RunMain(&frame, 8, 4, &left, &right), DEWRAP_OK);
  // Version 1 files have reasons too.
  EXPECT_EQ(Load("NELU-DEWRAP 1\n\nshift=3\n"), DEWRAP_ERR_FORMAT);
  EXPECT_EQ(std::string(dewrap_last_error()).rfind("line 3: ", 0), 0u) << dewrap_last_error();
  EXPECT_EQ(Load("NELU-DEWRAP 3\n"), DEWRAP_ERR_FORMAT);
  EXPECT_EQ(std::string(dewrap_last_error()).rfind("line 1: ", 0), 0u) << dewrap_last_error();
}

// The forms the format allows: CRLF, comments, blanks, every number form,
// the optional keys at their limits.
TEST_F(DewrapTest, Version2AcceptsEveryDocumentedForm) {
  // The number forms include an exponent (7.684e1 is 76.84), a leading plus, a bare trailing point
  // and a bare leading one (.155E2 is 15.5). The coefficients are separated by a tab, one space
  // and two spaces, and fov sits at its upper limit of 360.
  const std::string text =
      "NELU-DEWRAP 2\r\n# two lenses\r\n\r\n frame_width = 64 \r\nframe_height=32\r\n"
      "threads=1024\r\ninterpolation=bicubic\r\n"
      "left.model=kannala-brandt\r\nleft.fx=7.684e1\r\nleft.fy=+76.9\r\nleft.cx=15.\r\n"
      "left.cy=.155E2\r\nleft.k=0.05\t-0.01  0.002 -3e-4\r\nleft.fov=360\r\nleft.radius=1e9\r\n"
      "left.yaw=-0.9\r\nleft.pitch=0\r\nleft.roll=-0\r\n"
      "right.model=rectilinear\r\nright.fx=10\r\nright.cx=15.5\r\nright.cy=15.5\r\n"
      "right.k=-0.1 0.01\r\n";
  ASSERT_EQ(Load(text), DEWRAP_OK) << dewrap_last_error();
  std::vector<uint8_t> frame = SmoothFrame(64, 32);
  std::unique_ptr<uint8_t[]> left, right;
  EXPECT_EQ(RunMain(&frame, 64, 32, &left, &right), DEWRAP_OK);
  // Only the width differs from the file's 64 x 32, and the frame is still refused.
  EXPECT_EQ(RunMain(&frame, 66, 32, &left, &right), DEWRAP_ERR_GEOMETRY);
}

// A file with the frame size builds the table when it is loaded; one
// without builds it for the first frame and again for each new size, with
// the same bytes as a mapping loaded for that size. Sides over 32768 are
// refused before the frame is read.
TEST_F(DewrapTest, Version2TableFollowsTheFrameSize) {
  const LensParams a = Fisheye(LensModel::kEquidistant, 32, 32, 190, 0.3, 0, 1, 0, 0);
  const LensParams b = Fisheye(LensModel::kEquidistant, 32, 32, 190, -0.3, 0, -1, 0, 0);
  std::vector<uint8_t> small = SmoothFrame(64, 32), large = SmoothFrame(90, 45);
  std::unique_ptr<uint8_t[]> want_small[2], want_large[2], got[2];
  ASSERT_EQ(Load(DewarpMappingText(a, b, Interpolation::kBilinear, 0, 0, 2)), DEWRAP_OK);
  // Measured before any frame, so it covers the mapping without a table; the later readings have
  // to exceed it.
  const size_t idle = dewrap_memory_for_testing();
  ASSERT_EQ(RunMain(&large, 90, 45, &want_large[0], &want_large[1]), DEWRAP_OK);
  EXPECT_GT(dewrap_memory_for_testing(), idle);
  // Runs straight after the larger frame, so these bytes come from a table rebuilt for the new
  // size. They are compared below with those of a mapping loaded for 64 x 32.
  ASSERT_EQ(RunMain(&small, 64, 32, &got[0], &got[1]), DEWRAP_OK);
  ASSERT_EQ(Load(DewarpMappingText(a, b, Interpolation::kBilinear, 64, 32, 2)), DEWRAP_OK);
  EXPECT_GT(dewrap_memory_for_testing(), idle);  // built at load time
  ASSERT_EQ(RunMain(&small, 64, 32, &want_small[0], &want_small[1]), DEWRAP_OK);
  for (int e = 0; e < 2; ++e) {
    EXPECT_EQ(std::memcmp(got[e].get(), want_small[e].get(), EyeSize(64, 32)), 0);
  }
  // A mapping loaded with a size does not rebuild its table for another one; it refuses the frame.
  EXPECT_EQ(RunMain(&large, 90, 45, &got[0], &got[1]), DEWRAP_ERR_GEOMETRY);
  // The same check in the other order: small first, then large, against the bytes the large frame
  // gave right after its own load.
  ASSERT_EQ(Load(DewarpMappingText(a, b, Interpolation::kBilinear, 0, 0, 2)), DEWRAP_OK);
  ASSERT_EQ(RunMain(&small, 64, 32, &got[0], &got[1]), DEWRAP_OK);
  ASSERT_EQ(RunMain(&large, 90, 45, &got[0], &got[1]), DEWRAP_OK);
  for (int e = 0; e < 2; ++e) {
    EXPECT_EQ(std::memcmp(got[e].get(), want_large[e].get(), EyeSize(90, 45)), 0);
  }
  // Eight bytes are enough only because both calls are refused before any pixel is touched. The
  // loaded mapping names no size, so the limit itself refuses them: 65538 / 2 is an eye width of
  // 32769, and the second height is 32769.
  uint8_t tiny[8];
  EXPECT_EQ(dewrap_main(tiny, 65538, 1, 0, 0, tiny, tiny), DEWRAP_ERR_GEOMETRY);
  EXPECT_EQ(dewrap_main(tiny, 2, 32769, 0, 0, tiny, tiny), DEWRAP_ERR_GEOMETRY);
  EXPECT_EQ(dewrap_deinit(), DEWRAP_OK);
  // Unloading has to release the tables as well as the mapping.
  EXPECT_EQ(dewrap_memory_for_testing(), 0u);
}

// Frames of two sizes on four threads at once, through the component's own
// threads, while the mapping is loaded again and again: every frame comes
// out as it does alone.
TEST_F(DewrapTest, Version2FramesOnSeveralThreadsWhileReloading) {
  const LensParams a = Fisheye(LensModel::kKannalaBrandt, 40, 40, 190, 0.3, 0, 1, 0, 0);
  const LensParams b = Fisheye(LensModel::kEquidistant, 40, 40, 180, -0.3, 0, -1, 0, 0);
  // No frame size is given, so one mapping has to serve both sizes while the threads use them at
  // the same time.
  const std::string text = DewarpMappingText(a, b, Interpolation::kBilinear, 0, 0, 3);
  ASSERT_EQ(Load(text), DEWRAP_OK);
  struct Size {
    int w, h;
  };
  const Size sizes[2] = {{80, 40}, {64, 30}};
  std::vector<uint8_t> frames[2];
  std::unique_ptr<uint8_t[]> want[2][2];
  for (int s = 0; s < 2; ++s) {
    frames[s] = SmoothFrame(sizes[s].w, sizes[s].h);
    // The expected bytes are made before any worker starts and are only read afterwards, so
    // sharing them needs no lock.
    ASSERT_EQ(RunMain(&frames[s], sizes[s].w, sizes[s].h, &want[s][0], &want[s][1]), DEWRAP_OK);
  }
  const std::string path = dir_.File("reload2.txt");
  // The reloaded text is the same one, so a frame must give the same bytes whichever load it
  // meets.
  ASSERT_TRUE(nelu_test::WriteFile(path, text));
  std::vector<int> failures(4, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      std::vector<uint8_t> frame;
      std::unique_ptr<uint8_t[]> eyes[2];
      for (int i = 0; i < 30; ++i) {
        // Each thread alternates between the sizes, and neighbouring threads start on different
        // ones, so both tables are in demand together.
        const int s = (t + i) % 2;
        frame = frames[s];
        if (RunMain(&frame, sizes[s].w, sizes[s].h, &eyes[0], &eyes[1]) != DEWRAP_OK) {
          ++failures[t];
          // After a failed call the eye buffers may still be uninitialised, so they are not
          // compared.
          continue;
        }
        const size_t n = EyeSize(sizes[s].w, sizes[s].h);
        for (int e = 0; e < 2; ++e)
          failures[t] += std::memcmp(eyes[e].get(), want[s][e].get(), n) != 0;
      }
    });
  }
  for (int i = 0; i < 20; ++i) ASSERT_EQ(dewrap_init_mapping(path.c_str(), i, -i), DEWRAP_OK);
  for (auto& w : workers) w.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0);
}

}  // namespace v2
}  // namespace
