// Host liblog: each line goes to the host log sink (log_sink_internal.h):
// one stderr line above the NELU_LOG_LEVEL minimum, and the capture for tests.
#include "android/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "log_sink_internal.h"

#define LOG_EXPORT __attribute__((visibility("default")))

// No exception leaves the C interface: a line that cannot be stored or
// built for want of memory is not written (-1), as with liblog.
extern "C" LOG_EXPORT int __android_log_write(int prio, const char* tag, const char* text) {
  try {
    return android_host::SinkLogLine(prio, tag, text);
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
