// vrphoto preview FILE -o OUT.jpg: a red-cyan anaglyph of the two eyes, red
// from the left eye (the JPEG itself) and green and blue from the right eye
// (the embedded image); see cmd_inspect.cc's header.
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

// Decoded images larger than this are refused (a JPEG header can claim
// 65535 x 65535 pixels).
constexpr uint64_t kMaxPreviewPixels = 100ull * 1000 * 1000;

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
  if (!CheckOutputPath(output, &reason)) return Report(std::cerr, "preview", file, reason);
  InputFile in;
  Photo photo;
  if (OpenPhoto(file, &in, &photo, &reason) != OpenStep::kOpened) {
    return Report(std::cerr, "preview", file, reason);
  }
  if (!photo.image.data_read) {
    return Report(
        std::cerr, "preview", file,
        photo.image.present ? "the right-eye image cannot be read" : "no right-eye image");
  }
  // The left eye is the JPEG itself.
  std::string bytes;
  if (!in.ReadAll(kMaxJpegFileSize, &bytes, &reason)) {
    return Report(std::cerr, "preview", file, reason);
  }
  // What check says of the eyes: eyes of two sizes make no anaglyph, and
  // its warnings are passed on.
  Findings findings;
  try {
    if (!CheckPhotoBytes(&in, bytes, &findings, &reason)) {
      return Report(std::cerr, "preview", file, reason);
    }
  } catch (const std::bad_alloc&) {
    return Report(std::cerr, "preview", file, kOutOfMemory);
  }
  if (!findings.eyes_differ().empty()) {
    return Report(std::cerr, "preview", file, findings.eyes_differ());
  }
  RgbImage left;
  RgbImage right;
  std::string error;
  if (!DecodeRgb(bytes, &left, &error)) {
    return Report(std::cerr, "preview", file, "left eye cannot be decoded: " + error);
  }
  if (!DecodeRgb(photo.image.data, &right, &error)) {
    return Report(std::cerr, "preview", file, "right eye cannot be decoded: " + error);
  }
  const RgbImage anaglyph = MakeAnaglyph(left, right, AnaglyphKind::kRedCyan);
  std::string jpeg;
  if (!imageio::EncodeRgbJpeg(anaglyph.rgb.data(), static_cast<uint32_t>(anaglyph.width),
                              static_cast<uint32_t>(anaglyph.height), 90, &jpeg, &error)) {
    return Report(std::cerr, "preview", file, "preview cannot be encoded: " + error);
  }
  if (!WriteOutputFile(output, jpeg, &error)) return Report(std::cerr, "preview", file, error);
  for (const Finding& f : findings.list()) {
    if (f.severity != Severity::kWarning) continue;
    Report("preview", file, "warning: " + f.what + " (" + f.where + ")");
  }
  return 0;
}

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
