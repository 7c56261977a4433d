// Android log interface (host stand-in).
//
// The same entry points and priority numbers as the platform's liblog. On
// this host each call writes one line to standard error when its priority is
// at or above the minimum set by the environment variable NELU_LOG_LEVEL
// (a number 2..7 or one of V D I W E F; default W, so normal runs are quiet).
#ifndef ANDROID_LOG_H_STANDIN_
#define ANDROID_LOG_H_STANDIN_

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT = 1,
  ANDROID_LOG_VERBOSE = 2,
  ANDROID_LOG_DEBUG = 3,
  ANDROID_LOG_INFO = 4,
  ANDROID_LOG_WARN = 5,
  ANDROID_LOG_ERROR = 6,
  ANDROID_LOG_FATAL = 7,
  ANDROID_LOG_SILENT = 8,
} android_LogPriority;

// Writes `text` under `tag` (either may be null). Returns the number of bytes
// written, or a negative value when nothing was written.
int __android_log_write(int prio, const char* tag, const char* text);

// printf-style form of __android_log_write.
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif  // ANDROID_LOG_H_STANDIN_
