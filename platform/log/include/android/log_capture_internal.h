// Test hook of the host log stand-in: records every log call (whatever the
// stderr filter) while a capture is active. Thread-safe.
#ifndef ANDROID_LOG_CAPTURE_INTERNAL_H_STANDIN_
#define ANDROID_LOG_CAPTURE_INTERNAL_H_STANDIN_

#include <string>
#include <vector>

namespace android_host {

struct LogRecord {
  int priority;
  std::string tag;   // empty for a null tag
  std::string text;  // the formatted text exactly as logged
};

// Starts recording (discarding anything recorded before). Captures nest:
// only the outermost Start/Stop pair has an effect.
void StartLogCapture();
// Stops recording and returns what was recorded, in call order.
std::vector<LogRecord> StopLogCapture();
// Returns what has been recorded so far without stopping.
std::vector<LogRecord> PeekLogCapture();

// RAII capture for tests.
class ScopedLogCapture {
 public:
  ScopedLogCapture() { StartLogCapture(); }
  ~ScopedLogCapture() {
    if (!stopped_) StopLogCapture();
  }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
  std::vector<LogRecord> Records() const { return PeekLogCapture(); }
  std::vector<LogRecord> Stop() {
    stopped_ = true;
    return StopLogCapture();
  }

 private:
  bool stopped_ = false;
};

}  // namespace android_host

#endif  // ANDROID_LOG_CAPTURE_INTERNAL_H_STANDIN_
