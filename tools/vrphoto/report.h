// The one-line reasons of the vrphoto commands: "vrphoto COMMAND: REASON"
// or "vrphoto COMMAND: FILE: REASON", one line on standard error (or on the
// stream given; ReportLine gives the line, for output that is gathered
// first). Each Report returns 1, the exit status of a failure.
#ifndef VRPHOTO_REPORT_H_
#define VRPHOTO_REPORT_H_

#include <cstdlib>
#include <iostream>
#include <string>

namespace vrphoto {

inline std::string ReportLine(const std::string& command, const std::string& reason) {
  return "vrphoto " + command + ": " + reason + "\n";
}

inline std::string ReportLine(const std::string& command, const std::string& file,
                              const std::string& reason) {
  return ReportLine(command, file + ": " + reason);
}

inline int Report(std::ostream& err, const std::string& command, const std::string& reason) {
  err << ReportLine(command, reason);
  return 1;
}

inline int Report(const std::string& command, const std::string& reason) {
  return Report(std::cerr, command, reason);
}

inline int Report(std::ostream& err, const std::string& command, const std::string& file,
                  const std::string& reason) {
  return Report(err, command, file + ": " + reason);
}

inline int Report(const std::string& command, const std::string& file, const std::string& reason) {
  return Report(std::cerr, command, file, reason);
}

// Keeps the library's own log lines off standard error unless
// NELU_LOG_LEVEL asks for them: the commands say what failed in their own
// one line.
inline void QuietLibraryLog() { setenv("NELU_LOG_LEVEL", "S", 0); }

}  // namespace vrphoto

#endif  // VRPHOTO_REPORT_H_
