// The log capture hook (android/log_capture_internal.h) over Android's own liblog,
// for builds with NELU_ANDROID_PLATFORM_HEADERS: a logger installed with
// __android_log_set_logger when this library loads receives every line that
// liblog formats, records it while a capture is active, and writes it to
// standard error when its priority is at or above NELU_LOG_LEVEL (as the
// stand-in does). liblog's own minimum priority is set to verbose, so that
// nothing is dropped before the logger sees it. liblog gives a null tag its
// default tag (the program's name), where the stand-in records "".
#include <android/log.h>

#include "log_sink_internal.h"

namespace {

void Logger(const struct __android_logger_data* data, const char* message) {
  android_host::SinkLogLine(data->priority, data->tag, message);
}

__attribute__((constructor)) void InstallLogger() {
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_default_tag("");
  __android_log_set_logger(Logger);
}

}  // namespace
