// The dewarp stand-in: mapping file parsing, argument checks, the chosen
// failure code, and the eye cut of a side-by-side NV21 frame.
#include <dewrap.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/image_util.h"

namespace {

// The library keeps one loaded mapping for the whole process, with no handle to pass around, so
// dropping it after each test keeps the next one from starting with a mapping it did not load.
class DewrapTest : public ::testing::Test {
 protected:
  // The result is ignored because a test may have dropped the mapping itself, in which case this
  // call returns DEWRAP_ERR_NO_MAPPING.
  void TearDown() override { dewrap_deinit(); }
  int Load(const std::string& text) {
    // The counter gives each call a new file name (map0.txt, map1.txt), so a later load cannot
    // succeed or fail on text left by an earlier one.
    const std::string path = dir_.File("map" + std::to_string(files_++) + ".txt");
    // EXPECT is needed here: the ASSERT macros return without a value, which does not compile in a
    // function returning int.
    EXPECT_TRUE(nelu_test::WriteFile(path, text));
    return dewrap_init_mapping(path.c_str(), 0, 0);
  }
  nelu_test::TempDir dir_;
  int files_ = 0;
};

// A frame of `w` x `h` in a buffer of exactly w * h + w * (h / 2) bytes, with
// distinct luma and chroma bytes.
std::vector<uint8_t> Frame(int w, int h) {
  // Chroma has h / 2 rows, rounded down, of w bytes each: a 7 x 5 frame takes 35 + 7 * 2 = 49
  // bytes.
  std::vector<uint8_t> f(static_cast<size_t>(w) * h + static_cast<size_t>(w) * (h / 2));
  // As 7 is odd, the values modulo 256 repeat only after 256 bytes, so a copy that is off by a few
  // bytes shows up as a mismatch.
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 7 + 3);
  return f;
}

// This can exceed the luma and chroma an eye really has. For 7 x 5 the eye is 3 wide, giving 3 * 5
// * 3 / 2 = 22 bytes, while 15 luma and 3 * 2 chroma bytes make 21.
size_t EyeSize(int w, int h) { return (static_cast<size_t>(w / 2) * h * 3) / 2; }

// Allocates new outputs on every call and leaves them owned by the caller's pointers, so the
// caller can inspect them afterwards and no bytes from an earlier run remain.
int RunMain(std::vector<uint8_t>* frame, int w, int h, std::unique_ptr<uint8_t[]>* left,
            std::unique_ptr<uint8_t[]>* right) {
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
  // Each refused text breaks one rule. 4294967296 is 2^32, one more than 32 bits can hold, and the
  // long text is a valid header plus a comment line, so only its size can be the reason for
  // refusal.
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
  EXPECT_EQ(dewrap_init_mapping(nullptr, 0, 0), DEWRAP_ERR_OPEN);
  EXPECT_EQ(dewrap_init_mapping(dir_.File("missing").c_str(), 0, 0), DEWRAP_ERR_OPEN);
  // A directory exists but has no content to read as a file, and it must be reported as an open
  // failure, not as a format error.
  EXPECT_EQ(dewrap_init_mapping(dir_.path().c_str(), 0, 0), DEWRAP_ERR_OPEN);
}

TEST_F(DewrapTest, FailedInitKeepsTheLoadedMapping) {
  ASSERT_EQ(Load("NELU-DEWRAP 1\nframe_width=8\n"), DEWRAP_OK);
  // The frame run below succeeds only if the width 8 mapping is still loaded; had the failed load
  // cleared it, the result would be DEWRAP_ERR_NO_MAPPING.
  ASSERT_EQ(Load("garbage"), DEWRAP_ERR_FORMAT);
  std::vector<uint8_t> frame = Frame(8, 4);
  std::unique_ptr<uint8_t[]> left, right;
  EXPECT_EQ(RunMain(&frame, 8, 4, &left, &right), DEWRAP_OK);
  EXPECT_EQ(dewrap_deinit(), DEWRAP_OK);
  EXPECT_EQ(dewrap_deinit(), DEWRAP_ERR_NO_MAPPING);
}

TEST_F(DewrapTest, MainRefusesWithoutMappingOrWithUnusableArguments) {
  std::vector<uint8_t> frame = Frame(8, 4);
  uint8_t left[64], right[64];
  // This must come before the load: the arguments are all usable, so the missing mapping is the
  // only cause of the refusal.
  EXPECT_EQ(dewrap_main(frame.data(), 8, 4, 0, 0, left, right), DEWRAP_ERR_NO_MAPPING);
  ASSERT_EQ(Load("NELU-DEWRAP 1\n"), DEWRAP_OK);
  EXPECT_EQ(dewrap_main(nullptr, 8, 4, 0, 0, left, right), DEWRAP_ERR_ARGUMENT);
  EXPECT_EQ(dewrap_main(frame.data(), 8, 4, 0, 0, nullptr, right), DEWRAP_ERR_ARGUMENT);
  EXPECT_EQ(dewrap_main(frame.data(), 8, 4, 0, 0, left, nullptr), DEWRAP_ERR_ARGUMENT);
  // Width 1 is positive but halves to an eye width of 0, so the smallest usable width is 2.
  EXPECT_EQ(dewrap_main(frame.data(), 1, 4, 0, 0, left, right), DEWRAP_ERR_ARGUMENT);
  EXPECT_EQ(dewrap_main(frame.data(), 8, 0, 0, 0, left, right), DEWRAP_ERR_ARGUMENT);
  EXPECT_EQ(dewrap_main(frame.data(), -8, 4, 0, 0, left, right), DEWRAP_ERR_ARGUMENT);
  // The same buffers and mapping pass with good arguments, which ties each refusal above to the
  // one argument it changed.
  EXPECT_EQ(dewrap_main(frame.data(), 8, 4, 0, 0, left, right), DEWRAP_OK);
}

TEST_F(DewrapTest, MappingChoosesTheFailureAndTheFrameSize) {
  std::vector<uint8_t> frame = Frame(8, 4);
  std::unique_ptr<uint8_t[]> left, right;
  // Loading a mapping with a failure code succeeds; the code comes back later, unchanged and with
  // its sign, from dewrap_main.
  ASSERT_EQ(Load("NELU-DEWRAP 1\nfail_code=42\n"), DEWRAP_OK);
  EXPECT_EQ(RunMain(&frame, 8, 4, &left, &right), 42);
  ASSERT_EQ(Load("NELU-DEWRAP 1\nfail_code=-3\n"), DEWRAP_OK);
  EXPECT_EQ(RunMain(&frame, 8, 4, &left, &right), -3);
  // Each successful load replaces the whole mapping, so the earlier fail_code of -3 no longer
  // applies and the height mismatch, 2 against 4, decides the result.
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
  // The sizes cover even and odd eye widths, odd heights, and a 2 x 1 frame with no chroma row. At
  // 7 x 5 the eyes start at columns 0 and 3, and column 6 belongs to neither.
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
      const size_t first = e * ew;
      for (size_t r = 0; r < h; ++r) {
        for (size_t x = 0; x < ew; ++x) ASSERT_EQ(eye[r * ew + x], frame[r * w + first + x]);
      }
      for (size_t r = 0; r < h / 2; ++r) {
        for (size_t x = 0; x < ew; ++x) {
          // Byte x of the eye's chroma row: V or U of the pair under pixel 2 * (x / 2).
          const size_t pair = (first + 2 * (x / 2)) / 2;
          // For the right eye of a 6 x 3 frame, first is 3: bytes 0 and 1 come from pair 1 (source
          // 2 and 3) and byte 2 from pair 2 (source 4). Copying straight from byte 3 would start
          // with U.
          const size_t src = 2 * pair + (x % 2);
          ASSERT_EQ(eye[ew * h + r * ew + x], chroma[r * w + src]) << "row " << r << " byte " << x;
        }
      }
      // Bytes left over by the rounding in EyeSize must hold 128, the neutral chroma value. At 7 x
      // 5 that is byte 21 alone; at 8 x 4 there are none.
      for (size_t i = ew * h + ew * (h / 2); i < EyeSize(s.w, s.h); ++i) ASSERT_EQ(eye[i], 128);
    }
  }
}

TEST_F(DewrapTest, ConcurrentFramesWhileTheMappingIsReloaded) {
  ASSERT_EQ(Load("NELU-DEWRAP 1\n"), DEWRAP_OK);
  const std::string path = dir_.File("reload.txt");
  ASSERT_TRUE(nelu_test::WriteFile(path, "NELU-DEWRAP 1\nframe_width=64\n"));
  std::vector<std::thread> workers;
  // Each worker writes only its own element and the vector is not resized, so no lock is needed;
  // the totals are read after the joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      std::vector<uint8_t> frame = Frame(64, 32);
      std::unique_ptr<uint8_t[]> left, right;
      for (int i = 0; i < 200; ++i) failures[t] += RunMain(&frame, 64, 32, &left, &right) != 0;
    });
  }
  // Both mappings accept a 64 x 32 frame, so a worker must get success whichever one is loaded at
  // that moment, and any failure points to the switch between them.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(dewrap_init_mapping(path.c_str(), i, -i), DEWRAP_OK);
  for (auto& w : workers) w.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0);
}

}  // namespace
