// vrphoto exif FILE [--make M] [--model M]: adds an EXIF segment to a JPEG
// in place, the way the recorder does after a capture.
//
// The device names go through the system properties the library reads; the
// pixel dimensions come from the JPEG's own header and the capture time from
// the file's modification time. The rewrite runs on the library's worker
// thread, which reports failures only in its log, so the command watches the
// log and turns the first error line into its one-line reason.
#include <android/log.h>
#include <android/log_capture.h>
#include <cutils/properties.h>
#include <nelu/recorder/exif/exif_generator.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "nelu/exif_insert.h"
#include "nelu/jpeg_converters.h"

namespace vrphoto {
namespace {

struct ExifOptions {
  std::string file;
  std::string make;
  std::string model;
};

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

int Fail(const std::string& file, const std::string& reason) {
  std::cerr << "vrphoto exif: " << file << ": " << reason << "\n";
  return 1;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The message of a capture-side log line ("module:signature: message").
std::string MessageOf(const std::string& text) {
  size_t colon = text.find(": ");
  return colon == std::string::npos ? text : text.substr(colon + 2);
}

int RunExif(const ExifOptions& options) {
  const std::string& file = options.file;
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return Fail(file, "no such file");
  if (!S_ISREG(st.st_mode)) return Fail(file, "not a regular file");

  int width = 0;
  int height = 0;
  {
    std::unique_ptr<FILE, FileCloser> in(std::fopen(file.c_str(), "rb"));
    if (!in) return Fail(file, "cannot be read");
    unsigned char soi[2] = {0, 0};
    if (std::fread(soi, 1, 2, in.get()) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) {
      return Fail(file, "not a JPEG (no start-of-image marker)");
    }
    std::rewind(in.get());
    if (ReadJPEGHeader(in.get(), &width, &height) != 0 || width <= 0 || height <= 0) {
      return Fail(file, "not a JPEG (no readable frame header)");
    }
  }
  if (access(file.c_str(), W_OK) != 0) return Fail(file, "not writable");
  if (access(DirectoryOf(file).c_str(), W_OK | X_OK) != 0) {
    return Fail(file, "its directory is not writable");
  }

  if (!options.make.empty() && property_set("ro.product.manufacturer", options.make.c_str()) != 0) {
    return Fail(file, "--make is longer than 91 bytes");
  }
  if (!options.model.empty() && property_set("ro.product.model", options.model.c_str()) != 0) {
    return Fail(file, "--model is longer than 91 bytes");
  }

  android::CameraMetadata metadata;
  const int64_t capture_ns =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  metadata.update(nelu::recorder::exif::kCaptureTimeTag, &capture_ns, 1);

  // A file size limit then fails the write (and is reported) instead of
  // ending the process.
  signal(SIGXFSZ, SIG_IGN);
  // The worker halves the first integer back to the JPEG's width.
  android_host::ScopedLogCapture capture;
  AddExif2JpegThread(android::String8(file.c_str()), metadata, width * 2, height);
  const std::vector<android_host::LogRecord> log = capture.Stop();
  for (const auto& record : log) {
    if (record.priority >= ANDROID_LOG_ERROR) return Fail(file, MessageOf(record.text));
  }
  for (const auto& record : log) {
    if (record.text == "unable to create the thread") return Fail(file, record.text);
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
      "modification time) to a JPEG in place");
  cmd->add_option("FILE", options->file, "JPEG file to rewrite")->required();
  cmd->add_option("--make", options->make,
                  "Manufacturer name (default: ro.product.manufacturer, else Tendaro)");
  cmd->add_option("--model", options->model,
                  "Model name (default: ro.product.model, else Tendaro)");
  cmd->callback([options, exit_code] { *exit_code = RunExif(*options); });
});

}  // namespace
}  // namespace vrphoto
