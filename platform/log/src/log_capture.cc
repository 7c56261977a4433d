// The log capture hook (android/log_capture_internal.h) over Android's own liblog,
// for builds with NELU_ANDROID_PLATFORM_HEADERS: a logger installed with
// __android_log_set_logger when this library loads receives every line that
// liblog formats, records it while a capture is active, and writes it to
// standard error when its priority is at or above NELU_LOG_LEVEL (as the
// stand-in does). liblog's own minimum priority is set to verbose, so that
// nothing is dropped before the logger sees it. liblog gives a null tag its
// default tag (the program's name), where the stand-in records "".
#include <android/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "android/log_capture_internal.h"

#define LOG_CAPTURE_EXPORT __attribute__((visibility("default")))

namespace {

std::mutex g_mutex;
int g_capture_depth = 0;
std::vector<android_host::LogRecord> g_records;

int MinPriority() {
  static const int min = [] {
    const char* env = std::getenv("NELU_LOG_LEVEL");
    if (env == nullptr || *env == '\0') return static_cast<int>(ANDROID_LOG_WARN);
    static const char kLetters[] = "VDIWEFS";
    const char letter = static_cast<char>(*env & ~0x20);  // upper case
    const char* at = letter != '\0' ? std::strchr(kLetters, letter) : nullptr;
    if (at != nullptr) {
      return static_cast<int>(at - kLetters) + ANDROID_LOG_VERBOSE;
    }
    const int v = std::atoi(env);
    return v > 0 ? v : static_cast<int>(ANDROID_LOG_WARN);
  }();
  return min;
}

void Logger(const struct __android_logger_data* data, const char* message) {
  const char* tag = data->tag != nullptr ? data->tag : "";
  if (message == nullptr) message = "";
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_capture_depth > 0) g_records.push_back({data->priority, tag, message});
  }
  if (data->priority < MinPriority()) return;
  static const char kLetters[] = "??VDIWEFS";
  const char letter = data->priority >= 0 && data->priority <= 8 ? kLetters[data->priority] : '?';
  size_t length = std::strlen(message);
  while (length > 0 && message[length - 1] == '\n') --length;
  std::string line = std::string(1, letter) + "/" + tag + ": ";
  line.append(message, length);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

__attribute__((constructor)) void InstallLogger() {
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_default_tag("");
  __android_log_set_logger(Logger);
}

}  // namespace

namespace android_host {

LOG_CAPTURE_EXPORT void StartLogCapture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_capture_depth++ == 0) g_records.clear();
}

LOG_CAPTURE_EXPORT std::vector<LogRecord> StopLogCapture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<LogRecord> out = g_records;
  if (g_capture_depth > 0 && --g_capture_depth == 0) g_records.clear();
  return out;
}

LOG_CAPTURE_EXPORT std::vector<LogRecord> PeekLogCapture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_records;
}

}  // namespace android_host
