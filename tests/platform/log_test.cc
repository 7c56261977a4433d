// The host log stand-in records every call while a capture runs.
#include <android/log.h>
#include <android/log_capture_internal.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Lines are written through the Android log calls while a capture object is alive, then taken back
// with Stop() and compared. A process-wide capture collects from all threads, a thread capture
// only from the one that made it. The writing threads are joined before the process-wide records
// are counted, so no line is still on its way.
TEST(HostLog, CapturesPriorityTagAndFormattedText) {
  android_host::ScopedLogCapture capture;
  __android_log_print(ANDROID_LOG_DEBUG, nullptr, "%s:%s: Enter", "[M]", "int f()");
  __android_log_write(ANDROID_LOG_WARN, "native", "jpeg_io.cc:12 hello\n");
  auto records = capture.Stop();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].priority, ANDROID_LOG_DEBUG);
  // A null tag is recorded as an empty string.
  EXPECT_EQ(records[0].tag, "");
  EXPECT_EQ(records[0].text, "[M]:int f(): Enter");
  EXPECT_EQ(records[1].priority, ANDROID_LOG_WARN);
  EXPECT_EQ(records[1].tag, "native");
  EXPECT_EQ(records[1].text, "jpeg_io.cc:12 hello\n");
}

TEST(HostLog, LongMessagesAndConcurrentWritersAreKeptWhole) {
  android_host::ScopedLogCapture capture;
  // Long enough to show truncation by a small formatting buffer.
  std::string big(5000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&big] {
      for (int i = 0; i < 100; ++i) __android_log_print(ANDROID_LOG_INFO, "t", "%s", big.c_str());
    });
  }
  for (auto& t : threads) t.join();
  auto records = capture.Stop();
  ASSERT_EQ(records.size(), 400u);
  for (const auto& r : records) EXPECT_EQ(r.text, big);
}

// A thread's own capture holds its lines alone, however many threads log
// at once, while the process-wide capture still sees them all.
TEST(HostLog, ThreadCapturesHoldTheirThreadsLinesOnly) {
  android_host::ScopedLogCapture all;
  constexpr int kThreads = 4;
  std::vector<std::vector<android_host::LogRecord>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &got] {
      android_host::ScopedThreadLogCapture mine;
      for (int i = 0; i < 50; ++i) __android_log_print(ANDROID_LOG_INFO, "t", "%d", t);
      // Each thread fills its own element of a vector sized beforehand, so no lock is needed.
      got[t] = mine.Stop();
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(got[t].size(), 50u);
    for (const auto& r : got[t]) EXPECT_EQ(r.text, std::to_string(t));
  }
  // All 4 * 50 lines are here too, so the thread captures took none away.
  EXPECT_EQ(all.Stop().size(), 200u);
}

TEST(HostLog, NothingIsRecordedOutsideACapture) {
  __android_log_write(ANDROID_LOG_ERROR, "x", "before");
  android_host::ScopedLogCapture capture;
  // The line written before the capture existed must not appear.
  EXPECT_TRUE(capture.Records().empty());
}

}  // namespace
