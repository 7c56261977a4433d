// Helpers for asserting on captured log lines.
#ifndef NELU_TESTS_SUPPORT_LOG_MATCHERS_H_
#define NELU_TESTS_SUPPORT_LOG_MATCHERS_H_

#include <android/log_capture_internal.h>

#include <string>
#include <vector>

namespace nelu_test {

// The texts of the records, in order.
std::vector<std::string> Texts(const std::vector<android_host::LogRecord>& records);

// True when some record has exactly this priority and text.
bool HasLine(const std::vector<android_host::LogRecord>& records, int priority,
             const std::string& text);

// Number of records whose text equals `text` (any priority).
int CountLines(const std::vector<android_host::LogRecord>& records, const std::string& text);

// Capture-side line: module + ":" + signature + ": " + message.
std::string CaptureLine(const std::string& module, const std::string& signature,
                        const std::string& message);

}  // namespace nelu_test

#endif  // NELU_TESTS_SUPPORT_LOG_MATCHERS_H_
