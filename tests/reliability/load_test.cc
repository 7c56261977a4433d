// The capture pipeline under load: several threads call PostProcessImages
// at once, frame after frame, each on its own stereo frame. Every photo is
// read back: its GPano is the frame's geometry, its GImage is exactly the
// JPEG that a separate encode of the thread's right eye gives, and its left
// eye decodes to the thread's left eye. Memory stays flat: what is in use
// after the last frame is what was in use after the first few.
//
// The frames are small here; bench/load_bench.cc runs full-size frames.
// Under ThreadSanitizer each thread runs fewer frames.
#include <dewrap.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nelu/capture_image.h"
#include "nelu/jpeg_converters.h"
#include "nelu/vr_photo_composition.h"
#include "support/image_util.h"
#include "support/process_status.h"
#include "support/run_command.h"
#include "support/sanitizers.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"

#ifdef NELU_UNDER_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

namespace {

using nelu_test::YuvImage;

#ifdef NELU_UNDER_TSAN
constexpr int kThreads = 8;
constexpr int kFrames = 20;
constexpr int kCheckpoint = 5;
#else
constexpr int kThreads = 8;
constexpr int kFrames = 50;
constexpr int kCheckpoint = 10;
#endif
constexpr int kWidth = 192;  // the frame: two 96 x 64 eyes side by side
constexpr int kHeight = 64;

// A side-by-side NV21 frame, its two NV21 eyes as the dewarp stand-in cuts
// them, and the JPEG of the right eye made on its own.
struct Frame {
  std::vector<uint8_t> nv21;
  std::vector<uint8_t> eye[2];
  YuvImage expected_left;
  std::string right_jpeg;

  explicit Frame(int seed) {
    const int ew = kWidth / 2;
    const YuvImage left = nelu_test::MakeNaturalScene(ew, kHeight, seed);
    const YuvImage right = nelu_test::MakeNaturalScene(ew, kHeight, seed + 100);
    nv21 = nelu_test::ToNV21(nelu_test::SideBySide(left, right));
    for (int e = 0; e < 2; ++e) {
      eye[e].resize(static_cast<size_t>(ew) * kHeight * 3 / 2);
      for (int r = 0; r < kHeight; ++r) {
        std::memcpy(&eye[e][static_cast<size_t>(r) * ew],
                    &nv21[static_cast<size_t>(r) * kWidth + e * ew], ew);
      }
      for (int r = 0; r < kHeight / 2; ++r) {
        std::memcpy(
            &eye[e][static_cast<size_t>(ew) * kHeight + static_cast<size_t>(r) * ew],
            &nv21[static_cast<size_t>(kWidth) * kHeight + static_cast<size_t>(r) * kWidth + e * ew],
            ew);
      }
    }
    expected_left = nelu_test::Resample420(nelu_test::FromNV21(eye[0].data(), ew, kHeight));
    std::vector<uint8_t> copy = eye[1];
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (NV21toOneJPEG(&jpeg, &size, reinterpret_cast<char*>(copy.data()), ew, kHeight, 95) == 0) {
      right_jpeg.assign(reinterpret_cast<const char*>(jpeg), size);
    }
    std::free(jpeg);
  }
};

// What the process holds, in bytes: `in_use` is the allocator's live bytes
// under a sanitizer (whose quarantine keeps freed memory resident), else
// the resident size after the heap gave its free pages back; `peak` is the
// peak resident size so far (not measured under a sanitizer).
struct Memory {
  long in_use = 0;
  long peak = 0;
};

#ifdef NELU_UNDER_SANITIZER
constexpr long kInUseMargin = 64L << 10;
#else
constexpr long kInUseMargin = 1L << 20;
#endif
constexpr long kPeakMargin = 2L << 20;

#ifndef NELU_UNDER_SANITIZER
long StatusBytes(const char* field) {
  const long kb = nelu_test::ProcessStatusKb(field);
  return kb < 0 ? 0 : kb * 1024;
}
#endif

Memory Measure() {
  Memory memory;
#ifdef NELU_UNDER_SANITIZER
  memory.in_use = static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
  malloc_trim(0);
  memory.in_use = StatusBytes("VmRSS:");
  memory.peak = StatusBytes("VmHWM:");
#endif
  return memory;
}

// Holds every thread at a frame count until all have reached it; the last
// to arrive takes the measurement.
class Checkpoint {
 public:
  explicit Checkpoint(int threads) : threads_(threads) {}
  void Arrive(Memory* measurement) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (++arrived_ == threads_) {
      *measurement = Measure();
      cv_.notify_all();
      return;
    }
    cv_.wait(lock, [this] { return arrived_ == threads_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  const int threads_;
  int arrived_ = 0;
};

// What one thread found wrong, frame by frame; empty when all was well.
std::vector<std::string> CheckPhoto(const Frame& frame, const std::string& photo) {
  std::vector<std::string> problems;
  xmpmeta::XmpData xmp;
  if (!xmpmeta::ReadXmpFromMemory(photo, false, &xmp)) return {"XMP not read"};
  std::unique_ptr<xmpmeta::GPano> gpano = xmpmeta::GPano::FromXmp(xmp);
  if (gpano == nullptr) {
    problems.push_back("no GPano");
  } else {
    const xmpmeta::PanoMetaData& p = gpano->GetPanoMetaData();
    // 192 x 64: the eye is 96 wide at (192 - 96) / 4 = 24, heading
    // (48 + 24) * 360 / 192 = 135.
    if (p.full_pano_width_pixels != kWidth || p.full_pano_height_pixels != kHeight ||
        p.cropped_area_image_width_pixels != kWidth / 2 ||
        p.cropped_area_image_height_pixels != kHeight || p.cropped_area_left_pixels != 24 ||
        p.cropped_area_top_pixels != 0 || p.initial_view_heading_degrees != 135) {
      problems.push_back("GPano values");
    }
  }
  std::unique_ptr<xmpmeta::GImage> gimage = xmpmeta::GImage::FromXmp(xmp);
  if (gimage == nullptr || gimage->GetMime() != "image/jpeg") {
    problems.push_back("no GImage");
  } else if (gimage->GetData() != frame.right_jpeg) {
    problems.push_back("GImage is not the right eye's JPEG");
  }
  YuvImage left;
  std::string error;
  if (!nelu_test::DecodeJpegToYuv(photo, &left, &error)) {
    problems.push_back("left eye does not decode: " + error);
  } else if (left.width != kWidth / 2 || left.height != kHeight ||
             nelu_test::Psnr(left.y, frame.expected_left.y) < 36.0 ||
             nelu_test::Psnr(left.cb, frame.expected_left.cb) < 36.0 ||
             nelu_test::Psnr(left.cr, frame.expected_left.cr) < 36.0) {
    problems.push_back("left eye is not the thread's left eye");
  }
  return problems;
}

TEST(LoadTest, ThreadsProcessFramesAtOnceAndEveryPhotoReadsBack) {
  nelu_test::TempDir dir;
  const std::string mapping = dir.File("mapping.txt");
  ASSERT_TRUE(nelu_test::WriteFile(mapping, "NELU-DEWRAP 1\n"));
  ASSERT_EQ(DewrapInit(mapping.c_str(), 1, 2), 0);

  std::vector<std::unique_ptr<Frame>> frames;
  for (int t = 0; t < kThreads; ++t) {
    frames.push_back(std::make_unique<Frame>(t));
    ASSERT_FALSE(frames.back()->right_jpeg.empty());
  }

  Checkpoint early(kThreads), late(kThreads);
  Memory memory_early, memory_late;
  std::vector<std::vector<std::string>> problems(kThreads);
  std::vector<int> returned(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Frame& frame = *frames[t];
      std::vector<uint8_t> camera = frame.nv21;
      for (int n = 1; n <= kFrames; ++n) {
        nelu::BufferDescriptor buffer{};
        buffer.frame_data = camera.data();
        buffer.buffer_index = static_cast<uint32_t>(t);
        nelu::recorder::MetaData meta{};
        meta.frame_width = kWidth;
        meta.frame_height = kHeight;
        const uint32_t id = static_cast<uint32_t>(t * 1000 + n);
        ReturnBufferCallback callback = [&, id, t](uint32_t got, nelu::BufferDescriptor b) {
          if (got == id && b.frame_data == camera.data() && b.buffer_index == uint32_t(t)) {
            ++returned[t];
          }
        };
        std::ostringstream out;
        const int rc = PostProcessImages(id, buffer, meta, callback, &out);
        if (rc != 0) {
          problems[t].push_back("frame " + std::to_string(n) + ": result " + std::to_string(rc));
        } else {
          for (const std::string& p : CheckPhoto(frame, out.str())) {
            problems[t].push_back("frame " + std::to_string(n) + ": " + p);
          }
        }
        if (n == kCheckpoint) early.Arrive(&memory_early);
        if (n == kFrames) late.Arrive(&memory_late);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(dewrap_deinit(), 0);

  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    EXPECT_EQ(returned[t], kFrames);
    EXPECT_TRUE(problems[t].empty()) << ::testing::PrintToString(problems[t]);
  }
  // No frame leaves anything behind: what is in use after the last frame
  // is what was in use after frame kCheckpoint, within a margin that a leak
  // of any eye buffer or JPEG (several KB per frame, over hundreds of
  // frames) would exceed; and the peak does not grow.
  std::printf("after frame %d: %ld KB in use, %ld KB peak; after frame %d: %ld KB, %ld KB\n",
              kCheckpoint, memory_early.in_use >> 10, memory_early.peak >> 10, kFrames,
              memory_late.in_use >> 10, memory_late.peak >> 10);
  if (nelu_test::RunningUnderEmulation()) {
    // The resident size is the emulator's, whose translated code grows as
    // it meets new paths.
    std::printf("under emulation: the memory figures are the emulator's and are not checked\n");
    return;
  }
  EXPECT_GT(memory_early.in_use, 0);
  EXPECT_LT(memory_late.in_use - memory_early.in_use, kInUseMargin);
  EXPECT_LT(memory_late.peak - memory_early.peak, kPeakMargin);
}

// The first photos that a process writes, on many threads at once: the
// XML library's shared tables are set up once, before any thread uses them.
// Each round runs in a fresh process, where nothing has used them yet.
TEST(LoadTest, FirstPhotosOfAProcessOnManyThreadsAtOnce) {
  const Frame frame(7);
  GTEST_FLAG_SET(death_test_style, nelu_test::FreshChildDeathTestStyle());
  for (int round = 0; round < 6; ++round) {
    EXPECT_EXIT(
        {
          constexpr int kWriters = 16;
          std::atomic<int> ready{0};
          std::atomic<int> failures{0};
          std::vector<std::thread> writers;
          for (int i = 0; i < kWriters; ++i) {
            writers.emplace_back([&] {
              nelu::recorder::MetaData meta{};
              meta.frame_width = kWidth;
              meta.frame_height = kHeight;
              ++ready;
              while (ready.load() < kWriters) {
              }
              std::ostringstream out;
              if (XMPMetaWriter(frame.right_jpeg, frame.right_jpeg, meta, &out) != 0) ++failures;
            });
          }
          for (std::thread& writer : writers) writer.join();
          std::_Exit(failures.load() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
