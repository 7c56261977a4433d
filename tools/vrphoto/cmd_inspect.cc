// vrphoto inspect FILE [--json]: what a VR photo holds (every GPano value,
// whether GImage and GAudio are there, their MIME types, decoded sizes and
// SHA-256, and the extended XMP segments with their GUID).
// vrphoto extract FILE --image OUT [--audio OUT]: writes the embedded
// right-eye image (and audio clip).
// vrphoto preview FILE -o OUT.jpg: a red-cyan anaglyph of the two eyes, red
// from the left eye (the JPEG itself) and green and blue from the right eye
// (the embedded image).
//
// Each command exits 1 with one line on stderr for a file that is not a VR
// photo, or not a regular file. inspect and extract read only the segments
// before the scan, so their time and memory follow the metadata's size, not
// the file's; preview decodes the left eye and reads the whole file (up to
// kMaxJpegFileSize), refusing damaged image data. Outputs are written whole
// or not at all (output_file.h). In --json output, bytes of FILE that are
// not UTF-8 appear as U+FFFD. The library's own log stays quiet unless
// NELU_LOG_LEVEL asks for it; its last XMP reader message explains a file
// without readable XMP.
#include <android/log_capture_internal.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "imageio/image.h"
#include "imageio/jpeg_pixels.h"
#include "input_file.h"
#include "output_file.h"
#include "sha256.h"
#include "xmpmeta/gaudio.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/jpeg_io.h"
#include "xmpmeta/rdf_lookup_internal.h"
#include "xmpmeta/xml/deserializer_impl.h"
#include "xmpmeta/xmp_const.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"

namespace vrphoto {
namespace {

// Keys keep the order written (the fields of PanoMetaData in order).
using json = nlohmann::ordered_json;

// Decoded images larger than this are refused (a JPEG header can claim
// 65535 x 65535 pixels).
constexpr uint64_t kMaxPreviewPixels = 100ull * 1000 * 1000;

int Fail(const std::string& command, const std::string& file, const std::string& reason) {
  std::cerr << "vrphoto " << command << ": " << file << ": " << reason << "\n";
  return 1;
}

void QuietLibraryLog() { setenv("NELU_LOG_LEVEL", "S", 0); }

// One embedded media record as far as it could be read.
struct Media {
  bool present = false;  // prefix:Mime in the standard packet
  std::string mime;
  bool data_read = false;  // Data found and decoded
  std::string data;
};

// Everything inspect reports about one file.
struct Photo {
  xmpmeta::XmpData xmp;
  bool xmp_read = false;       // the reader returned true
  std::string reader_message;  // its last message when it did not
  std::unique_ptr<xmpmeta::GPano> gpano;
  Media image;
  Media audio;
  std::string guid;           // xmpNote:HasExtendedXMP, "" when none
  int extended_segments = 0;  // extended XMP APP1 segments before the scan
  int matching_segments = 0;  // those that carry the GUID
};

// The message of an XMP log line "<file>:<line> <message>\n".
std::string MessageOf(const std::string& text) {
  std::string message = text;
  if (!message.empty() && message.back() == '\n') message.pop_back();
  size_t blank = message.find(' ');
  return blank == std::string::npos ? message : message.substr(blank + 1);
}

std::string ReadStandardString(const xmpmeta::XmpData& xmp, const std::string& prefix,
                               const std::string& name) {
  xmpmeta::PacketDescriptions descriptions(xmp.StandardSection());
  std::string value;
  xmpmeta::xml::DeserializerImpl(descriptions.HolderOf(prefix, name))
      .ParseString(prefix, name, &value);
  return value;
}

// Counts the extended XMP segments before the scan (one segment in memory
// at a time beyond the list the parser returns).
void CountExtendedSegments(std::istream* stream, Photo* photo) {
  xmpmeta::ParseOptions options;
  options.metadata_only = true;
  const std::string signature = std::string(xmpmeta::XmpConst::ExtensionHeader()) + '\0';
  options.required_prefix = signature;
  const std::string prefix = signature + photo->guid;
  stream->clear();
  stream->seekg(0);
  for (const xmpmeta::Section& section : xmpmeta::Parse(options, stream)) {
    if (section.payload.compare(0, signature.size(), signature) != 0) continue;
    ++photo->extended_segments;
    if (!photo->guid.empty() && section.payload.compare(0, prefix.size(), prefix) == 0) {
      ++photo->matching_segments;
    }
  }
}

template <typename Record>
void ReadMedia(const xmpmeta::XmpData& xmp, const char* prefix, Media* media) {
  media->present = Record::IsPresent(xmp);
  if (!media->present) return;
  std::unique_ptr<Record> record = Record::FromXmp(xmp);
  if (record != nullptr) {
    media->mime = record->GetMime();
    media->data = record->GetData();
    media->data_read = true;
  } else {
    media->mime = ReadStandardString(xmp, prefix, "Mime");
  }
}

// Reads the metadata of the open file `in`; false with *reason when it
// cannot be read or is not a VR photo (no readable standard XMP packet, or
// neither GPano nor GImage in it).
bool LoadPhoto(InputFile* in, Photo* photo, std::string* reason) {
  {
    android_host::ScopedLogCapture capture;
    in->stream().seekg(0);
    photo->xmp_read = xmpmeta::ReadXmpHeader(&in->stream(), false, &photo->xmp);
    for (const auto& record : capture.Stop()) {
      if (record.text.rfind("xmp_parser.cc:", 0) == 0) {
        photo->reader_message = MessageOf(record.text);
      }
    }
  }
  if (in->ReadFailed(reason)) return false;
  if (photo->xmp.StandardSection() == nullptr) {
    *reason = "not a VR photo: no readable XMP";
    if (!photo->reader_message.empty()) *reason += " (" + photo->reader_message + ")";
    return false;
  }
  photo->gpano = xmpmeta::GPano::FromXmp(photo->xmp);
  ReadMedia<xmpmeta::GImage>(photo->xmp, "GImage", &photo->image);
  ReadMedia<xmpmeta::GAudio>(photo->xmp, "GAudio", &photo->audio);
  photo->guid = ReadStandardString(photo->xmp, xmpmeta::XmpConst::HasExtensionPrefix(),
                                   xmpmeta::XmpConst::HasExtension());
  CountExtendedSegments(&in->stream(), photo);
  if (in->ReadFailed(reason)) return false;
  if (photo->gpano == nullptr && !photo->image.present) {
    *reason = "not a VR photo: no GPano or GImage metadata";
    return false;
  }
  return true;
}

const char* ProjectionName(xmpmeta::PanoProjectionType type) {
  return type == xmpmeta::kEquirectangular ? "equirectangular" : "unknown";
}

json GPanoJson(const xmpmeta::GPano* gpano) {
  if (gpano == nullptr) return nullptr;
  const xmpmeta::PanoMetaData& p = gpano->GetPanoMetaData();
  return {{"full_pano_width_pixels", p.full_pano_width_pixels},
          {"full_pano_height_pixels", p.full_pano_height_pixels},
          {"cropped_area_image_width_pixels", p.cropped_area_image_width_pixels},
          {"cropped_area_image_height_pixels", p.cropped_area_image_height_pixels},
          {"cropped_area_left_pixels", p.cropped_area_left_pixels},
          {"cropped_area_top_pixels", p.cropped_area_top_pixels},
          {"initial_view_heading_degrees", p.initial_view_heading_degrees},
          {"pose_heading_degrees", p.pose_heading_degrees},
          {"projection_type", ProjectionName(p.projection_type)},
          {"use_panorama_viewer", p.use_panorama_viewer}};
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

json PhotoJson(const std::string& file, const Photo& photo) {
  json extended = nullptr;
  if (!photo.guid.empty() || photo.extended_segments > 0) {
    extended = {{"guid", photo.guid.empty() ? json(nullptr) : json(photo.guid)},
                {"segments", photo.extended_segments},
                {"matching_segments", photo.matching_segments},
                {"read", photo.xmp.ExtendedSection() != nullptr}};
  }
  return {{"file", file},
          {"gpano", GPanoJson(photo.gpano.get())},
          {"gimage", MediaJson(photo.image)},
          {"gaudio", MediaJson(photo.audio)},
          {"extended_xmp", extended}};
}

void PrintMedia(const char* name, const Media& media) {
  std::cout << name << ": ";
  if (!media.present) {
    std::cout << "none\n";
  } else if (!media.data_read) {
    std::cout << media.mime << ", data missing or unreadable\n";
  } else {
    std::cout << media.mime << ", " << media.data.size() << " bytes, sha256 "
              << Sha256Hex(media.data) << "\n";
  }
}

void PrintPhoto(const std::string& file, const Photo& photo) {
  std::cout << file << ": VR photo\n";
  if (photo.gpano == nullptr) {
    std::cout << "GPano: none\n";
  } else {
    std::cout << "GPano:\n";
    const json values = GPanoJson(photo.gpano.get());
    for (const auto& item : values.items()) {
      std::cout << "  " << item.key() << ": "
                << (item.value().is_string() ? item.value().get<std::string>()
                                             : item.value().dump())
                << "\n";
    }
  }
  PrintMedia("GImage", photo.image);
  PrintMedia("GAudio", photo.audio);
  std::cout << "Extended XMP: ";
  if (photo.guid.empty() && photo.extended_segments == 0) {
    std::cout << "none\n";
    return;
  }
  std::cout << photo.extended_segments << " segment" << (photo.extended_segments == 1 ? "" : "s")
            << ", " << photo.matching_segments << " with GUID "
            << (photo.guid.empty() ? "(none named)" : photo.guid) << ", "
            << (photo.xmp.ExtendedSection() != nullptr ? "read" : "not readable") << "\n";
}

// Opens `file` and reads its metadata.
bool OpenPhoto(const std::string& file, InputFile* in, Photo* photo, std::string* reason) {
  return in->Open(file, reason) && LoadPhoto(in, photo, reason);
}

int RunInspect(const std::string& file, bool as_json) {
  QuietLibraryLog();
  InputFile in;
  Photo photo;
  std::string reason;
  if (!OpenPhoto(file, &in, &photo, &reason)) return Fail("inspect", file, reason);
  if (as_json) {
    // A file name need not be UTF-8: its other bytes become U+FFFD.
    std::cout << PhotoJson(file, photo).dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  } else {
    PrintPhoto(file, photo);
  }
  return 0;
}

int RunExtract(const std::string& file, const std::string& image_out,
               const std::string& audio_out) {
  QuietLibraryLog();
  std::string reason;
  if (!CheckOutputPath(image_out, &reason)) return Fail("extract", file, reason);
  if (!audio_out.empty() && !CheckOutputPath(audio_out, &reason)) {
    return Fail("extract", file, reason);
  }
  InputFile in;
  Photo photo;
  if (!OpenPhoto(file, &in, &photo, &reason)) return Fail("extract", file, reason);
  if (!photo.image.data_read) {
    return Fail("extract", file,
                photo.image.present ? "the embedded image cannot be read" : "no embedded image");
  }
  if (photo.image.data.empty()) return Fail("extract", file, "the embedded image is empty");
  if (!audio_out.empty()) {
    if (!photo.audio.data_read) {
      return Fail("extract", file,
                  photo.audio.present ? "the embedded audio cannot be read" : "no embedded audio");
    }
    if (photo.audio.data.empty()) return Fail("extract", file, "the embedded audio is empty");
  }
  // Both outputs are complete on disk before either replaces its target.
  OutputFile image;
  OutputFile audio;
  if (!image.Open(image_out, &reason)) return Fail("extract", file, reason);
  image.Write(photo.image.data.data(), photo.image.data.size());
  if (!audio_out.empty()) {
    if (!audio.Open(audio_out, &reason)) return Fail("extract", file, reason);
    audio.Write(photo.audio.data.data(), photo.audio.data.size());
    if (audio.WriteFailed(&reason)) return Fail("extract", file, reason);
  }
  if (image.WriteFailed(&reason) || !image.Commit(&reason)) return Fail("extract", file, reason);
  if (!audio_out.empty() && !audio.Commit(&reason)) return Fail("extract", file, reason);
  return 0;
}

using imageio::RgbImage;

// Decodes a JPEG to RGB into *image. False with *error set on failure.
bool DecodeRgb(const std::string& jpeg, RgbImage* image, std::string* error) {
  imageio::JpegDecodeOptions options;
  options.check_size = [](uint32_t width, uint32_t height, std::string* reason) {
    if (uint64_t{width} * height <= kMaxPreviewPixels) return true;
    *reason = "image too large";
    return false;
  };
  options.refuse_damaged = true;
  imageio::DecodedJpeg decoded;
  switch (imageio::DecodeJpeg(jpeg, options, &decoded, error)) {
    case imageio::JpegDecodeResult::kDecoded:
      break;
    case imageio::JpegDecodeResult::kDamaged:
      *error = "damaged: " + *error;
      return false;
    case imageio::JpegDecodeResult::kSizeRefused:
    case imageio::JpegDecodeResult::kFailed:
      return false;
  }
  image->width = static_cast<int>(decoded.width);
  image->height = static_cast<int>(decoded.height);
  image->rgb = std::move(decoded.samples);
  return true;
}

// Red from the left eye, green and blue from the right, over the area both
// eyes cover (top-left aligned).
RgbImage Anaglyph(const RgbImage& left, const RgbImage& right) {
  RgbImage out;
  out.width = std::min(left.width, right.width);
  out.height = std::min(left.height, right.height);
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const size_t o = (static_cast<size_t>(y) * out.width + x) * 3;
      const size_t l = (static_cast<size_t>(y) * left.width + x) * 3;
      const size_t r = (static_cast<size_t>(y) * right.width + x) * 3;
      out.rgb[o] = left.rgb[l];
      out.rgb[o + 1] = right.rgb[r + 1];
      out.rgb[o + 2] = right.rgb[r + 2];
    }
  }
  return out;
}

int RunPreview(const std::string& file, const std::string& output) {
  QuietLibraryLog();
  std::string reason;
  if (!CheckOutputPath(output, &reason)) return Fail("preview", file, reason);
  InputFile in;
  Photo photo;
  if (!OpenPhoto(file, &in, &photo, &reason)) return Fail("preview", file, reason);
  if (!photo.image.data_read) {
    return Fail("preview", file,
                photo.image.present ? "the right-eye image cannot be read" : "no right-eye image");
  }
  // The left eye is the JPEG itself.
  std::string bytes;
  if (!in.ReadAll(kMaxJpegFileSize, &bytes, &reason)) return Fail("preview", file, reason);
  RgbImage left;
  RgbImage right;
  std::string error;
  if (!DecodeRgb(bytes, &left, &error)) {
    return Fail("preview", file, "left eye cannot be decoded: " + error);
  }
  if (!DecodeRgb(photo.image.data, &right, &error)) {
    return Fail("preview", file, "right eye cannot be decoded: " + error);
  }
  const RgbImage anaglyph = Anaglyph(left, right);
  std::string jpeg;
  if (!imageio::EncodeRgbJpeg(anaglyph.rgb.data(), static_cast<uint32_t>(anaglyph.width),
                              static_cast<uint32_t>(anaglyph.height), 90, &jpeg, &error)) {
    return Fail("preview", file, "preview cannot be encoded: " + error);
  }
  if (!WriteOutputFile(output, jpeg, &error)) return Fail("preview", file, error);
  return 0;
}

const CommandRegistrar kInspectCommand(30, [](CLI::App& app, int* exit_code) {
  CLI::App* cmd = app.add_subcommand("inspect", "Show what a VR photo holds");
  auto file = std::make_shared<std::string>();
  auto as_json = std::make_shared<bool>(false);
  cmd->add_option("FILE", *file, "VR photo (JPEG)")->required();
  cmd->add_flag("--json", *as_json, "Print one JSON object");
  cmd->callback([file, as_json, exit_code] { *exit_code = RunInspect(*file, *as_json); });
});

const CommandRegistrar kExtractCommand(31, [](CLI::App& app, int* exit_code) {
  CLI::App* cmd = app.add_subcommand("extract", "Write the embedded right-eye image (and audio)");
  auto file = std::make_shared<std::string>();
  auto image = std::make_shared<std::string>();
  auto audio = std::make_shared<std::string>();
  cmd->add_option("FILE", *file, "VR photo (JPEG)")->required();
  cmd->add_option("--image", *image, "Output file of the right-eye image")->required();
  cmd->add_option("--audio", *audio, "Output file of the audio clip");
  cmd->callback(
      [file, image, audio, exit_code] { *exit_code = RunExtract(*file, *image, *audio); });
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
