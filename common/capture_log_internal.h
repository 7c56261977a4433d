// Log lines of the capture side, the converters and the hardware path.
//
// Every line goes through __android_log_print with a null tag and the format
// "%s:%s: " + message, whose two leading arguments are the module tag and the
// full signature of the logging function.
#ifndef NELU_COMMON_CAPTURE_LOG_INTERNAL_H_
#define NELU_COMMON_CAPTURE_LOG_INTERNAL_H_

#include <android/log.h>

#define NELU_LOG_AT(prio, module, signature, fmt, ...) \
  __android_log_print((prio), nullptr, "%s:%s: " fmt, (module), (signature), ##__VA_ARGS__)

// Debug priority (3): entries, exits and progress.
#define NELU_LOGD(module, signature, fmt, ...) \
  NELU_LOG_AT(ANDROID_LOG_DEBUG, module, signature, fmt, ##__VA_ARGS__)
// Error priority (6): failures.
#define NELU_LOGE(module, signature, fmt, ...) \
  NELU_LOG_AT(ANDROID_LOG_ERROR, module, signature, fmt, ##__VA_ARGS__)

namespace nelu {
namespace module {
constexpr const char kCaptureImageExtend[] = "[CaptureImageExtend]";
constexpr const char kCaptureImage[] = "[CaptureImage]";
constexpr const char kEncodeImage[] = "[EncodeImage]";
}  // namespace module
}  // namespace nelu

#endif  // NELU_COMMON_CAPTURE_LOG_INTERNAL_H_
