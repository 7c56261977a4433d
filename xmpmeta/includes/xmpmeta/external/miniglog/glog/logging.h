// Log and check facility of the XMP library.
//
// One log statement is one LogLine: it collects "<base name>:<line> " and the
// streamed message, and on destruction writes the text plus "\n" through
// __android_log_write with tag "native" at the Android priority of its
// severity (fatal 7, error 6, warning 5, info 4, verbose 3 and 2). A fatal
// line is followed by "terminating.\n" (priority 7) and abort().
//
//   XMP_LOG(ERROR) << "Could not serialize namespaces";
//   XMP_CHECK(node_ != nullptr) << "Node cannot be null";
//     -> "Check failed: node_ != nullptr Node cannot be null"
//   XMP_CHECK_NOTNULL(xmp_data);  // "'xmp_data' Must be non NULL"
//
// Checks guard callers' contracts only; file content must never reach one.
// Thread-safe: each LogLine belongs to the statement that made it.
#ifndef XMPMETA_EXTERNAL_MINIGLOG_GLOG_LOGGING_H_
#define XMPMETA_EXTERNAL_MINIGLOG_GLOG_LOGGING_H_

#include <sstream>
#include <string>

#include "nelu/export.h"

namespace xmpmeta {

// Severities: fatal -3, error -2, warning -1, info 0, verbose 1 and up.
constexpr int kLogFATAL = -3;
constexpr int kLogERROR = -2;
constexpr int kLogWARNING = -1;
constexpr int kLogINFO = 0;

// Android priority of a severity: {7, 6, 5, 4, 3, 2}[clamp(severity, -3, 2) + 3].
NELU_EXPORT int AndroidPriorityForSeverity(int severity);

// One log statement. Not copyable; writes itself out when destroyed. Never
// throws: out of memory, the line loses its text or is not written.
class NELU_EXPORT LogLine {
 public:
  LogLine(const char* file, int line, const char* tag, int severity);
  ~LogLine();
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;

  std::ostream& stream() { return stream_; }

 private:
  std::string full_path_;
  std::string filename_only_;
  int line_;
  std::string tag_;
  std::stringstream stream_;
  int severity_;
};

// Turns a stream expression into void so that it fits the ?: of XMP_CHECK.
class LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

// Writes one fatal line whose text is `message` and ends the process.
template <typename T>
void LogMessageFatal(const char* file, int line, const T& message) {
  LogLine(file, line, "native", kLogFATAL).stream() << message;
}
extern template NELU_EXPORT void LogMessageFatal<std::string>(const char*, int, const std::string&);

// Returns `t`; a null `t` is fatal with the text `names`.
template <typename T>
T& CheckNotNullCommon(const char* file, int line, const char* names, T& t) {
  if (t == nullptr) {
    LogMessageFatal(file, line, std::string(names));
  }
  return t;
}

class XmpData;
extern template NELU_EXPORT XmpData*& CheckNotNullCommon<XmpData*>(const char*, int, const char*,
                                                                   XmpData*&);

}  // namespace xmpmeta

#define XMP_LOG(severity) \
  ::xmpmeta::LogLine(__FILE__, __LINE__, "native", ::xmpmeta::kLog##severity).stream()

#define XMP_CHECK(condition)         \
  (condition) ? static_cast<void>(0) \
              : ::xmpmeta::LogMessageVoidify() & XMP_LOG(FATAL) << "Check failed: " #condition " "

#define XMP_CHECK_NOTNULL(val) \
  ::xmpmeta::CheckNotNullCommon(__FILE__, __LINE__, "'" #val "' Must be non NULL", (val))

#endif  // XMPMETA_EXTERNAL_MINIGLOG_GLOG_LOGGING_H_
