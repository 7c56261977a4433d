// vrphoto view FILE -o PAGE.html: one self-contained HTML page that shows
// the VR photo in a browser, in stereo, with no network and no server.
//
// The page holds, in this order (tools/viewer/src/main.js reads them):
//   <script type="application/json" id="vr-meta">: the GPano values as the
//       library reads them (the seven required ones, whether the heading
//       was computed, and InitialViewPitchDegrees, PoseHeadingDegrees,
//       ProjectionType and UsePanoramaViewer as found, else null), the
//       eyes' sizes and the findings of `vrphoto check`;
//   <script type="application/octet-stream" id="vr-left">: the left eye, the
//       file's own JPEG bytes less its APP1 segments (EXIF and the XMP that
//       carries the right eye), in Base64;
//   <script type="application/octet-stream" id="vr-right">: the right eye,
//       the GImage bytes, in Base64;
//   the viewer's bundled script (viewer_bundle.h).
// Its Content-Security-Policy allows no fetch of anything.
//
// Refused with one line and exit 1, writing nothing: a tool built without
// the viewer script, a file that is not a regular file or not a JPEG with
// readable XMP, one without GPano geometry (or with a full panorama or crop
// of no size), without a JPEG right eye, or with an eye that does not decode
// completely. The check's errors do not stop the page: they are shown in it.
// The page is written whole or not at all (output_file.h).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "check_photo.h"
#include "commands.h"
#include "gpano_json.h"
#include "imageio/jpeg_pixels.h"
#include "input_file.h"
#include "output_file.h"
#include "photo_loader.h"
#include "report.h"
#include "viewer_bundle.h"
#include "xmpmeta/external/strings/escaping.h"
#include "xmpmeta/external/strings/numbers.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/jpeg_segments_internal.h"
#include "xmpmeta/rdf_lookup_internal.h"
#include "xmpmeta/record_names_internal.h"
#include "xmpmeta/vr_photo_reader_internal.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"

namespace vrphoto {
namespace {

namespace names = xmpmeta::record_names;
using json = nlohmann::ordered_json;

// Decoded eyes larger than this are refused (a JPEG header can claim
// 65535 x 65535 pixels).
constexpr uint64_t kMaxEyePixels = 100ull * 1000 * 1000;
// Read when present; the library's GPano record does not hold it.
constexpr char kInitialViewPitchDegrees[] = "InitialViewPitchDegrees";

int Fail(const std::string& file, const std::string& reason) {
  return Report("view", file, reason);
}

// The initial pitch when the file gives a number in [-90, 90]; null else.
json PitchJson(const std::optional<std::string>& text) {
  if (!text || text->empty()) return nullptr;
  char* end = nullptr;
  const double pitch = std::strtod(text->c_str(), &end);
  if (end != text->c_str() + text->size() || !std::isfinite(pitch) || std::fabs(pitch) > 90) {
    return nullptr;
  }
  return pitch;
}

json GPanoJson(const xmpmeta::XmpData& xmp, const xmpmeta::GPano& gpano) {
  GPanoFound found;
  ReadGPanoFound(xmp, gpano, &found);
  return vrphoto::GPanoJson(
      gpano.GetPanoMetaData(), found,
      PitchJson(FoundText(xmp, names::gpano::kNamespace.uri, kInitialViewPitchDegrees)));
}

// The JPEG `bytes` less the APP1 segments and the fill bytes before its
// image data. False when the segments before the image data cannot be
// walked.
bool WithoutApp1(const std::string& bytes, std::string* out) {
  xmpmeta::JpegMemorySource source(bytes.data(), bytes.size());
  xmpmeta::JpegSegmentWalker walker(&source);
  xmpmeta::JpegSegment segment;
  out->assign(bytes, 0, std::min<size_t>(bytes.size(), 2));
  while (walker.Next(&segment)) {
    if (segment.marker == xmpmeta::kMarkerApp1) continue;
    const size_t offset = static_cast<size_t>(segment.offset);
    out->append(bytes, offset, static_cast<size_t>(segment.end()) - offset);
  }
  // The image data, its SOS segment's header first.
  const size_t scan = static_cast<size_t>(walker.stop_offset());
  if (walker.stop() != xmpmeta::JpegWalkStop::kScan || scan + 4 > bytes.size()) return false;
  out->append(bytes, scan, std::string::npos);
  return true;
}

// Decodes `jpeg` completely to learn its size; false with the reason.
bool DecodeEye(const std::string& jpeg, json* size, std::string* error) {
  imageio::JpegDecodeOptions options;
  options.samples = imageio::JpegSamples::kYCbCrOrGray;
  options.fancy_upsampling = false;
  imageio::DecodedJpeg decoded;
  if (!imageio::DecodeUntrustedJpeg(jpeg, options, kMaxEyePixels, &decoded, error)) return false;
  *size = {{"width", decoded.width}, {"height", decoded.height}, {"bytes", jpeg.size()}};
  return true;
}

std::string Base64(const std::string& bytes) {
  std::string text;
  xmpmeta::strings::Base64Escape(reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<int>(bytes.size()), &text, true);
  return text;
}

// `value` as JSON text that an HTML script element can hold: every '<'
// (found only inside strings) escaped.
std::string ScriptJson(const json& value) {
  const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int RunView(const std::string& file, const std::string& output) {
  QuietLibraryLog();
  const std::string bundle = ViewerBundle();
  if (bundle.empty()) {
    return Report("view",
                  "this vrphoto was built without the viewer script (no node and npm, "
                  "or NELU_BUILD_VIEWER off)");
  }
  std::string reason;
  if (!CheckOutputPath(output, &reason)) return Fail(file, reason);
  InputFile in;
  std::string bytes;
  if (!in.Open(file, &reason) || !in.ReadAll(kMaxJpegFileSize, &bytes, &reason)) {
    return Fail(file, reason);
  }
  xmpmeta::XmpData xmp;
  in.stream().clear();
  in.stream().seekg(0);
  xmpmeta::ReadXmpHeader(&in.stream(), false, &xmp);
  if (in.ReadFailed(&reason)) return Fail(file, reason);
  if (xmp.StandardSection() == nullptr) return Fail(file, "not a VR photo: no readable XMP");

  const std::unique_ptr<xmpmeta::GPano> gpano = xmpmeta::GPano::FromXmp(xmp);
  if (gpano == nullptr) {
    return Fail(file, "no GPano geometry: nothing says where the photo lies on the sphere");
  }
  const xmpmeta::PanoMetaData& pano = gpano->GetPanoMetaData();
  if (pano.full_pano_width_pixels <= 0 || pano.full_pano_height_pixels <= 0 ||
      pano.cropped_area_image_width_pixels <= 0 || pano.cropped_area_image_height_pixels <= 0) {
    return Fail(file, "GPano geometry of no size: full panorama " +
                          std::to_string(pano.full_pano_width_pixels) + "x" +
                          std::to_string(pano.full_pano_height_pixels) + ", crop " +
                          std::to_string(pano.cropped_area_image_width_pixels) + "x" +
                          std::to_string(pano.cropped_area_image_height_pixels));
  }
  const std::unique_ptr<xmpmeta::GImage> gimage = xmpmeta::GImage::FromXmp(xmp);
  if (gimage == nullptr || gimage->GetData().empty()) {
    return Fail(file, "no right eye: the photo's GImage data is missing or unreadable");
  }
  const std::string& right = gimage->GetData();
  if (right.compare(0, 3, "\xFF\xD8\xFF") != 0) return Fail(file, "the right eye is not a JPEG");

  json left_size, right_size;
  std::string error;
  if (!DecodeEye(bytes, &left_size, &error)) {
    return Fail(file, "the left eye does not decode: " + error);
  }
  if (!DecodeEye(right, &right_size, &error)) {
    return Fail(file, "the right eye does not decode: " + error);
  }
  std::string left;
  if (!WithoutApp1(bytes, &left)) return Fail(file, "the JPEG's segments cannot be read");
  left_size["bytes"] = left.size();

  json findings = json::array();
  int errors = 0, warnings = 0;
  std::vector<CheckFinding> found;
  if (!CheckPhotoFindings(&in, bytes, &found, &reason)) return Fail(file, reason);
  for (const CheckFinding& f : found) {
    // Counted as check counts them: a note is neither.
    errors += f.severity == "error";
    warnings += f.severity == "warning";
    findings.push_back({{"severity", f.severity}, {"what", f.what}, {"where", f.where}});
  }
  if (in.ReadFailed(&reason)) return Fail(file, reason);
  const json meta = {
      {"file", BaseName(file)},
      {"photo_bytes", bytes.size()},
      {"gpano", GPanoJson(xmp, *gpano)},
      {"left", left_size},
      {"right", right_size},
      {"check", {{"errors", errors}, {"warnings", warnings}, {"findings", findings}}}};

  OutputFile page;
  if (!page.Open(output, &reason)) return Fail(file, reason);
  std::ostream& out = page.stream();
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src blob: data:\">\n"
         "<link rel=\"icon\" href=\"data:,\">\n<title>VR photo</title>\n</head>\n<body>\n"
         "<script type=\"application/json\" id=\"vr-meta\">"
      << ScriptJson(meta) << "</script>\n<script type=\"application/octet-stream\" id=\"vr-left\">"
      << Base64(left) << "</script>\n<script type=\"application/octet-stream\" id=\"vr-right\">"
      << Base64(right) << "</script>\n<script>" << bundle << "</script>\n</body>\n</html>\n";
  if (page.WriteFailed(&reason) || !page.Commit(&reason)) return Fail(file, reason);
  return 0;
}

const CommandRegistrar kViewCommand(36, [](CLI::App& app, int* exit_code) {
  CLI::App* cmd =
      app.add_subcommand("view", "Write one offline HTML page that shows the photo in stereo");
  auto file = std::make_shared<std::string>();
  auto output = std::make_shared<std::string>();
  cmd->add_option("FILE", *file, "VR photo (JPEG)")->required();
  cmd->add_option("-o,--output", *output, "Output HTML page")->required();
  cmd->callback([file, output, exit_code] { *exit_code = RunView(*file, *output); });
});

}  // namespace
}  // namespace vrphoto
