// Log line output of the XMP library.
#include "xmpmeta/external/miniglog/glog/logging.h"

#include <android/log.h>

#include <cstdlib>

namespace xmpmeta {

int AndroidPriorityForSeverity(int severity) {
  static const int kPriorities[6] = {ANDROID_LOG_FATAL, ANDROID_LOG_ERROR, ANDROID_LOG_WARN,
                                     ANDROID_LOG_INFO,  ANDROID_LOG_DEBUG, ANDROID_LOG_VERBOSE};
  if (severity < kLogFATAL) severity = kLogFATAL;
  if (severity > 2) severity = 2;
  return kPriorities[severity + 3];
}

// Neither end of a log line throws: when memory runs out, the line loses
// its text (or is not written) instead of ending the process or leaving the
// failure that is being logged.
LogLine::LogLine(const char* file, int line, const char* tag, int severity)
    : line_(line), severity_(severity) {
  try {
    full_path_ = file;
    tag_ = tag;
    const size_t slash = full_path_.rfind('/');
    filename_only_ = slash == std::string::npos ? full_path_ : full_path_.substr(slash + 1);
  } catch (...) {
  }
  // Stream insertions report failure in the stream's state, never by throwing.
  stream_ << filename_only_ << ":" << line_ << " ";
}

LogLine::~LogLine() {
  try {
    stream_ << "\n";
    const std::string text = stream_.str();
    __android_log_write(AndroidPriorityForSeverity(severity_), tag_.c_str(), text.c_str());
  } catch (...) {
  }
  if (severity_ == kLogFATAL) {
    __android_log_write(ANDROID_LOG_FATAL, tag_.c_str(), "terminating.\n");
    std::abort();
  }
}

template NELU_EXPORT void LogMessageFatal<std::string>(const char*, int, const std::string&);
template NELU_EXPORT XmpData*& CheckNotNullCommon<XmpData*>(const char*, int, const char*,
                                                            XmpData*&);

}  // namespace xmpmeta
