// The commands that read what a VR photo holds, through the photo loader
// (photo/photo_loader.h): inspect (this file), extract (cmd_extract.cc) and
// preview (cmd_preview.cc).
// vrphoto inspect FILE... [-r] [-j N] [--json]: what a VR photo holds: the GPano values,
// whether GImage and GAudio are there, their MIME types, decoded sizes and
// SHA-256, and the extended XMP segments with their GUID and whether the
// MD5 of the packet they make is that GUID.
// vrphoto extract FILE... [-r] [-j N] --image OUT [--audio OUT]
// [--ignore-digest]: writes the embedded right-eye image (and audio clip);
// for several photos OUT is a pattern (%d directory, %f name without the
// extension, %e extension), and "-" is standard output (one photo). Several
// files and directories are handled as many_files.h says; inspect --json
// prints one array of objects with a status for them.
// vrphoto preview FILE -o OUT.jpg: a red-cyan anaglyph of the two eyes, red
// from the left eye (the JPEG itself) and green and blue from the right eye
// (the embedded image). It refuses eyes of two sizes in check's words and
// passes check's warnings on.
//
// GPano values are shown as the file holds them. The seven required ones
// come from the library's GPano record; when InitialViewHeadingDegrees is
// absent (or not an integer) the record's heading is the one it computed
// from the crop, and is marked so: "135 (computed)" in text,
// "initial_view_heading_computed": true in JSON. The optional ones
// (PoseHeadingDegrees, ProjectionType, UsePanoramaViewer) appear only when
// the file holds them, as found: an integer heading as a number, a flag
// "True" or "False" (any case) as true or false, any other text as the
// text; in JSON an absent one is null (its key stays).
//
// Extended XMP: only segments whose whole GUID field is the GUID that
// xmpNote:HasExtendedXMP names count as its chunks. Their packet's digest is
// "digest matches", "digest does not match (MD5 ...)", or why the chunks do
// not make a packet ("no chunk has that GUID", "gap at offset 100", ...);
// JSON gives "complete", "md5", "digest_matches" and "problem" (null when
// the digest matches). extract refuses data taken from an extended packet
// whose digest does not match (exit 1, nothing written) unless given
// --ignore-digest; data held in the standard packet has no digest to check.
//
// Each command exits 1 with one line on stderr for a file that is not a VR
// photo (or "not a JPEG"), or not a regular file, when memory runs out ("out of memory"), and
// when the extended packet that the standard one names is not read
// ("extended packet refused: REASON": the hardened parse refused it, it is
// not well-formed XML, or xmpNote:HasExtendedXMP is given more than once).
// A GPano, GImage or GAudio property given more than once is shown as such:
// the library refuses such a record. inspect and extract read only the segments
// before the scan, so their time and memory follow the metadata's size, not
// the file's: the extended chunks are scanned and digested on a second
// reader of the file while the library reads and parses the packets
// (BackgroundScan), holding one buffer for chunks in file order. preview decodes the left
// eye and reads the whole file (up to kMaxJpegFileSize), refusing damaged
// image data. Outputs are written whole or not at all (output_file.h). In
// --json output, bytes of FILE that are not UTF-8 appear as U+FFFD. The
// library's own log stays quiet unless NELU_LOG_LEVEL asks for it; its last
// XMP reader message explains a file without readable XMP.
#include <android/log_capture_internal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "anaglyph.h"
#include "check_photo.h"
#include "commands.h"
#include "extended_xmp.h"
#include "gpano_json.h"
#include "imageio/image.h"
#include "imageio/jpeg_pixels.h"
#include "input_file.h"
#include "many_files.h"
#include "output_file.h"
#include "photo_loader.h"
#include "report.h"
#include "sha256.h"
#include "xmpmeta/external/strings/ascii_ctype.h"
#include "xmpmeta/external/strings/numbers.h"
#include "xmpmeta/gaudio.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/jpeg_bytes_internal.h"
#include "xmpmeta/media_record_internal.h"
#include "xmpmeta/rdf_lookup_internal.h"
#include "xmpmeta/record_names_internal.h"
#include "xmpmeta/vr_photo_reader_internal.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"
#include "xmpmeta/xmp_parser_internal.h"

namespace vrphoto {
namespace {

namespace names = xmpmeta::record_names;

// Keys keep the order written (the fields of PanoMetaData in order).
using json = nlohmann::ordered_json;

json GPanoJson(const xmpmeta::GPano* gpano, const GPanoFound& found) {
  if (gpano == nullptr) return nullptr;
  return vrphoto::GPanoJson(gpano->GetPanoMetaData(), found);
}

json MediaJson(const Media& media) {
  if (!media.present) return nullptr;
  json out = {{"mime", media.mime}, {"size", nullptr}, {"sha256", nullptr}};
  if (media.data_read) {
    out["size"] = media.data.size();
    out["sha256"] = Sha256Hex(media.data);
  }
  return out;
}

bool HasExtended(const Photo& photo) {
  return !photo.extended.guid.empty() || photo.extended.segments > 0;
}

json PhotoJson(const std::string& file, const Photo& photo) {
  json extended = nullptr;
  if (HasExtended(photo)) {
    const ExtendedXmpScan& scan = photo.extended;
    const std::string problem = DigestProblem(scan);
    extended = {{"guid", scan.guid.empty() ? json(nullptr) : json(scan.guid)},
                {"segments", scan.segments},
                {"matching_segments", scan.matching_segments},
                {"read", photo.xmp.ExtendedSection() != nullptr},
                {"complete", scan.complete},
                {"md5", scan.complete ? json(scan.md5_hex) : json(nullptr)},
                {"digest_matches", scan.digest_matches},
                {"problem", problem.empty() ? json(nullptr) : json(problem)}};
  }
  return {{"file", file},
          {"gpano", GPanoJson(photo.gpano.get(), photo.found)},
          {"gimage", MediaJson(photo.image)},
          {"gaudio", MediaJson(photo.audio)},
          {"extended_xmp", extended}};
}

void PrintMedia(std::ostream& out, const char* name, const Media& media) {
  out << name << ": ";
  if (!media.present) {
    out << "none\n";
  } else if (!media.repeated.empty()) {
    out << media.mime << ", " << name << ":" << media.repeated
        << " given more than once (not read)\n";
  } else if (!media.data_read) {
    out << media.mime << ", data missing or unreadable\n";
  } else {
    out << media.mime << ", " << media.data.size() << " bytes, sha256 " << Sha256Hex(media.data)
        << "\n";
  }
}

// The GPano values of the JSON form, one per line: absent ones left out,
// a computed heading marked.
void PrintGPano(std::ostream& out, const json& values) {
  for (const auto& item : values.items()) {
    if (item.value().is_null() || item.key() == "initial_view_heading_computed") continue;
    out << "  " << item.key() << ": "
        << (item.value().is_string() ? item.value().get<std::string>() : item.value().dump());
    if (item.key() == "initial_view_heading_degrees" &&
        values.at("initial_view_heading_computed").get<bool>()) {
      out << " (computed)";
    }
    out << "\n";
  }
}

void PrintPhoto(std::ostream& out, const std::string& file, const Photo& photo) {
  out << file << ": VR photo\n";
  if (!photo.gpano_repeated.empty()) {
    out << "GPano: GPano:" << photo.gpano_repeated << " given more than once (not read)\n";
  } else if (photo.gpano == nullptr) {
    out << "GPano: none\n";
  } else {
    out << "GPano:\n";
    PrintGPano(out, GPanoJson(photo.gpano.get(), photo.found));
  }
  PrintMedia(out, "GImage", photo.image);
  PrintMedia(out, "GAudio", photo.audio);
  out << "Extended XMP: ";
  if (!HasExtended(photo)) {
    out << "none\n";
    return;
  }
  const ExtendedXmpScan& scan = photo.extended;
  out << scan.segments << " segment" << (scan.segments == 1 ? "" : "s") << ", "
      << scan.matching_segments << " with GUID " << (scan.guid.empty() ? "(none named)" : scan.guid)
      << ", " << (photo.xmp.ExtendedSection() != nullptr ? "read" : "not readable");
  if (!scan.guid.empty()) {
    const std::string problem = DigestProblem(scan);
    out << ", " << (problem.empty() ? "digest matches" : problem);
  }
  out << "\n";
}

// The status of a file whose photo could not be opened for `reason`.
FileStatus FailedStatus(OpenStep step, const std::string& reason) {
  if (step == OpenStep::kFile) return FileStatus::kUnreadable;
  if (reason.rfind("not a VR photo", 0) == 0 || reason.rfind("not a JPEG", 0) == 0) {
    return FileStatus::kNotAVrPhoto;
  }
  return FileStatus::kErrors;
}

// Whether inspect shows something of the photo as not read: a record given
// more than once or without readable data, or an extended packet whose
// digest is not its GUID.
bool ShowsUnread(const Photo& photo) {
  const auto unread = [](const Media& m) { return m.present && !m.data_read; };
  return !photo.gpano_repeated.empty() || unread(photo.image) || unread(photo.audio) ||
         (!photo.extended.guid.empty() && !DigestProblem(photo.extended).empty());
}

// One file's inspection. In `many` mode the JSON object carries the
// file's status, and a file that fails is an object too.
FileResult RunInspect(const std::string& file, bool as_json, bool many) {
  std::ostringstream out, err;
  InputFile in;
  Photo photo;
  std::string reason;
  OpenStep step = OpenPhoto(file, &in, &photo, &reason);
  if (step == OpenStep::kOpened && !FinishScan(&photo, &reason)) step = OpenStep::kFile;
  FileResult result;
  if (step != OpenStep::kOpened) {
    Report(err, "inspect", file, reason);
    result.status = FailedStatus(step, reason);
    if (as_json && many) {
      const json object = {
          {"file", file}, {"status", FileStatusName(result.status)}, {"error", reason}};
      out << object.dump(2, ' ', false, json::error_handler_t::replace);
    }
  } else {
    result.status = ShowsUnread(photo) ? FileStatus::kWarnings : FileStatus::kOk;
    if (as_json) {
      json object = PhotoJson(file, photo);
      if (many) {
        json with_status = {{"file", file}, {"status", FileStatusName(result.status)}};
        for (auto& item : object.items()) {
          if (item.key() != "file") with_status[item.key()] = item.value();
        }
        object = with_status;
      }
      // A file name need not be UTF-8: its other bytes become U+FFFD.
      out << object.dump(2, ' ', false, json::error_handler_t::replace);
      if (!many) out << "\n";
    } else {
      PrintPhoto(out, file, photo);
    }
  }
  result.out = out.str();
  result.err = err.str();
  return result;
}

int RunInspectAll(const FileArguments& arguments, bool as_json) {
  QuietLibraryLog();
  bool many = false;
  const std::vector<FileEntry> entries = ExpandFileArguments(arguments, &many);
  JsonArrayPrinter array(std::cout);
  int status = 0;
  RunInOrder(
      entries.size(), arguments.jobs,
      [&](size_t i) {
        const FileEntry& entry = entries[i];
        if (!entry.error.empty()) {
          FileResult failed;
          failed.err = ReportLine("inspect", entry.path, entry.error);
          failed.status = FileStatus::kUnreadable;
          if (as_json && many) {
            failed.out = json({{"file", entry.path},
                               {"status", FileStatusName(failed.status)},
                               {"error", entry.error}})
                             .dump(2, ' ', false, json::error_handler_t::replace);
          }
          return failed;
        }
        return RunInspect(entry.path, as_json, many);
      },
      [&](size_t, FileResult& result) {
        if (result.status != FileStatus::kOk && result.status != FileStatus::kWarnings) {
          status = 1;
        }
        if (as_json && many) {
          array.Add(result.out);
          std::cerr << result.err;
        } else {
          PrintResult(result);
        }
      });
  if (as_json && many) array.Finish();
  return status;
}

const CommandRegistrar kInspectCommand(30, [](CLI::App& app, int* exit_code) {
  CLI::App* cmd = app.add_subcommand("inspect", "Show what a VR photo holds");
  auto arguments = std::make_shared<FileArguments>();
  auto as_json = std::make_shared<bool>(false);
  AddFileArguments(cmd, arguments.get(), "VR photos (JPEG)");
  cmd->add_flag("--json", *as_json,
                "Print one JSON object; for several files, one array of objects with a status");
  cmd->callback(
      [arguments, as_json, exit_code] { *exit_code = RunInspectAll(*arguments, *as_json); });
});

}  // namespace
}  // namespace vrphoto
