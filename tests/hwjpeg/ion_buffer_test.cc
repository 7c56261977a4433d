// ION and heap buffers, their failure paths, and the quantisation tables and
// their file loader.
#include "nelu/ion_buffer.h"

#include <android/log.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <ion/ion_test_hooks_internal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "hwjpeg/hwjpeg_test_util.h"
#include "support/image_util.h"
#include "support/log_matchers.h"

namespace {

using hwjpeg_test::CountIonMappings;
using hwjpeg_test::CountOpenFds;
using nelu_test::CaptureLine;
using nelu_test::HasLine;
using nelu_test::Texts;

// CaptureLine joins these with a message into the line a test expects, so the signature text must
// match the logged one character for character.
constexpr char kModule[] = "[EncodeImage]";
constexpr char kSigAllocate[] = "void *buffer_allocate(buffer_t *, int)";

// Every test leaves no descriptor, handle, device or mapping behind.
using IonBufferTest = hwjpeg_test::NoLeaksTest;

// Sizes round up to whole 4096-byte pages: 5000 needs two (8192), 4096 stays one, and 1 takes a
// full page. Both the allocator's last request and the caller's record must show the rounded
// length.
TEST_F(IonBufferTest, AllocationRoundsToPagesAndFillsTheRequest) {
  struct Case {
    uint32_t size;
    int cached;
    uint32_t mapped;
  };
  for (const Case c : {Case{5000, 0, 8192}, Case{4096, 1, 4096}, Case{1, 0, 4096}}) {
    SCOPED_TRACE(c.size);
    buffer_t buf{};
    buf.size = c.size;
    auto* addr = static_cast<uint8_t*>(buffer_allocate(&buf, c.cached));
    ASSERT_NE(addr, nullptr);
    EXPECT_EQ(buf.addr, nullptr);  // the caller stores it
    ion_allocation_data seen{};
    ASSERT_EQ(ion_test_last_alloc(&seen), 1);
    EXPECT_EQ(seen.len, c.mapped);
    EXPECT_EQ(seen.align, 4096u);
    EXPECT_EQ(seen.heap_id_mask, 0x2000000u);
    EXPECT_EQ(seen.flags, c.cached ? 1u : 0u);
    EXPECT_EQ(buf.alloc.len, c.mapped);
    EXPECT_EQ(buf.share.handle, buf.alloc.handle);
    EXPECT_EQ(buf.map_fd, buf.share.fd);
    EXPECT_GE(buf.ion_fd, 0);
    // The whole rounded length is mapped and writable.
    addr[0] = 1;
    // For the 5000-byte case this writes byte 8191, well past the requested size but inside the
    // rounded mapping.
    addr[c.mapped - 1] = 2;
    buf.addr = addr;
    EXPECT_EQ(buffer_deallocate(&buf), 0);
  }
}

// Each case makes one step of buffer_allocate fail and expects null, a single log line, and
// nothing still held from the steps before it.
TEST_F(IonBufferTest, EveryFailedStepLogsAndReleasesWhatWasObtained) {
  struct Case {
    ion_test_step step;
    uint32_t size;
    int error;
    std::string message;
  };
  // The two allocation cases show that the message reports the rounded length: 5000 appears as
  // 8192, while 4096 appears unchanged.
  const Case cases[] = {
      {ION_TEST_STEP_OPEN, 5000, EACCES, "Ion open failed"},
      {ION_TEST_STEP_ALLOC, 5000, ENOMEM, "ION allocation failed len 8192"},
      {ION_TEST_STEP_ALLOC, 4096, ENOMEM, "ION allocation failed len 4096"},
      {ION_TEST_STEP_SHARE, 5000, EBADF, std::string("ION map failed ") + std::strerror(EBADF)},
      {ION_TEST_STEP_MMAP, 5000, ENOMEM,
       std::string("ION_MMAP_FAILED: ") + std::strerror(ENOMEM) + " (" + std::to_string(ENOMEM) +
           ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ion_test_reset();
    ion_test_fail_step(c.step, 0, c.error);
    android_host::ScopedLogCapture capture;
    buffer_t buf{};
    buf.size = c.size;
    EXPECT_EQ(buffer_allocate(&buf, 0), nullptr);
    // Comparing the whole list also fails on an extra line, not just on a missing or different
    // one.
    EXPECT_EQ(Texts(capture.Stop()),
              std::vector<std::string>{CaptureLine(kModule, kSigAllocate, c.message)});
    // Checked here, inside the loop, because the fixture's TearDown resets the emulated allocator
    // before it counts, and because a leak is then reported under the case that caused it.
    EXPECT_EQ(ion_test_live_handles(), 0);
    EXPECT_EQ(ion_test_open_devices(), 0);
    EXPECT_EQ(CountOpenFds(), fds_);
  }
}

TEST_F(IonBufferTest, SizeThatCannotBeRoundedIsRefused) {
  android_host::ScopedLogCapture capture;
  buffer_t buf{};
  // The smallest 32-bit size that cannot be rounded: the next page boundary is 4294967296, or
  // 2^32, which would wrap to 0 in 32 bits. The expected message carries the full value, so the
  // length has to be computed in a wider type.
  buf.size = 0xFFFFF001u;
  EXPECT_EQ(buffer_allocate(&buf, 0), nullptr);
  EXPECT_TRUE(HasLine(capture.Stop(), ANDROID_LOG_ERROR,
                      CaptureLine(kModule, kSigAllocate, "ION allocation failed len 4294967296")));
}

TEST_F(IonBufferTest, DeallocateGoesOnAfterARefusedFree) {
  buffer_t buf{};
  buf.size = 100;
  ASSERT_EQ(mm_jpeg_test_alloc(&buf, 1), 0);
  // Armed only after the allocation has succeeded, so the refusal hits the release and not the
  // setup.
  ion_test_fail_step(ION_TEST_STEP_FREE, 0, EPERM);
  android_host::ScopedLogCapture capture;
  EXPECT_EQ(buffer_deallocate(&buf), -1);
  EXPECT_EQ(Texts(capture.Stop()), std::vector<std::string>{CaptureLine(
                                       kModule, "int buffer_deallocate(buffer_t *)",
                                       std::string("ION free failed ") + std::strerror(EPERM))});
  // Unmapped and both descriptors closed anyway (the fixture checks).
}

TEST_F(IonBufferTest, TestAllocAndFreeForIonAndHeap) {
  for (int ion : {1, 0}) {
    SCOPED_TRACE(ion);
    buffer_t buf{};
    buf.size = 5000;
    ASSERT_EQ(mm_jpeg_test_alloc(&buf, ion), 0);
    ASSERT_NE(buf.addr, nullptr);
    if (ion) {
      EXPECT_EQ(buf.alloc.flags, 0u);  // always uncached
      EXPECT_GE(buf.map_fd, 0);
      EXPECT_EQ(CountIonMappings(), 1);
    } else {
      // Zero is a valid descriptor number, so a heap buffer has to be marked with -1 explicitly;
      // the record started out zeroed.
      EXPECT_EQ(buf.map_fd, -1);
      EXPECT_EQ(ion_test_open_devices(), 0);  // no ION involved
    }
    std::vector<unsigned char> source(5000);
    // Since 7 is odd, the pattern repeats only every 256 bytes (i = 37 gives 259, stored as 3), so
    // a copy shifted by a few bytes does not match.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 7);
    ASSERT_EQ(mm_jpeg_test_read(&buf, source.data()), 0);
    EXPECT_EQ(0, std::memcmp(buf.addr, source.data(), source.size()));
    if (ion) {
      // Byte 5000 can be read only for ION, where the mapping is rounded up to 8192 bytes; on the
      // heap it may lie outside the block.
      EXPECT_EQ(buf.addr[5000], 0);  // exactly `size` bytes copied
    }

    mm_jpeg_test_free(&buf);
    const buffer_t zero{};
    // Free clears the whole record, so map_fd ends as 0 for the heap buffer too, not as the -1 it
    // held while in use.
    EXPECT_EQ(0, std::memcmp(&buf, &zero, sizeof(buf)));
  }
}

TEST_F(IonBufferTest, FreeOfAnEmptyRecordChangesNothing) {
  buffer_t buf;
  // The filler makes a write to any field visible. Only the null addr set next marks the record as
  // empty; the descriptor fields still hold junk that must not be acted on.
  std::memset(&buf, 0x7b, sizeof(buf));
  buf.addr = nullptr;
  buffer_t before = buf;
  mm_jpeg_test_free(&buf);
  EXPECT_EQ(0, std::memcmp(&buf, &before, sizeof(buf)));
}

// One capture spans all the calls, so the list also fixes their order. The failed ION allocation
// logs twice, first in buffer_allocate and then in its caller, while the successful heap
// allocation and free add nothing.
TEST_F(IonBufferTest, FailuresOfTestAllocAndReadAreLogged) {
  ion_test_fail_step(ION_TEST_STEP_OPEN, 0, ENOENT);
  android_host::ScopedLogCapture capture;
  buffer_t buf{};
  buf.size = 64;
  EXPECT_EQ(mm_jpeg_test_alloc(&buf, 1), -1);
  EXPECT_EQ(buf.addr, nullptr);
  buffer_t heap{};
  heap.size = 16;
  ASSERT_EQ(mm_jpeg_test_alloc(&heap, 0), 0);
  EXPECT_EQ(mm_jpeg_test_read(&heap, nullptr), -1);
  mm_jpeg_test_free(&heap);
  EXPECT_EQ(Texts(capture.Stop()),
            (std::vector<std::string>{
                CaptureLine(kModule, kSigAllocate, "Ion open failed"),
                CaptureLine(kModule, "int mm_jpeg_test_alloc(buffer_t *, int)", "Error"),
                CaptureLine(kModule, "int mm_jpeg_test_read(buffer_t *, unsigned char *)",
                            "input ptr is NULL"),
            }));
}

// ---- quantisation tables -------------------------------------------------

using Table = std::array<uint8_t, 64>;

Table Copy(const uint8_t* t) {
  Table out;
  std::memcpy(out.data(), t, 64);
  return out;
}

// mm_jpeg_test_read_qtable writes into the global default tables, so each test saves both and puts
// them back; otherwise a loaded table would leak into later tests.
class QtableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved0_ = Copy(DEFAULT_QTABLE_0);
    saved1_ = Copy(DEFAULT_QTABLE_1);
  }
  void TearDown() override {
    std::memcpy(DEFAULT_QTABLE_0, saved0_.data(), 64);
    std::memcpy(DEFAULT_QTABLE_1, saved1_.data(), 64);
  }
  // The returned pointer belongs to path_ and stays valid as long as the fixture. Every call uses
  // the same file name.
  const char* Write(const std::string& text) {
    EXPECT_TRUE(nelu_test::WriteFile(path_, text));
    return path_.c_str();
  }
  Table saved0_, saved1_;
  nelu_test::TempDir dir_;
  // Must stay declared after dir_, since members are initialised in declaration order and this one
  // calls dir_.
  const std::string path_ = dir_.File("qtable.txt");
};

TEST_F(QtableTest, DefaultsAreAnnexKTablesInNaturalOrder) {
  EXPECT_EQ(Copy(DEFAULT_QTABLE_0), hwjpeg_test::LibjpegBaseTable(0));
  EXPECT_EQ(Copy(DEFAULT_QTABLE_1), hwjpeg_test::LibjpegBaseTable(1));
  EXPECT_EQ(DEFAULT_QTABLE_0[1], 11);  // row-major, not zig-zag (which would give 12)
  EXPECT_EQ(DEFAULT_QTABLE_0[8], 12);
}

TEST_F(QtableTest, FileLoadsUpToTheFirstUnreadableValue) {
  // Values 200, 201, ... so every entry a file sets is recognisable.
  auto values = [](int n, const std::string& sep) {
    std::string s;
    // Values count down from 200, each followed by a comma, with sep after every eighth. 64 of
    // them end at 137, which is still above the largest default entry (121), so a loaded entry
    // cannot be mistaken for a default.
    for (int i = 0; i < n; ++i) s += std::to_string(200 - i) + "," + ((i % 8 == 7) ? sep : " ");
    return s;
  };
  struct Case {
    const char* name;
    std::string text;
    int changed;  // entries 0 .. changed-1 take 200 - i
  };
  // Values before the stopping point are kept. In "200, 199 198," the 199 is still stored although
  // no comma follows it, and 198 is not read, so two entries change.
  const Case cases[] = {
      {"eight lines of eight", values(64, "\n"), 64},
      {"CRLF lines, tabs", values(64, "\r\n\t"), 64},
      {"only ten values", values(10, "\n"), 10},
      {"letter as the fourth value", "200, 199, 198, x, 196,", 3},
      {"value above 255", "200, 199, 256, 197,", 2},
      {"signed value", "200, -199,", 1},
      {"missing comma ends the file", "200, 199 198,", 2},
      {"last value without comma", values(63, "\n") + "137", 64},  // 137 = 200 - 63
      {"nothing after the 64th value is read", values(64, "\n") + "garbage", 64},
      {"empty file", "", 0},
  };
  for (bool chroma : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (chroma ? " (chroma)" : " (luma)"));
      // Restores the defaults and saves them again before each case. Without this, the entries set
      // by a full 64-value case would remain, and the shorter cases after it could not show where
      // loading stopped.
      TearDown();
      SetUp();
      uint8_t* table = chroma ? DEFAULT_QTABLE_1 : DEFAULT_QTABLE_0;
      const Table other_before = Copy(chroma ? DEFAULT_QTABLE_0 : DEFAULT_QTABLE_1);
      const Table before = Copy(table);
      // A malformed or empty file still returns 0; how far loading got shows only in the table.
      ASSERT_EQ(mm_jpeg_test_read_qtable(Write(c.text), chroma), 0);
      for (int i = 0; i < 64; ++i) {
        const int want = i < c.changed ? 200 - i : before[i];
        ASSERT_EQ(table[i], want) << "entry " << i;
      }
      EXPECT_EQ(Copy(chroma ? DEFAULT_QTABLE_0 : DEFAULT_QTABLE_1), other_before);
    }
  }
}

// A null path counts as success, keeps the defaults and logs nothing, so the single expected line
// comes from the missing file.
TEST_F(QtableTest, NullPathAndMissingFile) {
  android_host::ScopedLogCapture capture;
  EXPECT_EQ(mm_jpeg_test_read_qtable(nullptr, false), 0);
  EXPECT_EQ(mm_jpeg_test_read_qtable(nullptr, true), 0);
  EXPECT_EQ(Copy(DEFAULT_QTABLE_0), hwjpeg_test::LibjpegBaseTable(0));
  EXPECT_EQ(Copy(DEFAULT_QTABLE_1), hwjpeg_test::LibjpegBaseTable(1));
  EXPECT_EQ(mm_jpeg_test_read_qtable("/nonexistent/qtable.txt", true), -1);
  EXPECT_EQ(Texts(capture.Stop()), std::vector<std::string>{CaptureLine(
                                       kModule, "int mm_jpeg_test_read_qtable(const char *, bool)",
                                       "error cannot open file")});
}

}  // namespace
