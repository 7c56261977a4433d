// vrphoto extract FILE... [-r] [-j N] --image OUT [--audio OUT]
// [--ignore-digest]: writes the embedded right-eye image (and audio clip)
// of each photo, as cmd_inspect.cc's header describes (patterns for
// several photos, "-" for standard output, the digest of the extended
// packet).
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

// The output name that stands for standard output.
constexpr char kStandardOutput[] = "-";

// Works on one photo in an order that lets bad paths, missing data, write errors and a digest
// mismatch return before either target is replaced: paths first, then the photo, the new files,
// the digest and last the commits. Error lines go to err; out gets nothing but raw image bytes,
// and those just when image_out is "-".
int RunExtract(std::ostream& out, std::ostream& err, const std::string& file,
               const std::string& image_out, const std::string& audio_out, bool ignore_digest) {
  std::string reason;
  // "-": standard output.
  const bool image_to_out = image_out == kStandardOutput;
  if (!image_to_out && !CheckOutputPath(image_out, &reason)) {
    return Report(err, "extract", file, reason);
  }
  // No exception for "-" here: RunExtractAll refuses it for the audio before it calls this.
  if (!audio_out.empty() && !CheckOutputPath(audio_out, &reason)) {
    return Report(err, "extract", file, reason);
  }
  // The two commits run one after the other, so with a shared target the audio would take the
  // place of the image just written.
  if (!audio_out.empty() && !image_to_out && SameOutputFile(image_out, audio_out)) {
    return Report(err, "extract", file,
                  "--image " + image_out + " and --audio " + audio_out + " are the same file");
  }
  InputFile in;
  Photo photo;
  if (OpenPhoto(file, &in, &photo, &reason) != OpenStep::kOpened) {
    return Report(err, "extract", file, reason);
  }
  // data_read decides whether to go on; present just picks the wording, so that a photo with a
  // broken image is told apart from one without any.
  if (!photo.image.data_read) {
    return Report(err, "extract", file,
                  photo.image.present ? "the embedded image cannot be read" : "no embedded image");
  }
  if (!audio_out.empty() && !photo.audio.data_read) {
    return Report(err, "extract", file,
                  photo.audio.present ? "the embedded audio cannot be read" : "no embedded audio");
  }
  // Data that was read but has zero bytes passes the tests above, and would otherwise end as an
  // empty output file and a result of 0.
  if (photo.image.data.empty()) return Report(err, "extract", file, "the embedded image is empty");
  if (!audio_out.empty() && photo.audio.data.empty()) {
    return Report(err, "extract", file, "the embedded audio is empty");
  }
  // Both outputs are complete on disk before either replaces its target,
  // and neither does before the digest is known (the scan runs meanwhile).
  OutputFile image;
  OutputFile audio;
  if (!image_to_out) {
    if (!image.Open(image_out, &reason)) return Report(err, "extract", file, reason);
    image.Write(photo.image.data.data(), photo.image.data.size());
  }
  if (!audio_out.empty()) {
    if (!audio.Open(audio_out, &reason)) return Report(err, "extract", file, reason);
    audio.Write(photo.audio.data.data(), photo.audio.data.size());
    // Asked now and not at the audio's own commit, because the image is committed first: a failed
    // audio write must stop the run while the image's target is still the old file. The image's
    // write error can wait until just before its commit.
    if (audio.WriteFailed(&reason)) return Report(err, "extract", file, reason);
  }
  if (!FinishScan(&photo, &reason)) return Report(err, "extract", file, reason);
  // The digest covers the extended packet, so it matters only if something being written came from
  // there. With the image outside that packet and the audio inside it, a mismatch stops the run
  // when --audio is given and is ignored when it is not.
  const bool checked =
      photo.image.data_in_extended || (!audio_out.empty() && photo.audio.data_in_extended);
  if (checked && !ignore_digest && !photo.extended.digest_matches) {
    return Report(err, "extract", file,
                  "extended XMP " + DigestProblem(photo.extended) +
                      ": the embedded data may be damaged (--ignore-digest writes it)");
  }
  // Placed after the digest test, so a refused photo puts no image bytes on standard output. The
  // bytes go to the caller's string stream first and are printed with the photo's result.
  if (image_to_out) {
    out.write(photo.image.data.data(), static_cast<std::streamsize>(photo.image.data.size()));
  } else if (image.WriteFailed(&reason) || !image.Commit(&reason)) {
    return Report(err, "extract", file, reason);
  }
  if (!audio_out.empty() && !audio.Commit(&reason)) return Report(err, "extract", file, reason);
  return 0;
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
  // The last dot splits the name, and a leading dot does not count. "shots/a.b.jpg" gives
  // directory "shots", name "a.b" and extension "jpg"; ".photo" keeps its whole name and has an
  // empty extension.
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
    // Steps over the code character too, so it is not copied as text: "%%d" gives the literal
    // "%d", not a directory. A '%' at the very end yields '\0', which the default case reports.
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
  // Reads pairs as ExpandPattern does, skipping both characters of "%%", so "out%%d.jpg" counts as
  // one fixed name. Any real code makes this false, even "%d/right.jpg", which gives one path for
  // two photos of one directory; the clash check in RunExtractAll catches that.
  for (size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] == '%' && pattern[i + 1] != '%') return false;
    if (pattern[i] == '%') ++i;
  }
  return true;
}

// Exit status for arguments that cannot work, returned before any photo is opened; photos that
// fail give 1.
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
    // Whether a pattern is valid depends on its codes and not on the file, so one trial with a
    // made-up name is enough, and the later expansions can ignore the result.
    if (!ExpandPattern(pattern, "x", &unused, &error)) {
      Report("extract", std::string(option.first) + " " + pattern,
             error + " (%d directory, %f name, %e extension, %% a '%'; see --help)");
      return kUsageError;
    }
    // Tested before NamesOneFile, which is also true for "-" and would give advice about %f
    // instead. An empty list of entries is refused here as well.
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
  // Reached with "-" for a single photo; for several, the loop above has already returned.
  // RunExtract has no path that streams audio.
  if (audio_pattern == kStandardOutput) {
    Report("extract", "--audio - : the audio clip goes to a file (see --help)");
    return kUsageError;
  }
  // Each output path once, and none of them an input: two photos would
  // write one file, or a photo would be replaced while it is read.
  std::vector<std::string> image_outs(entries.size()), audio_outs(entries.size());
  // One reason per entry, empty when there is none. A clash fails that photo alone and the others
  // still run.
  std::vector<std::string> clash(entries.size());
  std::set<std::string> inputs;
  for (const FileEntry& entry : entries) {
    struct stat st;
    // Filled for several photos only; with one, the loop below skips the clash checks too.
    if (many && stat(entry.path.c_str(), &st) == 0) inputs.insert(OutputFileIdentity(entry.path));
  }
  // By the file each output names, so that two names of one file clash too.
  std::map<std::string, std::string> written_by;
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string unused;
    // "-" holds no code, so it comes through unchanged and RunExtract still recognises it.
    ExpandPattern(image_pattern, entries[i].path, &image_outs[i], &unused);
    if (!audio_pattern.empty())
      ExpandPattern(audio_pattern, entries[i].path, &audio_outs[i], &unused);
    if (!many) continue;
    for (const std::string* out : {&image_outs[i], &audio_outs[i]}) {
      // An absent audio path is skipped, and once the image path has clashed its reason is kept
      // and the audio path is not claimed.
      if (out->empty() || !clash[i].empty()) continue;
      const std::string identity = OutputFileIdentity(*out);
      // emplace keeps the first owner. With "%f.jpg", a/x.jpg claims "x.jpg" and b/x.jpg then
      // clashes, while the first is still written. A photo whose image and audio name one file
      // clashes with itself here.
      const auto earlier = written_by.emplace(identity, entries[i].path);
      if (!earlier.second) {
        clash[i] = *out + " is the output of " + earlier.first->second + " too";
      } else if (inputs.count(identity) > 0) {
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
        // An error from expanding the arguments goes before a clash, and either one keeps the
        // photo from being opened.
        const std::string& reason = !entry.error.empty() ? entry.error : clash[i];
        if (!reason.empty()) {
          result.err = ReportLine("extract", entry.path, reason);
          result.status = FileStatus::kErrors;
          return result;
        }
        // Each photo has its own streams, and the job reads the shared vectors without changing
        // them, so jobs do not depend on each other's progress or mix their output.
        std::ostringstream out, err;
        if (RunExtract(out, err, entry.path, image_outs[i], audio_outs[i], ignore_digest) != 0) {
          result.status = FileStatus::kErrors;
        }
        result.out = out.str();
        result.err = err.str();
        return result;
      },
      [&](size_t, FileResult& result) {
        // The shared status is changed here and not in the job. One failed photo makes the exit
        // status 1, whatever the later ones give.
        if (result.status != FileStatus::kOk) status = 1;
        PrintResult(result);
      });
  return status;
}

const CommandRegistrar kExtractCommand(31, [](CLI::App& app, int* exit_code) {
  CLI::App* cmd = app.add_subcommand("extract", "Write the embedded right-eye image (and audio)");
  // The options write into these objects and the callback reads them after this function has
  // returned, so they are shared pointers that the callback captures by value.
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

}  // namespace
}  // namespace vrphoto
