// vrphoto convert FILE --to sbs|over-under|mpo|anaglyph -o OUT
// [--anaglyph red-cyan|dubois]: the two eyes of a VR photo in the formats
// of other stereo software.
//
//   sbs, over-under  one JPEG, the left eye left (on top). The eyes' DCT
//                    blocks are copied where they line up (imageio's
//                    JoinJpegs): losslessly when the seam lies on the MCU
//                    grid, in part when it lies on the 8-pixel block grid
//                    only (the default 3016-pixel eyes), else re-encoded at
//                    quality 95; the line on stdout says which, and why.
//                    Its XMP holds a GPano for the whole frame: the cropped
//                    area is the frame, spanning the angles each eye spans
//                    (widths doubled side by side, heights over-under).
//   mpo              the multi-picture format (mpo.h): the left eye as
//                    stored, its metadata kept (EXIF, JFIF, ...) but its
//                    XMP only the photo's GPano (the right eye, the audio
//                    clip and the extended packet left out), then the right
//                    eye byte for byte.
//   anaglyph         red-cyan (as `preview`) or Dubois's least-squares
//                    anaglyph, at quality 90, with the photo's GPano.
//
// The eyes must decode whole and be of one size. Exit 1 with one line on
// stderr for a file that is not a VR photo, cannot be read, or whose eyes
// are damaged or differ in size; nothing is written then. Outputs are
// written whole or not at all (output_file.h).
#include <libxml/tree.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "anaglyph.h"
#include "commands.h"
#include "imageio/image.h"
#include "imageio/jpeg_join.h"
#include "imageio/jpeg_pixels.h"
#include "input_file.h"
#include "mpo.h"
#include "output_file.h"
#include "report.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/jpeg_io.h"
#include "xmpmeta/xml/serializer_impl.h"
#include "xmpmeta/xml/utils.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"
#include "xmpmeta/xmp_writer.h"

namespace vrphoto {
namespace {

constexpr uint64_t kMaxEyePixels = 100ull * 1000 * 1000;
constexpr int kAnaglyphQuality = 90;
constexpr char kGPanoPrefix[] = "GPano";
constexpr char kGPanoUri[] = "http://ns.google.com/photos/1.0/panorama/";

struct ConvertOptions {
  std::string input;
  std::string output;
  std::string to;
  std::string anaglyph;
};

int Fail(const std::string& file, const std::string& reason) {
  return Report("convert", file, reason);
}

// The parts of a VR photo an export takes.
struct StereoPhoto {
  std::string left;                       // the file up to the EOI of its image
  std::string right;                      // the GImage data
  std::unique_ptr<xmpmeta::GPano> gpano;  // null when the photo has none
};

// Reads `path` whole (up to kMaxJpegFileSize) as a VR photo. False with a
// one-line reason.
bool LoadStereoPhoto(const std::string& path, StereoPhoto* photo, std::string* reason) {
  InputFile in;
  std::string bytes;
  if (!in.Open(path, reason) || !in.ReadAll(kMaxJpegFileSize, &bytes, reason)) return false;
  if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xD8') {
    *reason = "not a VR photo: not a JPEG";
    return false;
  }
  xmpmeta::XmpData xmp;
  std::istringstream stream(bytes);
  xmpmeta::ReadXmpHeader(&stream, false, &xmp);
  if (xmp.StandardSection() == nullptr) {
    *reason = "not a VR photo: no readable XMP";
    return false;
  }
  std::unique_ptr<xmpmeta::GImage> image = xmpmeta::GImage::FromXmp(xmp);
  if (image == nullptr) {
    *reason = xmpmeta::GImage::IsPresent(xmp) ? "the right-eye image cannot be read"
                                              : "not a VR photo: no right-eye image (GImage)";
    return false;
  }
  photo->right = image->GetData();
  image.reset();
  photo->gpano = xmpmeta::GPano::FromXmp(xmp);
  size_t end = 0;
  if (!JpegImageEnd(bytes, &end)) {
    *reason = "left eye: damaged: the image data ends before its end marker";
    return false;
  }
  bytes.resize(end);
  photo->left = std::move(bytes);
  return true;
}

// Decodes both eyes to RGB, refusing damaged data and eyes of two sizes.
bool DecodeEyes(const StereoPhoto& photo, imageio::RgbImage eyes[2], std::string* reason) {
  const std::string* jpegs[2] = {&photo.left, &photo.right};
  static const char* const kNames[2] = {"left eye: ", "right eye: "};
  for (int e = 0; e < 2; ++e) {
    imageio::DecodedJpeg decoded;
    if (!imageio::DecodeUntrustedJpeg(*jpegs[e], imageio::JpegDecodeOptions(), kMaxEyePixels,
                                      &decoded, reason)) {
      *reason = kNames[e] + *reason;
      return false;
    }
    eyes[e].width = static_cast<int>(decoded.width);
    eyes[e].height = static_cast<int>(decoded.height);
    eyes[e].rgb = std::move(decoded.samples);
  }
  if (eyes[0].width != eyes[1].width || eyes[0].height != eyes[1].height) {
    *reason = "the eyes differ in size: " + std::to_string(eyes[0].width) + "x" +
              std::to_string(eyes[0].height) + " and " + std::to_string(eyes[1].width) + "x" +
              std::to_string(eyes[1].height);
    return false;
  }
  return true;
}

// `jpeg` with a standard XMP packet that holds `pano` only (written by
// the library's GPano serializer and XMP writer), into *out.
bool WithGPano(const std::string& jpeg, const xmpmeta::PanoMetaData& pano, std::string* out,
               std::string* reason) {
  *reason = "the XMP of the output cannot be written";
  std::unique_ptr<xmpmeta::XmpData> xmp = xmpmeta::CreateXmpData(false);
  std::unique_ptr<xmpmeta::GPano> gpano = xmpmeta::GPano::CreateFromData(pano);
  if (xmp == nullptr || gpano == nullptr) return false;
  xmlNodePtr description = xmpmeta::xml::GetFirstDescriptionElement(xmp->StandardSection());
  xmlNsPtr ns = xmlNewNs(nullptr, reinterpret_cast<const xmlChar*>(kGPanoUri),
                         reinterpret_cast<const xmlChar*>(kGPanoPrefix));
  if (description == nullptr || ns == nullptr) {
    if (ns != nullptr) xmlFreeNs(ns);
    return false;
  }
  std::unique_ptr<xmpmeta::xml::SerializerImpl> serializer =
      xmpmeta::xml::SerializerImpl::FromDataAndSerializeNamespaces({{kGPanoPrefix, ns}},
                                                                   description);
  if (serializer == nullptr) {
    xmlFreeNs(ns);  // not declared: still ours
    return false;
  }
  if (!gpano->Serialize(serializer.get())) return false;
  std::istringstream in(jpeg);
  std::ostringstream with_xmp;
  if (!xmpmeta::AddXmpMetaToJpegStream(&in, *xmp, &with_xmp)) return false;
  *out = with_xmp.str();
  return true;
}

// The GPano of the joined frame: its cropped area is the whole frame and
// spans the angles each eye's does.
xmpmeta::PanoMetaData FramePano(xmpmeta::PanoMetaData pano, bool sbs) {
  if (sbs) {
    pano.full_pano_width_pixels *= 2;
    pano.cropped_area_image_width_pixels *= 2;
    pano.cropped_area_left_pixels *= 2;
  } else {
    pano.full_pano_height_pixels *= 2;
    pano.cropped_area_image_height_pixels *= 2;
    pano.cropped_area_top_pixels *= 2;
  }
  return pano;
}

// "first eye: ..." of the join as the photo's eyes.
std::string EyeNames(std::string text) {
  for (const auto& name : {std::make_pair(std::string("first eye"), std::string("left eye")),
                           std::make_pair(std::string("second eye"), std::string("right eye"))}) {
    if (text.rfind(name.first, 0) == 0) return name.second + text.substr(name.first.size());
  }
  return text;
}

std::string Size(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

bool ConvertJoined(const StereoPhoto& photo, bool sbs, std::string* out, std::string* summary,
                   std::string* reason) {
  imageio::JoinOptions options;
  options.layout = sbs ? imageio::StereoLayout::kSideBySide : imageio::StereoLayout::kOverUnder;
  options.max_pixels_per_eye = kMaxEyePixels;
  imageio::JoinedJpeg joined;
  if (!imageio::JoinJpegs(photo.left, photo.right, options, &joined, reason)) {
    *reason = EyeNames(*reason);
    return false;
  }
  *summary = std::string(sbs ? "side-by-side " : "over-under ") + Size(joined.width, joined.height);
  switch (joined.method) {
    case imageio::JoinMethod::kLossless:
      *summary += ", the eyes' JPEG blocks joined losslessly";
      break;
    case imageio::JoinMethod::kPartial:
      *summary += ", joined in the DCT domain: " + std::to_string(joined.blocks_copied) +
                  " blocks copied, " + std::to_string(joined.blocks_made) +
                  " (the right eye's chroma) re-encoded from the decoded eyes, because " +
                  joined.why;
      break;
    case imageio::JoinMethod::kReencoded:
      *summary +=
          ", re-encoded at quality " + std::to_string(options.quality) + " because " + joined.why;
      break;
  }
  if (photo.gpano == nullptr) {
    *out = std::move(joined.jpeg);
    return true;
  }
  return WithGPano(joined.jpeg, FramePano(photo.gpano->GetPanoMetaData(), sbs), out, reason);
}

// Whether `section` is XMP (standard or extended) or an MPF index.
bool IsReplacedSection(const xmpmeta::Section& section) {
  static const std::string kPrefixes[] = {std::string("http://ns.adobe.com/xap/1.0/\0", 29),
                                          std::string("http://ns.adobe.com/xmp/extension/\0", 35)};
  if (section.is_scan_data) return false;
  if ((section.marker & 0xFF) == 0xE2) return section.payload.compare(0, 4, "MPF\0", 4) == 0;
  if ((section.marker & 0xFF) != 0xE1) return false;
  for (const std::string& prefix : kPrefixes) {
    if (section.payload.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

bool ConvertMpo(const StereoPhoto& photo, std::string* out, std::string* summary,
                std::string* reason) {
  imageio::RgbImage eyes[2];
  if (!DecodeEyes(photo, eyes, reason)) return false;
  // The left eye's own segments, less its XMP and any MPF index.
  std::istringstream in(photo.left);
  std::vector<xmpmeta::Section> sections = xmpmeta::Parse(xmpmeta::ParseOptions(), &in);
  std::vector<xmpmeta::Section> kept;
  for (xmpmeta::Section& section : sections) {
    if (!IsReplacedSection(section)) kept.push_back(std::move(section));
  }
  sections.clear();
  std::ostringstream stripped;
  xmpmeta::WriteSections(kept, &stripped);
  kept.clear();
  std::string first = stripped.str();
  if (!stripped || first.empty()) {
    *reason = "the left eye's segments cannot be written again";
    return false;
  }
  if (photo.gpano != nullptr && !WithGPano(first, photo.gpano->GetPanoMetaData(), &first, reason)) {
    return false;
  }
  if (!WriteStereoMpo(first, photo.right, out, reason)) return false;
  *summary = "MPO of " +
             Size(static_cast<uint32_t>(eyes[0].width), static_cast<uint32_t>(eyes[0].height)) +
             " eyes: the left eye (" + std::to_string(out->size() - photo.right.size()) +
             " bytes) with its index, then the right eye (" + std::to_string(photo.right.size()) +
             " bytes) as stored";
  return true;
}

bool ConvertAnaglyph(const StereoPhoto& photo, bool dubois, std::string* out, std::string* summary,
                     std::string* reason) {
  imageio::RgbImage eyes[2];
  if (!DecodeEyes(photo, eyes, reason)) return false;
  const imageio::RgbImage anaglyph =
      MakeAnaglyph(eyes[0], eyes[1], dubois ? AnaglyphKind::kDubois : AnaglyphKind::kRedCyan);
  eyes[0] = eyes[1] = imageio::RgbImage();
  std::string jpeg;
  if (!imageio::EncodeRgbJpeg(anaglyph.rgb.data(), static_cast<uint32_t>(anaglyph.width),
                              static_cast<uint32_t>(anaglyph.height), kAnaglyphQuality, &jpeg,
                              reason)) {
    *reason = "the anaglyph cannot be encoded: " + *reason;
    return false;
  }
  *summary = std::string(dubois ? "Dubois" : "red-cyan") + " anaglyph " +
             Size(static_cast<uint32_t>(anaglyph.width), static_cast<uint32_t>(anaglyph.height));
  if (photo.gpano == nullptr) {
    *out = std::move(jpeg);
    return true;
  }
  return WithGPano(jpeg, photo.gpano->GetPanoMetaData(), out, reason);
}

int RunConvert(const ConvertOptions& options) {
  setenv("NELU_LOG_LEVEL", "S", 0);  // the library's log stays quiet unless asked
  std::string reason;
  if (!CheckOutputPath(options.output, &reason)) return Fail(options.input, reason);
  StereoPhoto photo;
  if (!LoadStereoPhoto(options.input, &photo, &reason)) return Fail(options.input, reason);
  std::string out;
  std::string summary;
  bool made = false;
  if (options.to == "sbs" || options.to == "over-under") {
    made = ConvertJoined(photo, options.to == "sbs", &out, &summary, &reason);
  } else if (options.to == "mpo") {
    made = ConvertMpo(photo, &out, &summary, &reason);
  } else {
    made = ConvertAnaglyph(photo, options.anaglyph == "dubois", &out, &summary, &reason);
  }
  if (!made) return Fail(options.input, reason);
  photo = StereoPhoto();
  if (!WriteOutputFile(options.output, out, &reason)) return Fail(options.input, reason);
  std::cout << "wrote " << options.output << " (" << out.size() << " bytes): " << summary << "\n";
  return 0;
}

const CommandRegistrar kConvertCommand(34, [](CLI::App& app, int* exit_code) {
  auto options = std::make_shared<ConvertOptions>();
  CLI::App* cmd = app.add_subcommand(
      "convert", "Write the two eyes as a side-by-side, over-under, MPO or anaglyph file");
  cmd->footer(
      "sbs and over-under copy the eyes' JPEG blocks where they line up (losslessly when\n"
      "the seam is on the MCU grid) and re-encode the rest at quality 95; the output line\n"
      "says which. mpo writes the left eye as stored and the right eye after it, byte for\n"
      "byte. The output's XMP keeps the photo's GPano. Exit status: 0 written, 1 bad input\n"
      "or a failure (nothing written), 2 usage.");
  cmd->add_option("FILE", options->input, "VR photo (JPEG)")->required();
  cmd->add_option("--to", options->to, "sbs, over-under, mpo or anaglyph")
      ->required()
      ->check(CLI::IsMember({"sbs", "over-under", "mpo", "anaglyph"}));
  cmd->add_option("-o,--output", options->output, "File to write")->required();
  CLI::Option* anaglyph =
      cmd->add_option("--anaglyph", options->anaglyph,
                      "with --to anaglyph: red-cyan (the default, as preview) or dubois")
          ->check(CLI::IsMember({"red-cyan", "dubois"}));
  cmd->callback([options, anaglyph, exit_code] {
    if (anaglyph->count() > 0 && options->to != "anaglyph") {
      throw CLI::ValidationError("--anaglyph", "goes with --to anaglyph only");
    }
    *exit_code = RunConvert(*options);
  });
});

}  // namespace
}  // namespace vrphoto
