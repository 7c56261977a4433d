// Host liblog: one stderr line per call above the NELU_LOG_LEVEL minimum,
// plus an in-memory capture for tests.
#include "android/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "android/log_capture_internal.h"

#define LOG_EXPORT __attribute__((visibility("default")))

namespace {

std::mutex g_mutex;
int g_capture_depth = 0;
std::vector<android_host::LogRecord> g_records;

int MinPriority() {
  static const int min = [] {
    const char* env = std::getenv("NELU_LOG_LEVEL");
    if (env == nullptr || *env == '\0') return static_cast<int>(ANDROID_LOG_WARN);
    switch (*env) {
      case 'V':
      case 'v':
        return 2;
      case 'D':
      case 'd':
        return 3;
      case 'I':
      case 'i':
        return 4;
      case 'W':
      case 'w':
        return 5;
      case 'E':
      case 'e':
        return 6;
      case 'F':
      case 'f':
        return 7;
      case 'S':
      case 's':
        return 8;
      default:
        break;
    }
    int v = std::atoi(env);
    return v > 0 ? v : static_cast<int>(ANDROID_LOG_WARN);
  }();
  return min;
}

char PriorityLetter(int prio) {
  static const char kLetters[] = "??VDIWEFS";
  return (prio >= 0 && prio <= 8) ? kLetters[prio] : '?';
}

int WriteLine(int prio, const char* tag, const char* text) {
  if (text == nullptr) text = "";
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_capture_depth > 0) {
      g_records.push_back({prio, tag ? tag : "", text});
    }
  }
  if (prio < MinPriority()) return 0;
  size_t len = std::strlen(text);
  while (len > 0 && text[len - 1] == '\n') --len;
  // One write per line keeps lines from concurrent threads apart.
  std::string line;
  line.reserve(len + 32);
  line += PriorityLetter(prio);
  line += '/';
  line += tag ? tag : "";
  line += ": ";
  line.append(text, len);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  return static_cast<int>(len);
}

}  // namespace

// No exception leaves the C interface: a line that cannot be stored or
// built for want of memory is not written (-1), as with liblog.
extern "C" LOG_EXPORT int __android_log_write(int prio, const char* tag, const char* text) {
  try {
    return WriteLine(prio, tag, text);
  } catch (...) {
    return -1;
  }
}

extern "C" LOG_EXPORT int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  char stack_buf[1024];
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(stack_buf, sizeof(stack_buf), fmt, ap);
  va_end(ap);
  int result;
  if (n < 0) {
    result = -1;
  } else if (static_cast<size_t>(n) < sizeof(stack_buf)) {
    result = __android_log_write(prio, tag, stack_buf);
  } else {
    try {
      std::string big(static_cast<size_t>(n) + 1, '\0');
      std::vsnprintf(&big[0], big.size(), fmt, ap2);
      result = __android_log_write(prio, tag, big.c_str());
    } catch (...) {
      result = -1;
    }
  }
  va_end(ap2);
  return result;
}

namespace android_host {

LOG_EXPORT void StartLogCapture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_capture_depth++ == 0) g_records.clear();
}

LOG_EXPORT std::vector<LogRecord> StopLogCapture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<LogRecord> out = g_records;
  if (g_capture_depth > 0 && --g_capture_depth == 0) g_records.clear();
  return out;
}

LOG_EXPORT std::vector<LogRecord> PeekLogCapture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_records;
}

}  // namespace android_host
