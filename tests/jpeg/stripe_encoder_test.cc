// NV21toOneJPEGThreaded and the stripe encoder under it: byte identity with
// one libjpeg pass at the same restart interval (the per-pixel reference
// encoder with restart_interval set), pixels equal to the single pass
// without restart markers, outside readers, destination conventions, a
// failing stripe, and workers that cannot be started.
#include <android/log_capture_internal.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "jpeg/stripe_encoder_internal.h"
#include "nelu/jpeg_converters.h"
#include "support/converter_oracle.h"
#include "support/image_util.h"
#include "support/log_matchers.h"
#include "support/run_command.h"

namespace {

using nelu::jpeg::PlanStripes;
using nelu::jpeg::StripePlan;

constexpr char kSignature[] =
    "int NV21toOneJPEGThreaded(unsigned char **, unsigned long *, char *, int, int, int, int)";

std::vector<uint8_t> RandomNV21(int width, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes((static_cast<size_t>(width) * height * 3) / 2);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng() >> 24);
  return bytes;
}

// The single libjpeg pass with `restart_interval`.
std::string Reference(const std::vector<uint8_t>& nv21, int width, int height, int quality,
                      unsigned restart_interval) {
  nelu_test::OracleSource source;
  source.layout = nelu_test::OracleLayout::kNV21;
  source.data = nv21.data();
  source.frame_width = width;
  source.height = height;
  source.stride = static_cast<size_t>(width);
  source.scanline = static_cast<size_t>(height);
  source.restart_interval = restart_interval;
  return nelu_test::OracleEncode(source, quality);
}

std::string Threaded(std::vector<uint8_t>* nv21, int width, int height, int quality, int threads,
                     int* rc = nullptr) {
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int result = NV21toOneJPEGThreaded(&out, &size, reinterpret_cast<char*>(nv21->data()),
                                           width, height, quality, threads);
  if (rc != nullptr) *rc = result;
  std::string jpeg(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return jpeg;
}

std::string Single(std::vector<uint8_t>* nv21, int width, int height, int quality) {
  unsigned char* out = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(
      NV21toOneJPEG(&out, &size, reinterpret_cast<char*>(nv21->data()), width, height, quality), 0);
  std::string jpeg(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return jpeg;
}

int CountRestartMarkers(const std::string& jpeg) {
  int count = 0;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
    const auto next = static_cast<unsigned char>(jpeg[i + 1]);
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF && next >= 0xD0 && next <= 0xD7) ++count;
  }
  return count;
}

// Threads of this process, from /proc.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

// The thread count once it has come down to `want` (or after a second): a
// joined thread can still be counted for a moment after its join returns
// (the kernel releases it after waking the joiner, and an emulator's host
// thread outlives the guest thread it ran).
int ThreadCountSettledAt(int want) {
  int count = ThreadCount();
  for (int i = 0; i < 100 && count > want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = ThreadCount();
  }
  return count;
}

class StripeEncoderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    nelu::jpeg::SetStripeRowsForTesting(0);
    nelu::jpeg::SetStripeFaultForTesting(nullptr);
    nelu::jpeg::SetThreadStarterForTesting(nullptr);
  }
};

struct IdentityCase {
  int width;
  int height;
  int threads;
  int mcu_rows;  // stripe height forced (0: the encoder's choice)
};

// One MCU row or one pixel: one stripe, the plain single pass. Heights that
// are not a multiple of 16, a last stripe of one MCU row, more than eight
// stripes (RST0..RST7 wrap around), fewer stripes than threads, and the
// eye sizes with the encoder's own plan.
constexpr IdentityCase kIdentityCases[] = {
    {1, 1, 4, 0},    {16, 16, 4, 0},  {17, 9, 4, 0},      {40, 50, 3, 1},
    {33, 100, 4, 2}, {24, 17, 2, 1},  {100, 300, 8, 1},   {64, 64, 8, 1},
    {2, 200, 4, 3},  {700, 33, 4, 1}, {3015, 3017, 8, 0}, {3016, 3016, 15, 0},
};

TEST_F(StripeEncoderTest, BytesAreOnePassWithTheSameRestartInterval) {
  for (const IdentityCase& c : kIdentityCases) {
    const std::string where = std::to_string(c.width) + "x" + std::to_string(c.height) + " on " +
                              std::to_string(c.threads) + " threads";
    nelu::jpeg::SetStripeRowsForTesting(c.mcu_rows);
    std::vector<uint8_t> nv21 = RandomNV21(c.width, c.height, c.width * 131 + c.height);
    const StripePlan plan = PlanStripes(c.width, c.height, c.threads, c.mcu_rows);
    int rc = -2;
    const std::string actual = Threaded(&nv21, c.width, c.height, 95, c.threads, &rc);
    ASSERT_EQ(rc, 0) << where;
    const std::string expected = Reference(nv21, c.width, c.height, 95, plan.restart_interval);
    ASSERT_FALSE(expected.empty()) << where;
    EXPECT_TRUE(actual == expected)
        << where << ": " << actual.size() << " bytes against " << expected.size();
    EXPECT_EQ(CountRestartMarkers(actual), plan.stripe_count - 1) << where;
    if (plan.stripe_count == 1) {
      EXPECT_TRUE(actual == Single(&nv21, c.width, c.height, 95)) << where;
    }
  }
}

TEST_F(StripeEncoderTest, PlansMoreStripesThanThreadsWithinARestartInterval) {
  const StripePlan eye = PlanStripes(3016, 3016, 8);
  EXPECT_GE(eye.stripe_count, 4 * 8);
  EXPECT_EQ(eye.restart_interval, 189u * static_cast<unsigned>(eye.mcu_rows_per_stripe));
  EXPECT_EQ(PlanStripes(3016, 3016, 4).restart_interval, eye.restart_interval)
      << "the bytes do not depend on the thread count up to 16 threads";
  // The widest image: one MCU row is 4094 MCUs, at most 16 rows per interval.
  EXPECT_LE(PlanStripes(65500, 65500, 2).restart_interval, 65535u);
  EXPECT_EQ(PlanStripes(0, 16, 4).stripe_count, 1);
  EXPECT_EQ(PlanStripes(100, 16, 4).stripe_count, 1);
}

TEST_F(StripeEncoderTest, DecodesToThePixelsOfTheSinglePass) {
  for (const IdentityCase& c :
       {IdentityCase{3016, 3016, 8, 0}, IdentityCase{40, 50, 3, 1}, IdentityCase{641, 481, 4, 1}}) {
    nelu::jpeg::SetStripeRowsForTesting(c.mcu_rows);
    std::vector<uint8_t> nv21 =
        nelu_test::ToNV21(nelu_test::MakeNaturalScene(c.width, c.height, 3));
    nv21.resize((static_cast<size_t>(c.width) * c.height * 3) / 2);
    const std::string striped = Threaded(&nv21, c.width, c.height, 95, c.threads);
    const std::string single = Single(&nv21, c.width, c.height, 95);
    ASSERT_GT(CountRestartMarkers(striped), 0);
    nelu_test::YuvImage a;
    nelu_test::YuvImage b;
    ASSERT_TRUE(nelu_test::DecodeJpegToYuv(striped, &a));
    ASSERT_TRUE(nelu_test::DecodeJpegToYuv(single, &b));
    EXPECT_TRUE(a.y == b.y && a.cb == b.cb && a.cr == b.cr) << c.width << "x" << c.height;
    // Restart markers cost a few bytes per stripe.
    EXPECT_LT(static_cast<double>(striped.size()), single.size() * 1.001 + 64);
  }
}

TEST_F(StripeEncoderTest, OutsideReadersTakeItWithoutWarnings) {
  std::vector<uint8_t> nv21 = nelu_test::ToNV21(nelu_test::MakeNaturalScene(3015, 3017, 1));
  nv21.resize((size_t{3015} * 3017 * 3) / 2);
  nelu_test::TempDir dir;
  const std::string path = dir.Write("striped.jpg", Threaded(&nv21, 3015, 3017, 95, 8));
  ASSERT_TRUE(nelu_test::HaveProgram("djpeg")) << "djpeg is needed (libjpeg-turbo-progs)";
  const nelu_test::CommandResult djpeg =
      nelu_test::RunCommand({"djpeg", "-outfile", dir.File("out.ppm"), path});
  EXPECT_EQ(djpeg.status, 0);
  EXPECT_EQ(djpeg.err, "");
  const nelu_test::CommandResult exiftool =
      nelu_test::RunCommand({"exiftool", "-s", "-s", "-s", "-warning", "-ImageSize", path});
  EXPECT_EQ(exiftool.status, 0);
  EXPECT_EQ(exiftool.out + exiftool.err, "3015x3017\n");
}

TEST_F(StripeEncoderTest, DestinationConventionsOfNV21toOneJPEG) {
  std::vector<uint8_t> nv21 = RandomNV21(64, 64, 5);
  nelu::jpeg::SetStripeRowsForTesting(1);
  const std::string expected = Threaded(&nv21, 64, 64, 90, 4);
  char* data = reinterpret_cast<char*>(nv21.data());

  // A caller's block that is large enough is written in place.
  std::vector<unsigned char> block(expected.size() + 10, 0xEE);
  unsigned char* out = block.data();
  unsigned long size = block.size();
  ASSERT_EQ(NV21toOneJPEGThreaded(&out, &size, data, 64, 64, 90, 4), 0);
  EXPECT_EQ(out, block.data());
  EXPECT_EQ(size, expected.size());
  EXPECT_EQ(std::string(block.begin(), block.begin() + size), expected);

  // A block too small stays as it was; the JPEG comes in a new one.
  std::vector<unsigned char> small(16, 0xEE);
  out = small.data();
  size = small.size();
  ASSERT_EQ(NV21toOneJPEGThreaded(&out, &size, data, 64, 64, 90, 4), 0);
  ASSERT_NE(out, small.data());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size), expected);
  EXPECT_EQ(small, std::vector<unsigned char>(16, 0xEE));
  std::free(out);

  // Null pointers: the first one is logged, 1 returned.
  android_host::ScopedLogCapture capture;
  EXPECT_EQ(NV21toOneJPEGThreaded(nullptr, nullptr, nullptr, 64, 64, 90, 4), 1);
  EXPECT_TRUE(nelu_test::HasLine(
      capture.Stop(), 6,
      nelu_test::CaptureLine("[CaptureImage]", kSignature, "outbuffer is null")));
}

std::atomic<int> g_faulty_stripe{-1};
bool FailOneStripe(int, int index) { return index == g_faulty_stripe.load(); }

TEST_F(StripeEncoderTest, AFailingStripeFailsTheImageAndLeavesNothing) {
  std::vector<uint8_t> nv21 = RandomNV21(256, 512, 9);
  nelu::jpeg::SetStripeRowsForTesting(1);  // 32 stripes
  nelu::jpeg::SetStripeFaultForTesting(FailOneStripe);
  // One call first: a sanitizer's runtime may start a thread of its own at
  // the first thread start.
  g_faulty_stripe = -1;
  ASSERT_FALSE(Threaded(&nv21, 256, 512, 95, 6).empty());
  const int threads_before = ThreadCount();
  for (int faulty : {0, 5, 31}) {
    g_faulty_stripe = faulty;
    unsigned char* const sentinel = reinterpret_cast<unsigned char*>(&faulty);
    unsigned char* out = sentinel;
    unsigned long size = 0;
    android_host::ScopedLogCapture capture;
    EXPECT_EQ(
        NV21toOneJPEGThreaded(&out, &size, reinterpret_cast<char*>(nv21.data()), 256, 512, 95, 6),
        -1)
        << "stripe " << faulty;
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(size, 0u);
    const auto records = capture.Stop();
    EXPECT_EQ(
        nelu_test::CountLines(records, nelu_test::CaptureLine("[CaptureImage]", kSignature,
                                                              "Insufficient memory (case 0)")),
        1);
    EXPECT_EQ(nelu_test::CountLines(records,
                                    nelu_test::CaptureLine("[CaptureImage]", kSignature, "Exit")),
              0);
    EXPECT_LE(ThreadCountSettledAt(threads_before), threads_before) << "every worker has ended";
  }
}

std::atomic<int> g_starts_allowed{0};
int StartSome(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*), void* arg) {
  if (g_starts_allowed.fetch_sub(1) <= 0) return EAGAIN;
  return pthread_create(thread, attr, body, arg);
}

TEST_F(StripeEncoderTest, WorkersThatCannotStartLeaveFewerWorkersOrTheSinglePass) {
  std::vector<uint8_t> nv21 = RandomNV21(320, 480, 11);
  nelu::jpeg::SetThreadStarterForTesting(StartSome);
  const StripePlan plan = PlanStripes(320, 480, 8);
  ASSERT_GT(plan.stripe_count, 1);
  const std::string striped = Reference(nv21, 320, 480, 95, plan.restart_interval);

  // Two of seven workers: the same striped bytes on three threads.
  g_starts_allowed = 2;
  {
    android_host::ScopedLogCapture capture;
    EXPECT_TRUE(Threaded(&nv21, 320, 480, 95, 8) == striped);
    EXPECT_TRUE(nelu_test::HasLine(capture.Stop(), 5,
                                   nelu_test::CaptureLine("[CaptureImage]", kSignature,
                                                          "started 2 of 7 stripe worker threads")));
  }
  // None: the single pass on the calling thread, without restart markers.
  g_starts_allowed = 0;
  EXPECT_TRUE(Threaded(&nv21, 320, 480, 95, 8) == Single(&nv21, 320, 480, 95));
}

// Calls on several threads at once, each with a pool of its own (the
// pipeline tests queue two images on one pool).
TEST_F(StripeEncoderTest, CallsOnSeveralThreadsAtOnce) {
  std::vector<uint8_t> nv21 = RandomNV21(200, 400, 13);
  nelu::jpeg::SetStripeRowsForTesting(1);
  std::vector<std::string> results(4);
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&, i] { results[i] = Threaded(&nv21, 200, 400, 95, 3); });
  }
  for (auto& t : callers) t.join();
  const std::string expected =
      Reference(nv21, 200, 400, 95, PlanStripes(200, 400, 3, 1).restart_interval);
  for (const auto& r : results) EXPECT_TRUE(r == expected);
}

}  // namespace
