// vrphoto exif FILE [--make M] [--model M] [--replace]: gives a JPEG one
// EXIF segment, rewriting the file, the way the recorder does after a
// capture.
//
// The device names go through the system properties the library reads; the
// pixel dimensions come from the JPEG's own header and the capture time from
// the file's modification time. A file that already has an EXIF APP1
// segment (before its first scan) is refused with one line and left as it
// is, so the camera's Make, Model and capture time stay; with --replace its
// EXIF segments are replaced by the new one, so running the command twice
// leaves one segment. The rewrite is the library's locked, crash-safe
// rewrite: the file is the old one or the new one whenever the command is
// killed, keeps its owner, mode, links and attributes, needs write
// permission on the file (not its directory), concurrent runs on one file
// serialize (a run waits at most 5 s for the lock), and a file changed by
// another writer meanwhile is left alone.
#include <android/log.h>
#include <android/log_capture_internal.h>
#include <cutils/properties.h>
#include <nelu/recorder/exif/exif_generator.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture/locked_rewrite_internal.h"
#include "commands.h"
#include "nelu/exif_insert.h"
#include "nelu/jpeg_converters.h"
#include "photo_rewrite.h"
#include "report.h"

namespace vrphoto {
namespace {

struct ExifOptions {
  std::string file;
  std::string make;
  std::string model;
  bool replace = false;  // --replace: replace the EXIF the file has
};

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

int Fail(const std::string& file, const std::string& reason) {
  return Report("exif", file, reason);
}

// The message of a capture-side log line ("module:signature: message").
std::string MessageOf(const std::string& text) {
  size_t colon = text.find(": ");
  return colon == std::string::npos ? text : text.substr(colon + 2);
}

int RunExif(const ExifOptions& options) {
  // The library's error lines are turned into the one line of the reason
  // (a capture records them but still prints them at the default level).
  setenv("NELU_LOG_LEVEL", "S", 0);
  const std::string& file = options.file;
  // For the message only; the rewrite checks again on what it opens.
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return Fail(file, "no such file");
  if (!S_ISREG(st.st_mode)) return Fail(file, "not a regular file");

  if (!options.make.empty() && property_set("ro.product.manufacturer", options.make.c_str()) != 0) {
    return Fail(file, "--make is longer than 91 bytes");
  }
  if (!options.model.empty() && property_set("ro.product.model", options.model.c_str()) != 0) {
    return Fail(file, "--model is longer than 91 bytes");
  }

  // A file size limit then fails the write (and is reported) instead of
  // ending the process.
  signal(SIGXFSZ, SIG_IGN);
  bool was_read = false;
  std::string reason;
  int width = 0;
  int height = 0;
  android_host::ScopedLogCapture capture;
  const int result = nelu::RewritePhoto(
      file, "vrphoto exif",
      [&](const std::string& contents, const struct stat& status, std::string* out) {
        was_read = true;
        if (contents.size() < 2 || contents[0] != '\xFF' || contents[1] != '\xD8') {
          reason = "not a JPEG (no start-of-image marker)";
          return false;
        }
        std::unique_ptr<FILE, FileCloser> in(
            fmemopen(const_cast<char*>(contents.data()), contents.size(), "rb"));
        if (!in || ReadJPEGHeader(in.get(), &width, &height) != 0 || width <= 0 || height <= 0) {
          reason = "not a JPEG (no readable frame header)";
          return false;
        }
        std::string stripped;
        if (!StripExif(contents, &stripped)) {
          reason = "not a JPEG (damaged marker segments)";
          return false;
        }
        if (!options.replace && stripped.size() != contents.size()) {
          reason = "has EXIF already (left as it is; --replace replaces it)";
          return false;
        }
        android::CameraMetadata metadata;
        const int64_t capture_ns =
            static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
        metadata.update(nelu::recorder::exif::kCaptureTimeTag, &capture_ns, 1);
        std::istringstream source(stripped);
        std::ostringstream result_stream;
        if (AddExifInfoToJpegStream(&source, metadata, width, height, &result_stream) != 0) {
          reason = "the EXIF segment could not be made";
          return false;
        }
        *out = result_stream.str();
        return true;
      });
  const std::vector<android_host::LogRecord> log = capture.Stop();
  if (result != 0) {
    if (!reason.empty()) return Fail(file, reason);
    for (const auto& record : log) {
      if (record.priority < ANDROID_LOG_ERROR) continue;
      const std::string message = MessageOf(record.text);
      if (message == "Open error") return Fail(file, was_read ? "not writable" : "cannot be read");
      if (message.rfind("Lock timeout", 0) == 0) {
        return Fail(file, "locked by another process (waited " +
                              std::to_string(nelu::kPhotoLockWaitMs / 1000) + " s)");
      }
      return Fail(file, message);
    }
    return Fail(file, "rewrite failed");
  }

  char make[PROPERTY_VALUE_MAX];
  char model[PROPERTY_VALUE_MAX];
  property_get("ro.product.manufacturer", make, "Tendaro");
  property_get("ro.product.model", model, "Tendaro");
  std::cout << file << ": EXIF added (Make " << make << ", Model " << model << ", " << width << "x"
            << height << ")\n";
  return 0;
}

const CommandRegistrar kExifCommand(40, [](CLI::App& app, int* exit_code) {
  auto options = std::make_shared<ExifOptions>();
  CLI::App* cmd = app.add_subcommand(
      "exif",
      "Add an EXIF segment (Make, Model, pixel size, capture time from the file's "
      "modification time) to a JPEG file");
  cmd->add_option("FILE", options->file, "JPEG file to rewrite")->required();
  cmd->add_option("--make", options->make,
                  "Manufacturer name (default: ro.product.manufacturer, else Tendaro)");
  cmd->add_option("--model", options->model,
                  "Model name (default: ro.product.model, else Tendaro)");
  cmd->add_flag("--replace", options->replace,
                "Replace the EXIF the file has (by default such a file is left alone)");
  cmd->callback([options, exit_code] { *exit_code = RunExif(*options); });
});

}  // namespace
}  // namespace vrphoto
