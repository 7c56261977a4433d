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

// Decoded images larger than this are refused (a JPEG header can claim
// 65535 x 65535 pixels).
constexpr uint64_t kMaxPreviewPixels = 100ull * 1000 * 1000;

// The output name that stands for standard output.
constexpr char kStandardOutput[] = "-";

int Fail(std::ostream& err, const std::string& command, const std::string& file,
         const std::string& reason) {
  return Report(err, command, file, reason);
}

void QuietLibraryLog() { setenv("NELU_LOG_LEVEL", "S", 0); }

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

// Why the extended packet's digest cannot be taken as matching; "" when it
// matches.
std::string DigestProblem(const ExtendedXmpScan& scan) {
  if (scan.digest_matches) return "";
  if (scan.guid.empty()) return "no GUID named";
  if (scan.complete) return "digest does not match (MD5 " + scan.md5_hex + ")";
  if (scan.matching_segments == 0) return "no chunk has that GUID";
  return scan.problem;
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

// Where opening a photo stopped.
enum class OpenStep { kOpened, kFile, kContent };

// "not a JPEG: ..." when the open file `in` does not start with SOI, else "".
std::string NotAJpeg(InputFile* in) {
  char head[2] = {0, 0};
  in->stream().clear();
  in->stream().seekg(0);
  in->stream().read(head, 2);
  const std::streamsize got = in->stream().gcount();
  in->stream().clear();
  in->stream().seekg(0);
  if (got == 2 && head[0] == '\xFF' && head[1] == '\xD8') return "";
  if (got == 0) return "not a JPEG: the file is empty";
  return "not a JPEG: the file does not start with SOI (FF D8), but " +
         xmpmeta::SpacedHex(std::string(head, static_cast<size_t>(got)), 2);
}

// Opens `file` and reads its metadata; *step tells where a failure came.
OpenStep OpenPhoto(const std::string& file, InputFile* in, Photo* photo, std::string* reason) {
  if (!in->Open(file, reason)) return OpenStep::kFile;
  *reason = NotAJpeg(in);
  if (!reason->empty()) return OpenStep::kContent;
  if (!LoadPhoto(in, photo, reason)) {
    std::string unused;
    return in->ReadFailed(&unused) || *reason == kOutOfMemory ? OpenStep::kFile
                                                              : OpenStep::kContent;
  }
  return OpenStep::kOpened;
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
    Fail(err, "inspect", file, reason);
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

int RunExtract(std::ostream& out, std::ostream& err, const std::string& file,
               const std::string& image_out, const std::string& audio_out, bool ignore_digest) {
  std::string reason;
  // "-": standard output.
  const bool image_to_out = image_out == kStandardOutput;
  if (!image_to_out && !CheckOutputPath(image_out, &reason)) {
    return Fail(err, "extract", file, reason);
  }
  if (!audio_out.empty() && !CheckOutputPath(audio_out, &reason)) {
    return Fail(err, "extract", file, reason);
  }
  if (!audio_out.empty() && !image_to_out && SameOutputFile(image_out, audio_out)) {
    return Fail(err, "extract", file,
                "--image " + image_out + " and --audio " + audio_out + " are the same file");
  }
  InputFile in;
  Photo photo;
  if (OpenPhoto(file, &in, &photo, &reason) != OpenStep::kOpened) {
    return Fail(err, "extract", file, reason);
  }
  if (!photo.image.data_read) {
    return Fail(err, "extract", file,
                photo.image.present ? "the embedded image cannot be read" : "no embedded image");
  }
  if (!audio_out.empty() && !photo.audio.data_read) {
    return Fail(err, "extract", file,
                photo.audio.present ? "the embedded audio cannot be read" : "no embedded audio");
  }
  if (photo.image.data.empty()) return Fail(err, "extract", file, "the embedded image is empty");
  if (!audio_out.empty() && photo.audio.data.empty()) {
    return Fail(err, "extract", file, "the embedded audio is empty");
  }
  // Both outputs are complete on disk before either replaces its target,
  // and neither does before the digest is known (the scan runs meanwhile).
  OutputFile image;
  OutputFile audio;
  if (!image_to_out) {
    if (!image.Open(image_out, &reason)) return Fail(err, "extract", file, reason);
    image.Write(photo.image.data.data(), photo.image.data.size());
  }
  if (!audio_out.empty()) {
    if (!audio.Open(audio_out, &reason)) return Fail(err, "extract", file, reason);
    audio.Write(photo.audio.data.data(), photo.audio.data.size());
    if (audio.WriteFailed(&reason)) return Fail(err, "extract", file, reason);
  }
  if (!FinishScan(&photo, &reason)) return Fail(err, "extract", file, reason);
  const bool checked =
      photo.image.data_in_extended || (!audio_out.empty() && photo.audio.data_in_extended);
  if (checked && !ignore_digest && !photo.extended.digest_matches) {
    return Fail(err, "extract", file,
                "extended XMP " + DigestProblem(photo.extended) +
                    ": the embedded data may be damaged (--ignore-digest writes it)");
  }
  if (image_to_out) {
    out.write(photo.image.data.data(), static_cast<std::streamsize>(photo.image.data.size()));
  } else if (image.WriteFailed(&reason) || !image.Commit(&reason)) {
    return Fail(err, "extract", file, reason);
  }
  if (!audio_out.empty() && !audio.Commit(&reason)) return Fail(err, "extract", file, reason);
  return 0;
}

using imageio::RgbImage;

// Decodes a JPEG to RGB into *image. False with *error set on failure.
bool DecodeRgb(const std::string& jpeg, RgbImage* image, std::string* error) {
  imageio::DecodedJpeg decoded;
  if (!imageio::DecodeUntrustedJpeg(jpeg, imageio::JpegDecodeOptions(), kMaxPreviewPixels, &decoded,
                                    error)) {
    return false;
  }
  image->width = static_cast<int>(decoded.width);
  image->height = static_cast<int>(decoded.height);
  image->rgb = std::move(decoded.samples);
  return true;
}

int RunPreview(const std::string& file, const std::string& output) {
  QuietLibraryLog();
  std::string reason;
  if (!CheckOutputPath(output, &reason)) return Fail(std::cerr, "preview", file, reason);
  InputFile in;
  Photo photo;
  if (OpenPhoto(file, &in, &photo, &reason) != OpenStep::kOpened) {
    return Fail(std::cerr, "preview", file, reason);
  }
  if (!photo.image.data_read) {
    return Fail(std::cerr, "preview", file,
                photo.image.present ? "the right-eye image cannot be read" : "no right-eye image");
  }
  // The left eye is the JPEG itself.
  std::string bytes;
  if (!in.ReadAll(kMaxJpegFileSize, &bytes, &reason)) {
    return Fail(std::cerr, "preview", file, reason);
  }
  // What check says of the eyes: eyes of two sizes make no anaglyph, and
  // its warnings are passed on.
  Findings findings;
  try {
    CheckPhotoBytes(&in, bytes, &findings);
  } catch (const std::bad_alloc&) {
    return Fail(std::cerr, "preview", file, kOutOfMemory);
  }
  if (!findings.eyes_differ().empty()) {
    return Fail(std::cerr, "preview", file, findings.eyes_differ());
  }
  RgbImage left;
  RgbImage right;
  std::string error;
  if (!DecodeRgb(bytes, &left, &error)) {
    return Fail(std::cerr, "preview", file, "left eye cannot be decoded: " + error);
  }
  if (!DecodeRgb(photo.image.data, &right, &error)) {
    return Fail(std::cerr, "preview", file, "right eye cannot be decoded: " + error);
  }
  const RgbImage anaglyph = MakeAnaglyph(left, right, AnaglyphKind::kRedCyan);
  std::string jpeg;
  if (!imageio::EncodeRgbJpeg(anaglyph.rgb.data(), static_cast<uint32_t>(anaglyph.width),
                              static_cast<uint32_t>(anaglyph.height), 90, &jpeg, &error)) {
    return Fail(std::cerr, "preview", file, "preview cannot be encoded: " + error);
  }
  if (!WriteOutputFile(output, jpeg, &error)) return Fail(std::cerr, "preview", file, error);
  for (const Finding& f : findings.list()) {
    if (f.severity != Severity::kWarning) continue;
    Report("preview", file, "warning: " + f.what + " (" + f.where + ")");
  }
  return 0;
}

// Prints one file's result as it comes: its output, then its error lines.
void PrintResult(const FileResult& result) {
  std::cout << result.out;
  std::cout.flush();
  std::cerr << result.err;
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

// The output path `pattern` gives for `file`: "%d" its directory ("." when
// it names none), "%f" its name without the extension, "%e" the extension
// (without the dot), "%%" a '%'. False with *error for another code.
bool ExpandPattern(const std::string& pattern, const std::string& file, std::string* path,
                   std::string* error) {
  const size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : file.substr(0, slash);
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  const size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot > 0;
  const std::string base = has_extension ? name.substr(0, dot) : name;
  const std::string extension = has_extension ? name.substr(dot + 1) : "";
  path->clear();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      path->push_back(pattern[i]);
      continue;
    }
    const char code = i + 1 < pattern.size() ? pattern[++i] : '\0';
    switch (code) {
      case 'd':
        *path += dir;
        break;
      case 'f':
        *path += base;
        break;
      case 'e':
        *path += extension;
        break;
      case '%':
        path->push_back('%');
        break;
      default:
        *error = code == '\0' ? "a '%' ends the pattern" : std::string("unknown code %") + code;
        return false;
    }
  }
  return true;
}

// Whether `pattern` gives one path for every file.
bool NamesOneFile(const std::string& pattern) {
  for (size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] == '%' && pattern[i + 1] != '%') return false;
    if (pattern[i] == '%') ++i;
  }
  return true;
}

constexpr int kUsageError = 2;

int RunExtractAll(const FileArguments& arguments, const std::string& image_pattern,
                  const std::string& audio_pattern, bool ignore_digest) {
  QuietLibraryLog();
  bool many = false;
  const std::vector<FileEntry> entries = ExpandFileArguments(arguments, &many);
  // Patterns that cannot serve these files are usage errors, found before
  // any file is read.
  for (const auto& option :
       {std::make_pair("--image", &image_pattern), std::make_pair("--audio", &audio_pattern)}) {
    const std::string& pattern = *option.second;
    if (pattern.empty()) continue;
    std::string error, unused;
    if (!ExpandPattern(pattern, "x", &unused, &error)) {
      Report("extract", std::string(option.first) + " " + pattern,
             error + " (%d directory, %f name, %e extension, %% a '%'; see --help)");
      return kUsageError;
    }
    if (pattern == kStandardOutput && (many || entries.size() != 1)) {
      Report("extract",
             std::string(option.first) + " - (standard output) takes one file (see --help)");
      return kUsageError;
    }
    if (many && NamesOneFile(pattern)) {
      Report("extract", std::string(option.first) + " " + pattern +
                            " names one file for many photos: use %f in it, as in "
                            "'%d/%f_right.jpg' (see --help)");
      return kUsageError;
    }
  }
  if (audio_pattern == kStandardOutput) {
    Report("extract", "--audio - : the audio clip goes to a file (see --help)");
    return kUsageError;
  }
  // Each output path once, and none of them an input: two photos would
  // write one file, or a photo would be replaced while it is read.
  std::vector<std::string> image_outs(entries.size()), audio_outs(entries.size());
  std::vector<std::string> clash(entries.size());
  std::set<std::pair<dev_t, ino_t>> inputs;
  for (const FileEntry& entry : entries) {
    struct stat st;
    if (many && stat(entry.path.c_str(), &st) == 0) inputs.insert({st.st_dev, st.st_ino});
  }
  std::map<std::string, std::string> written_by;
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string unused;
    ExpandPattern(image_pattern, entries[i].path, &image_outs[i], &unused);
    if (!audio_pattern.empty())
      ExpandPattern(audio_pattern, entries[i].path, &audio_outs[i], &unused);
    if (!many) continue;
    for (const std::string* out : {&image_outs[i], &audio_outs[i]}) {
      if (out->empty() || !clash[i].empty()) continue;
      struct stat st;
      const auto earlier = written_by.emplace(*out, entries[i].path);
      if (!earlier.second) {
        clash[i] = *out + " is the output of " + earlier.first->second + " too";
      } else if (stat(out->c_str(), &st) == 0 && inputs.count({st.st_dev, st.st_ino}) > 0) {
        clash[i] = *out + " is one of the photos given";
      }
    }
  }
  int status = 0;
  RunInOrder(
      entries.size(), arguments.jobs,
      [&](size_t i) {
        const FileEntry& entry = entries[i];
        FileResult result;
        const std::string& reason = !entry.error.empty() ? entry.error : clash[i];
        if (!reason.empty()) {
          result.err = ReportLine("extract", entry.path, reason);
          result.status = FileStatus::kErrors;
          return result;
        }
        std::ostringstream out, err;
        if (RunExtract(out, err, entry.path, image_outs[i], audio_outs[i], ignore_digest) != 0) {
          result.status = FileStatus::kErrors;
        }
        result.out = out.str();
        result.err = err.str();
        return result;
      },
      [&](size_t, FileResult& result) {
        if (result.status != FileStatus::kOk) status = 1;
        PrintResult(result);
      });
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

const CommandRegistrar kExtractCommand(31, [](CLI::App& app, int* exit_code) {
  CLI::App* cmd = app.add_subcommand("extract", "Write the embedded right-eye image (and audio)");
  auto arguments = std::make_shared<FileArguments>();
  auto image = std::make_shared<std::string>();
  auto audio = std::make_shared<std::string>();
  AddFileArguments(cmd, arguments.get(), "VR photos (JPEG)");
  cmd->add_option("--image", *image,
                  "Output file of the right-eye image: a pattern for several photos (%d the "
                  "photo's directory, %f its name without the extension, %e the extension, %% "
                  "a '%'), or - for standard output (one photo)")
      ->required();
  auto ignore_digest = std::make_shared<bool>(false);
  cmd->add_option("--audio", *audio, "Output file of the audio clip (a pattern as --image)");
  cmd->add_flag("--ignore-digest", *ignore_digest,
                "Write the data even when the extended XMP's MD5 is not its GUID");
  cmd->callback([arguments, image, audio, ignore_digest, exit_code] {
    *exit_code = RunExtractAll(*arguments, *image, *audio, *ignore_digest);
  });
});

const CommandRegistrar kPreviewCommand(32, [](CLI::App& app, int* exit_code) {
  CLI::App* cmd = app.add_subcommand("preview", "Write a red-cyan anaglyph of the two eyes");
  auto file = std::make_shared<std::string>();
  auto output = std::make_shared<std::string>();
  cmd->add_option("FILE", *file, "VR photo (JPEG)")->required();
  cmd->add_option("-o,--output", *output, "Output JPEG")->required();
  cmd->callback([file, output, exit_code] { *exit_code = RunPreview(*file, *output); });
});

}  // namespace
}  // namespace vrphoto
