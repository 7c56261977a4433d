/*
 * Searches, counts and formats log lines by exact text comparison, leaving the captured records
 * unchanged.
 */
#include "support/log_matchers.h"

namespace nelu_test {

std::vector<std::string> Texts(const std::vector<android_host::LogRecord>& records) {
  std::vector<std::string> out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(r.text);
  return out;
}

bool HasLine(const std::vector<android_host::LogRecord>& records, int priority,
             const std::string& text) {
  for (const auto& r : records) {
    if (r.priority == priority && r.text == text) return true;
  }
  return false;
}

// Repeated lines count each time, since a match adds 1 and a mismatch 0.
int CountLines(const std::vector<android_host::LogRecord>& records, const std::string& text) {
  int n = 0;
  for (const auto& r : records) n += (r.text == text);
  return n;
}

// Only the second colon is followed by a space: "Cam", "open" and "failed" give "Cam:open:
// failed".
std::string CaptureLine(const std::string& module, const std::string& signature,
                        const std::string& message) {
  return module + ":" + signature + ": " + message;
}

}  // namespace nelu_test
