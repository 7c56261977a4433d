// vrphoto check FILE... [-r] [-j N] [--json]: whether VR photos are whole
// and consistent, as a viewer will need them. One finding per line,
// "severity: what (where)", then a summary line "FILE: OK" or "FILE: 2
// errors, 1 warning". Exit 0 when there is no error (warnings allowed), 1
// when there is one, a file is not a VR photo or cannot be read (one line
// on stderr), 2 for a usage error. --json prints one object: the file, the
// findings (severity, what, where) and the counts. Several files and
// directories (many_files.h) are checked at once, reported in order, and
// followed by one line "500 files: 497 OK, 2 with errors, 1 not a VR
// photo"; their --json is one array of such objects, each with a status.
//
// Severities (check_photo.h): an error means a viewer shows the photo
// wrongly, or data is lost or damaged; a warning means the photo is legal
// but unusual, or holds something a reader ignores; a note is worth knowing
// and not wrong. The list of the checks, with their severities, is kept in
// one place: the README's section on `vrphoto check`.
//
// The file is read whole (up to kMaxJpegFileSize) and each eye decoded with
// a size limit, refusing damaged data; a file that is no JPEG at all gives
// one finding. When memory runs out the check says "out of memory" on
// stderr and exits 1. The library's own log stays quiet unless NELU_LOG_LEVEL
// asks for it.
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "check_photo.h"
#include "commands.h"
#include "input_file.h"
#include "many_files.h"
#include "report.h"

namespace vrphoto {
namespace {

using json = nlohmann::ordered_json;

// One file's check: its findings and summary line (or, with `as_json`, its
// JSON object: in `many` mode with the file's status, and for a file that
// cannot be read too).
FileResult RunCheck(const std::string& file, bool as_json, bool many) {
  InputFile in;
  std::string bytes;
  std::string reason;
  Findings findings;
  try {
    if (in.Open(file, &reason) && in.ReadAll(kMaxJpegFileSize, &bytes, &reason)) {
      if (CheckPhotoBytes(&in, bytes, &findings, &reason)) in.ReadFailed(&reason);
    }
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
  }
  FileResult result;
  if (!reason.empty()) {
    result.err = ReportLine("check", file, reason);
    result.status = FileStatus::kUnreadable;
    if (as_json && many) {
      const json out = {{"file", file},    {"status", FileStatusName(result.status)},
                        {"error", reason}, {"findings", json::array()},
                        {"errors", 0},     {"warnings", 0}};
      result.out = out.dump(2, ' ', false, json::error_handler_t::replace);
    }
    return result;
  }
  const int errors = findings.Count(Severity::kError);
  const int warnings = findings.Count(Severity::kWarning);
  result.status = findings.not_a_vr_photo() ? FileStatus::kNotAVrPhoto
                  : errors > 0              ? FileStatus::kErrors
                  : warnings > 0            ? FileStatus::kWarnings
                                            : FileStatus::kOk;
  std::ostringstream out;
  if (as_json) {
    json list = json::array();
    for (const Finding& f : findings.list()) {
      list.push_back(
          {{"severity", SeverityName(f.severity)}, {"what", f.what}, {"where", f.where}});
    }
    json object = {{"file", file}};
    if (many) object["status"] = FileStatusName(result.status);
    object["findings"] = list;
    object["errors"] = errors;
    object["warnings"] = warnings;
    out << object.dump(2, ' ', false, json::error_handler_t::replace);
    if (!many) out << "\n";
  } else {
    for (const Finding& f : findings.list()) {
      out << SeverityName(f.severity) << ": " << f.what << " (" << f.where << ")\n";
    }
    out << file << ": "
        << (errors + warnings == 0 ? std::string("OK")
                                   : Plural(errors, "error") + ", " + Plural(warnings, "warning"))
        << "\n";
  }
  result.out = out.str();
  return result;
}

// "500 files: 497 OK, 2 with errors, 1 not a VR photo": OK always, the
// other kinds when there are any.
std::string Summary(const std::vector<int>& counts, size_t files) {
  std::string line = Plural(static_cast<int>(files), "file") + ": " +
                     std::to_string(counts[static_cast<int>(FileStatus::kOk)]) + " OK";
  const struct {
    FileStatus status;
    const char* words;
  } kinds[] = {{FileStatus::kWarnings, "with warnings"},
               {FileStatus::kErrors, "with errors"},
               {FileStatus::kNotAVrPhoto, "not a VR photo"},
               {FileStatus::kUnreadable, "unreadable"}};
  for (const auto& kind : kinds) {
    const int n = counts[static_cast<int>(kind.status)];
    if (n > 0) line += ", " + std::to_string(n) + " " + kind.words;
  }
  return line;
}

int RunCheckAll(const FileArguments& arguments, bool as_json) {
  QuietLibraryLog();
  bool many = false;
  const std::vector<FileEntry> entries = ExpandFileArguments(arguments, &many);
  std::vector<int> counts(static_cast<int>(FileStatus::kUnreadable) + 1, 0);
  JsonArrayPrinter array(std::cout);
  RunInOrder(
      entries.size(), arguments.jobs,
      [&](size_t i) {
        const FileEntry& entry = entries[i];
        if (entry.error.empty()) return RunCheck(entry.path, as_json, many);
        FileResult failed;
        failed.err = ReportLine("check", entry.path, entry.error);
        failed.status = FileStatus::kUnreadable;
        if (as_json && many) {
          failed.out = json({{"file", entry.path},
                             {"status", FileStatusName(failed.status)},
                             {"error", entry.error},
                             {"findings", json::array()},
                             {"errors", 0},
                             {"warnings", 0}})
                           .dump(2, ' ', false, json::error_handler_t::replace);
        }
        return failed;
      },
      [&](size_t, FileResult& result) {
        ++counts[static_cast<int>(result.status)];
        if (as_json && many) {
          array.Add(result.out);
        } else {
          std::cout << result.out;
          std::cout.flush();
        }
        std::cerr << result.err;
      });
  if (as_json && many) {
    array.Finish();
  } else if (many) {
    std::cout << Summary(counts, entries.size()) << "\n";
  }
  const bool failed = counts[static_cast<int>(FileStatus::kErrors)] > 0 ||
                      counts[static_cast<int>(FileStatus::kNotAVrPhoto)] > 0 ||
                      counts[static_cast<int>(FileStatus::kUnreadable)] > 0;
  return failed ? 1 : 0;
}

const CommandRegistrar kCheckCommand(33, [](CLI::App& app, int* exit_code) {
  CLI::App* cmd = app.add_subcommand("check", "Check that a VR photo is whole and consistent");
  auto arguments = std::make_shared<FileArguments>();
  auto as_json = std::make_shared<bool>(false);
  AddFileArguments(cmd, arguments.get(), "VR photos (JPEG)");
  cmd->add_flag("--json", *as_json,
                "Print one JSON object; for several files, one array of objects with a status");
  cmd->callback(
      [arguments, as_json, exit_code] { *exit_code = RunCheckAll(*arguments, *as_json); });
});

}  // namespace

}  // namespace vrphoto
