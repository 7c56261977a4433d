// The host log sink (see log_sink_internal.h) and the capture hook's
// functions.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "android/log_capture_internal.h"
#include "log_sink_internal.h"

// Sends each log line to the process-wide capture, the calling thread's capture and stderr, as far
// as each is active or its level allows. SinkLogLine records first and filters afterwards, so
// captures also get lines that stderr drops. The process-wide depth and records are guarded by
// g_mutex; the thread's own pair is thread_local and needs no lock.
#define LOG_SINK_EXPORT __attribute__((visibility("default")))

namespace {

std::mutex g_mutex;
int g_capture_depth = 0;
std::vector<android_host::LogRecord> g_records;
// The calling thread's own capture.
thread_local int t_capture_depth = 0;
thread_local std::vector<android_host::LogRecord> t_records;

// Android's priorities: 2 verbose ... 7 fatal, 8 silent.
constexpr int kVerbose = 2;
constexpr int kWarn = 5;

int MinPriority() {
  // Computed on the first call and kept, so later changes to the variable have no effect.
  static const int min = [] {
    const char* env = std::getenv("NELU_LOG_LEVEL");
    if (env == nullptr || *env == '\0') return kWarn;
    static const char kLetters[] = "VDIWEFS";
    // Clearing bit 0x20 turns 'w' into 'W'; the digit '4' (0x34) becomes 0x14, matches no letter
    // and falls through to atoi. A leading space becomes 0, which strchr would match at the
    // string's terminator.
    const char letter = static_cast<char>(*env & ~0x20);  // upper case
    const char* at = letter != '\0' ? std::strchr(kLetters, letter) : nullptr;
    if (at != nullptr) return static_cast<int>(at - kLetters) + kVerbose;
    const int v = std::atoi(env);
    return v > 0 ? v : kWarn;
  }();
  return min;
}

char PriorityLetter(int prio) {
  static const char kLetters[] = "??VDIWEFS";
  return (prio >= 0 && prio <= 8) ? kLetters[prio] : '?';
}

}  // namespace

namespace android_host {

int SinkLogLine(int prio, const char* tag, const char* text) {
  if (tag == nullptr) tag = "";
  if (text == nullptr) text = "";
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_capture_depth > 0) g_records.push_back({prio, tag, text});
  }
  if (t_capture_depth > 0) t_records.push_back({prio, tag, text});
  if (prio < MinPriority()) return 0;
  size_t len = std::strlen(text);
  while (len > 0 && text[len - 1] == '\n') --len;
  // One write per line keeps lines from concurrent threads apart.
  std::string line;
  line.reserve(len + 32);
  line += PriorityLetter(prio);
  line += '/';
  line += tag;
  line += ": ";
  line.append(text, len);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  return static_cast<int>(len);
}

LOG_SINK_EXPORT void StartLogCapture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_capture_depth++ == 0) g_records.clear();
}

LOG_SINK_EXPORT std::vector<LogRecord> StopLogCapture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Copied, not moved: an inner Stop must leave the records for the outer one.
  std::vector<LogRecord> out = g_records;
  if (g_capture_depth > 0 && --g_capture_depth == 0) g_records.clear();
  return out;
}

LOG_SINK_EXPORT std::vector<LogRecord> PeekLogCapture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_records;
}

LOG_SINK_EXPORT void StartThreadLogCapture() {
  if (t_capture_depth++ == 0) t_records.clear();
}

LOG_SINK_EXPORT std::vector<LogRecord> StopThreadLogCapture() {
  std::vector<LogRecord> out = t_records;
  // An unmatched Stop keeps the depth at 0, so the next Start still begins a capture.
  if (t_capture_depth > 0 && --t_capture_depth == 0) t_records.clear();
  return out;
}

}  // namespace android_host
