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

// The same for the calling thread alone: while a thread capture is active
// on a thread, the lines logged on that thread are recorded for it (and for
// the process-wide capture, when one is active too). Captures of different
// threads are apart; on one thread they nest as above.
void StartThreadLogCapture();
std::vector<LogRecord> StopThreadLogCapture();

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

// RAII capture of the calling thread's lines.
class ScopedThreadLogCapture {
 public:
  ScopedThreadLogCapture() { StartThreadLogCapture(); }
  ~ScopedThreadLogCapture() {
    if (!stopped_) StopThreadLogCapture();
  }
  ScopedThreadLogCapture(const ScopedThreadLogCapture&) = delete;
  ScopedThreadLogCapture& operator=(const ScopedThreadLogCapture&) = delete;
  std::vector<LogRecord> Stop() {
    stopped_ = true;
    return StopThreadLogCapture();
  }

 private:
  bool stopped_ = false;
};

}  // namespace android_host

#endif  // ANDROID_LOG_CAPTURE_INTERNAL_H_STANDIN_
