// The XMP library's log lines (text frame, tag, priority per severity) and
// its fatal checks (the line, "terminating.\n", abort).
#include "xmpmeta/external/miniglog/glog/logging.h"

#include <android/log.h>
#include <android/log_capture_internal.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace xmpmeta {
namespace {

TEST(LogLine, WritesBaseNameLineMessageAndNewlineWithTagNative) {
  android_host::ScopedLogCapture capture;
  // Counts on the first XMP_LOG being on the very next line and the second right after it; a line
  // put between them breaks the expected numbers.
  const int line = __LINE__ + 1;
  XMP_LOG(WARNING) << "value " << 42 << ' ' << 1.5;
  XMP_LOG(ERROR);
  const auto records = capture.Stop();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].tag, "native");
  EXPECT_EQ(records[0].priority, ANDROID_LOG_WARN);
  EXPECT_EQ(records[0].text, "logging_test.cc:" + std::to_string(line) + " value 42 1.5\n");
  // An empty message still makes a line.
  EXPECT_EQ(records[1].priority, ANDROID_LOG_ERROR);
  // The space after the line number is written even when no message follows.
  EXPECT_EQ(records[1].text, "logging_test.cc:" + std::to_string(line + 1) + " \n");
}

TEST(LogLine, BaseNameIsTheTextAfterTheLastSlashOrTheWholePath) {
  // A path that ends in a slash, like an empty one, leaves no name before the colon.
  const struct {
    const char* path;
    const char* text;
  } kCases[] = {
      {"plain.cc", "plain.cc:7 m\n"},
      {"/a/b/c/jpeg_io.cc", "jpeg_io.cc:7 m\n"},
      {"rel/dir/x.cc", "x.cc:7 m\n"},
      {"trailing/", ":7 m\n"},
      {"", ":7 m\n"},
  };
  for (const auto& c : kCases) {
    android_host::ScopedLogCapture capture;
    // The temporary is destroyed at the end of the statement, which writes the line before Stop()
    // collects it.
    LogLine(c.path, 7, "native", kLogWARNING).stream() << "m";
    const auto records = capture.Stop();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, c.text) << c.path;
  }
}

TEST(LogLine, PriorityFollowsTheSeverityClampedToTheTable) {
  // Severities fall as they get worse, while Android priorities rise: within -3..2 the priority is
  // 4 - severity, so -3 gives 7 (fatal) and 2 gives 2 (verbose). Values outside take the nearest
  // end.
  const struct {
    int severity;
    int priority;
  } kCases[] = {
      {-100, ANDROID_LOG_FATAL}, {-3, ANDROID_LOG_FATAL},  {-2, ANDROID_LOG_ERROR},
      {-1, ANDROID_LOG_WARN},    {0, ANDROID_LOG_INFO},    {1, ANDROID_LOG_DEBUG},
      {2, ANDROID_LOG_VERBOSE},  {3, ANDROID_LOG_VERBOSE}, {1000, ANDROID_LOG_VERBOSE},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(AndroidPriorityForSeverity(c.severity), c.priority) << c.severity;
    // Only kLogFATAL itself aborts; -100 is logged with the fatal priority and the test goes on.
    if (c.severity == kLogFATAL) continue;  // would end the process
    android_host::ScopedLogCapture capture;
    LogLine("f.cc", 1, "tag", c.severity).stream() << "x";
    const auto records = capture.Stop();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].priority, c.priority) << c.severity;
    EXPECT_EQ(records[0].tag, "tag");
  }
}

TEST(LogLine, PassingChecksLogNothingAndReturnThePointer) {
  android_host::ScopedLogCapture capture;
  // Counts how often the macro evaluates its condition; a second evaluation would also change its
  // side effects.
  int evaluations = 0;
  XMP_CHECK(++evaluations == 1) << "not reached";
  int value = 3;
  int* p = &value;
  // Comparing addresses shows that the macro yields the pointer variable itself, not a copy.
  EXPECT_EQ(&XMP_CHECK_NOTNULL(p), &p);
  // The cast only supplies a non-null XmpData pointer; it is compared and never read through.
  XmpData* data = reinterpret_cast<XmpData*>(&value);
  EXPECT_EQ(CheckNotNullCommon(__FILE__, __LINE__, "'data' Must be non NULL", data), data);
  EXPECT_EQ(evaluations, 1);
  EXPECT_TRUE(capture.Stop().empty());
}

// Fatal lines go to standard error too (the host log prints priority 7
// whatever NELU_LOG_LEVEL says), which is what the death tests match.
using LogDeathTest = ::testing::Test;

TEST_F(LogDeathTest, FatalLineIsFollowedByTerminatingAndAbort) {
  // The statement runs in a child process and the pattern is matched against its standard error,
  // so a ScopedLogCapture in this process would see nothing.
  EXPECT_DEATH(XMP_LOG(FATAL) << "boom " << 7,
               "F/native: logging_test\\.cc:[0-9]+ boom 7\nF/native: terminating\\.");
}

TEST_F(LogDeathTest, FailedCheckShowsTheConditionAndTheMessage) {
  const void* node = nullptr;
  // The macro prints the source text of the condition, so renaming `node` means changing the
  // pattern too.
  EXPECT_DEATH(XMP_CHECK(node != nullptr) << "Node cannot be null",
               "logging_test\\.cc:[0-9]+ Check failed: node != nullptr Node cannot be null\n"
               "F/native: terminating\\.");
}

TEST_F(LogDeathTest, NullCheckNamesTheExpression) {
  XmpData* xmp_data = nullptr;
  EXPECT_DEATH(XMP_CHECK_NOTNULL(xmp_data),
               "logging_test\\.cc:[0-9]+ 'xmp_data' Must be non NULL\nF/native: terminating");
  EXPECT_DEATH(LogMessageFatal("dir/file.cc", 12, std::string("message text")),
               "F/native: file\\.cc:12 message text\nF/native: terminating");
}

TEST_F(LogDeathTest, AbortIsTheWayOut) {
  // EXPECT_DEATH accepts any abnormal end; this also requires the signal to be SIGABRT. Nothing is
  // streamed, so an empty fatal line aborts as well.
  EXPECT_EXIT(LogLine("x.cc", 1, "native", kLogFATAL), ::testing::KilledBySignal(SIGABRT),
              "terminating");
}

}  // namespace
}  // namespace xmpmeta
