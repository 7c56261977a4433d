// The checks of vrphoto check (the README's section on `vrphoto check`
// lists them, with their severities): the segments before the image data,
// the metadata, the media, and the two eyes.
#include "check_photo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "check_eyes.h"
#include "extended_xmp.h"
#include "imageio/jpeg_pixels.h"
#include "input_file.h"
#include "media_type.h"
#include "photo_loader.h"
#include "xmpmeta/external/strings/ascii_ctype.h"
#include "xmpmeta/external/strings/numbers.h"
#include "xmpmeta/jpeg_bytes_internal.h"
#include "xmpmeta/jpeg_segments_internal.h"
#include "xmpmeta/media_record_internal.h"
#include "xmpmeta/rdf_lookup_internal.h"
#include "xmpmeta/record_names_internal.h"
#include "xmpmeta/vr_photo_reader_internal.h"
#include "xmpmeta/xmp_const.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser_internal.h"

namespace vrphoto {
namespace {

namespace names = xmpmeta::record_names;
using json = nlohmann::ordered_json;

// More segments than this before the image data are a warning: no writer
// needs them (the walk goes on; it keeps no list of them).
constexpr size_t kMaxSegments = 65536;

using xmpmeta::SpacedHex;

// A value from the file as it may appear in a finding: quoted, at most 40
// characters, control characters as '?'.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < 40; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
  }
  if (text.size() > 40) out += "...";
  return out + "\"";
}

std::string Lower(std::string text) {
  xmpmeta::LowerString(&text);
  return text;
}

bool StartsWith(const std::string& text, size_t at, const std::string& prefix) {
  return text.size() >= at && text.compare(at, prefix.size(), prefix) == 0;
}

// ---------------------------------------------------------------------------
// Structure: the segments before the image data.

enum class Kind { kJfif, kExif, kStandardXmp, kExtendedXmp, kScan, kOther };

struct Segment {
  int marker;
  size_t offset;  // of the FF byte
  size_t length;  // the length field
  Kind kind;
};

using xmpmeta::MarkerName;

std::string At(const Segment& segment) {
  return MarkerName(segment.marker) + " at offset " + std::to_string(segment.offset);
}

std::string KindName(Kind kind) {
  switch (kind) {
    case Kind::kJfif:
      return "the JFIF APP0";
    case Kind::kExif:
      return "the EXIF APP1";
    case Kind::kStandardXmp:
      return "the standard XMP";
    case Kind::kExtendedXmp:
      return "an extended XMP segment";
    case Kind::kScan:
      return "the image data";
    case Kind::kOther:
      break;
  }
  return "another segment";
}

Kind KindOf(int marker, const std::string& bytes, size_t payload) {
  if (marker == 0xDA) return Kind::kScan;
  if (marker == 0xE0 && StartsWith(bytes, payload, std::string("JFIF\0", 5))) return Kind::kJfif;
  if (marker != 0xE1) return Kind::kOther;
  if (StartsWith(bytes, payload, std::string("Exif\0", 5))) return Kind::kExif;
  if (StartsWith(bytes, payload, std::string(xmpmeta::XmpConst::Header()) + '\0')) {
    return Kind::kStandardXmp;
  }
  if (StartsWith(bytes, payload, std::string(xmpmeta::XmpConst::ExtensionHeader()) + '\0')) {
    return Kind::kExtendedXmp;
  }
  return Kind::kOther;
}

// The findings about the segments before the image data, made as the walk
// meets them, so that no list of them is kept.
class SegmentChecks {
 public:
  explicit SegmentChecks(Findings* findings) : findings_(findings) {}

  void Add(const Segment& s) {
    switch (s.kind) {
      case Kind::kStandardXmp:
        if (++standard_ == 2) {
          findings_->Error("a second standard XMP segment: readers take the first only", At(s));
        }
        break;
      case Kind::kExif:
        if (++exif_ == 2) {
          findings_->Error("a second EXIF APP1: readers take the first only", At(s));
        } else if (exif_ == 1) {
          first_exif_ = s;
        }
        break;
      case Kind::kScan:
        scan_ = s;
        break;
      case Kind::kJfif:
        if (++jfif_ == 2) {
          findings_->Warning("a second JFIF APP0", At(s));
        } else if (count_ != 0 && previous_ != Kind::kStandardXmp &&
                   previous_ != Kind::kExtendedXmp) {
          findings_->Warning(
              "the JFIF APP0 follows " + KindName(previous_) + ", not SOI or the XMP segments",
              At(s));
        }
        break;
      default:
        break;
    }
    previous_ = s.kind;
    ++count_;
  }

  // After the walk.
  void Finish() {
    if (standard_ == 0) {
      findings_->Error("no standard XMP segment: not a VR photo", "APP1 segments");
      findings_->SetNotAVrPhoto();
    }
  }

  size_t count() const { return count_; }
  bool has_standard() const { return standard_ > 0; }
  // The first EXIF APP1 (the one readers take) and the SOS segment; their
  // length 0 when there is none.
  const Segment& first_exif() const { return first_exif_; }
  const Segment& scan() const { return scan_; }

 private:
  Findings* findings_;
  size_t count_ = 0;
  int standard_ = 0, exif_ = 0, jfif_ = 0;
  Kind previous_ = Kind::kScan;
  Segment first_exif_{0, 0, 0, Kind::kOther};
  Segment scan_{0, 0, 0, Kind::kOther};
};

// The EXIF Orientation (tag 0x0112 of IFD0) of the EXIF APP1 `segment` of
// `bytes`; 0 when it holds none that can be read.
int ExifOrientation(const std::string& bytes, const Segment& segment) {
  const size_t start = segment.offset + 4 + 6;  // after the length and "Exif\0\0"
  const size_t end = segment.offset + 2 + segment.length;
  if (segment.length < 2 + 6 + 8 || end > bytes.size()) return 0;
  const auto byte = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at]));
  };
  const bool little = bytes.compare(start, 2, "II") == 0;
  if (!little && bytes.compare(start, 2, "MM") != 0) return 0;
  const auto read = [&](size_t at, int size, uint32_t* value) {
    if (at < start || at + size > end) return false;
    *value = 0;
    for (int i = 0; i < size; ++i) {
      *value |= byte(at + i) << (8 * (little ? i : size - 1 - i));
    }
    return true;
  };
  uint32_t ifd = 0, entries = 0;
  if (!read(start + 4, 4, &ifd) || ifd > end - start || !read(start + ifd, 2, &entries)) return 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t entry = start + ifd + 2 + size_t{i} * 12;
    uint32_t tag = 0, type = 0, count = 0, value = 0;
    if (!read(entry, 2, &tag) || !read(entry + 2, 2, &type) || !read(entry + 4, 4, &count)) {
      return 0;
    }
    if (tag != 0x0112) continue;
    if (type != 3 || count != 1 || !read(entry + 8, 2, &value)) return 0;
    return static_cast<int>(value);
  }
  return 0;
}

// An EXIF Orientation other than 1 turns, in the viewers that honour it,
// the left eye only (the right eye in GImage has none).
void CheckOrientation(const std::string& bytes, const Segment& exif, Findings* findings) {
  static const char* const kNames[] = {
      nullptr,
      nullptr,
      "mirrored left to right",
      "turned 180 degrees",
      "mirrored top to bottom",
      "transposed",
      "turned 90 degrees clockwise",
      "transversed",
      "turned 90 degrees counter-clockwise",
  };
  const int orientation = ExifOrientation(bytes, exif);
  if (orientation <= 1) return;
  if (orientation > 8) {
    findings->Warning(
        "EXIF Orientation " + std::to_string(orientation) + " is not a valid value (1 to 8)",
        "EXIF APP1 at offset " + std::to_string(exif.offset));
    return;
  }
  findings->Error("EXIF Orientation " + std::to_string(orientation) + " (shown " +
                      kNames[orientation] +
                      "): viewers that honour it turn the left eye only, not the right",
                  "EXIF APP1 at offset " + std::to_string(exif.offset));
}

// The end of the image: just past the EOI that ends the scans starting at
// the SOS segment `scan`; 0 when the data ends first.
size_t EndOfImage(const std::string& bytes, const Segment& scan) {
  size_t end = 0;
  xmpmeta::FindJpegImageEnd(bytes.data(), bytes.size(), scan.offset, &end);
  return end;
}

// Bytes after the image's EOI: readers ignore them. A JPEG there is how an
// MPO file stores its second (right) image.
void CheckTrailingData(const std::string& bytes, const Segment& scan, Findings* findings) {
  const size_t end = EndOfImage(bytes, scan);
  if (end == 0 || end >= bytes.size()) return;
  const size_t size = bytes.size() - end;
  const std::string where = "offset " + std::to_string(end);
  if (StartsWith(bytes, end, "\xFF\xD8\xFF")) {
    findings->Warning("a second JPEG (" +
                          Plural(static_cast<int>(std::min<size_t>(size, INT32_MAX)), "byte") +
                          ") follows the image's EOI, as an MPO stores its right eye: VR readers "
                          "ignore it and take the right eye from GImage",
                      where);
  } else {
    findings->Warning(Plural(static_cast<int>(std::min<size_t>(size, INT32_MAX)), "byte") +
                          " of trailing data after the image's EOI (ignored by readers)",
                      where);
  }
}

// Walks the segments from SOI to SOS through *checks. False, with an error
// found, when the walk cannot reach the image data.
bool WalkSegments(const std::string& bytes, SegmentChecks* checks, Findings* findings) {
  if (bytes.empty()) {
    findings->Error("the file is empty", "offset 0");
    findings->SetNotAVrPhoto();
    return false;
  }
  if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xD8') {
    findings->Error(
        "not a JPEG: the file does not start with SOI (FF D8), but " + SpacedHex(bytes, 2),
        "offset 0");
    findings->SetNotAVrPhoto();
    return false;
  }
  xmpmeta::JpegMemorySource source(bytes.data(), bytes.size());
  xmpmeta::JpegSegmentWalker walker(&source);
  xmpmeta::JpegSegment segment;
  const auto add = [&](const xmpmeta::JpegSegment& s) {
    const std::string where = "offset " + std::to_string(s.offset);
    if (checks->count() == kMaxSegments) {
      findings->Warning(
          "more than " + std::to_string(kMaxSegments) + " segments before the image data", where);
    }
    const size_t offset = static_cast<size_t>(s.offset);
    checks->Add({s.marker, offset, s.length, KindOf(s.marker, bytes, offset + 4)});
  };
  while (walker.Next(&segment)) {
    if (segment.standalone()) {
      findings->Warning("stray marker FF " +
                            SpacedHex(std::string(1, static_cast<char>(segment.marker)), 1) +
                            " before the image data",
                        "offset " + std::to_string(segment.offset));
      continue;
    }
    add(segment);
  }
  if (walker.stop() == xmpmeta::JpegWalkStop::kScan && walker.ReadScanHeader(&segment)) {
    add(segment);
    return true;
  }
  const std::string where = "offset " + std::to_string(walker.stop_offset());
  const std::string name = MarkerName(walker.stop_marker());
  switch (walker.stop()) {
    case xmpmeta::JpegWalkStop::kNotAMarker:
      findings->Error("a marker expected, byte " +
                          SpacedHex(std::string(1, static_cast<char>(walker.stop_byte())), 1) +
                          " found",
                      where);
      break;
    case xmpmeta::JpegWalkStop::kEndInMarker:
      findings->Error("the file ends inside a marker", where);
      break;
    case xmpmeta::JpegWalkStop::kSecondSoi:
      findings->Error("a second SOI before the image data", where);
      break;
    case xmpmeta::JpegWalkStop::kEoi:
      findings->Error("EOI before the image data", where);
      break;
    case xmpmeta::JpegWalkStop::kZeroMarker:
      findings->Error("byte 00 where a marker belongs", where);
      break;
    case xmpmeta::JpegWalkStop::kLengthCut:
      findings->Error(name + " segment cut off before its length", where);
      break;
    case xmpmeta::JpegWalkStop::kLengthTooSmall:
      findings->Error(
          name + " segment length " + std::to_string(walker.stop_length()) + " is less than 2",
          where);
      break;
    case xmpmeta::JpegWalkStop::kLengthPastEnd:
      findings->Error(name + " segment length " + std::to_string(walker.stop_length()) +
                          " runs past the end of the file (" +
                          std::to_string(walker.stop_available() + 2) + " bytes left)",
                      where);
      break;
    default:  // the end of the file where a marker belongs
      findings->Error("the file ends before the image data (no SOS)", where);
      break;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Metadata and media: properties by namespace URI.

struct Property {
  xmpmeta::FoundProperty found;
  bool extended = false;  // in the extended packet
  bool in_both = false;   // in both packets
  std::string where;      // "GPano:Name (standard XMP)"
};

// Where a record's reader takes a property from.
enum class Rule {
  kStandardFirst,  // GPano, xmpNote: the standard packet, else the extended one
  kMime,           // GImage/GAudio Mime: the standard packet only
  kData,           // GImage/GAudio Data: the extended packet, else the standard one
};

Property Lookup(const xmpmeta::XmpData& xmp, const names::Namespace& ns, const char* name,
                Rule rule = Rule::kStandardFirst) {
  Property property;
  xmpmeta::vr_photo_reader::RecordProperties properties(xmp, ns.uri);
  switch (rule) {
    case Rule::kStandardFirst:
      property.found = properties.StandardFirst(name, &property.extended);
      break;
    case Rule::kMime:
      property.found = xmpmeta::media_record::FindMime(&properties);
      break;
    case Rule::kData:
      property.found = xmpmeta::media_record::FindData(&properties, &property.extended);
      break;
  }
  property.in_both = properties.InStandard(name).found() && properties.InExtended(name).found();
  property.where = std::string(ns.prefix) + ":" + name;
  if (property.in_both) {
    property.where += " (standard and extended XMP)";
  } else if (property.found.found()) {
    property.where += property.extended ? " (extended XMP)" : " (standard XMP)";
  }
  return property;
}

// An error for a property the readers cannot take as one value; true when
// there was one.
bool ReportRepeat(const Property& property, const std::string& name, Findings* findings) {
  if (property.found.repeated()) {
    findings->Error(name + " is given more than once: readers refuse it, ExifTool takes the last",
                    property.where);
    return true;
  }
  if (property.in_both && property.found.found()) {
    findings->Error(name +
                        " is in both packets: readers take the standard one, ExifTool the "
                        "extended one",
                    property.where);
    return true;
  }
  return false;
}

std::string Text(const Property& property) {
  std::string text;
  xmpmeta::PropertyText(property.found, &text);
  return text;
}

bool ParseInteger(const std::string& text, int32_t* value) {
  return xmpmeta::safe_strto32_base(text, value, 10);
}

// GPano's seven required values: the properties (the full size by its
// alternative name when the usual one is missing) and where they go.
struct RequiredGPano {
  struct Value {
    const char* name;
    const char* alternative;
    int32_t* value;
  };
  explicit RequiredGPano(Geometry* g)
      : values{
            {names::gpano::kCroppedAreaLeftPixels, nullptr, &g->left},
            {names::gpano::kCroppedAreaTopPixels, nullptr, &g->top},
            {names::gpano::kCroppedAreaImageWidthPixels, nullptr, &g->width},
            {names::gpano::kCroppedAreaImageHeightPixels, nullptr, &g->height},
            {names::gpano::kFullPanoWidthPixels, names::gpano::kFullPanoImageWidthPixels,
             &g->full_width},
            {names::gpano::kFullPanoHeightPixels, names::gpano::kFullPanoImageHeightPixels,
             &g->full_height},
            {names::gpano::kInitialViewHeadingDegrees, nullptr, &heading},
        } {}
  RequiredGPano(const RequiredGPano&) = delete;
  RequiredGPano& operator=(const RequiredGPano&) = delete;

  int32_t heading = 0;
  const Value values[7];
  std::vector<Property> found;
  std::vector<bool> by_alternative;
  bool any = false;
  bool repeats = false;  // of an alternative name beside the usual one
};

// Looks the required values up. The alternative name beside the usual one
// is unused, but a repeat of it refuses the record all the same.
void LookupRequiredGPano(const xmpmeta::XmpData& xmp, RequiredGPano* r, Findings* findings) {
  const names::Namespace& ns = names::gpano::kNamespace;
  for (const RequiredGPano::Value& v : r->values) {
    r->found.push_back(Lookup(xmp, ns, v.name));
    r->by_alternative.push_back(false);
    if (!r->found.back().found.found() && v.alternative != nullptr) {
      r->found.back() = Lookup(xmp, ns, v.alternative);
      r->by_alternative.back() = r->found.back().found.found();
    }
    r->any = r->any || r->found.back().found.found();
  }
  for (size_t i = 0; i < r->found.size(); ++i) {
    if (r->values[i].alternative == nullptr || r->by_alternative[i]) continue;
    const Property alternative = Lookup(xmp, ns, r->values[i].alternative);
    r->repeats |= ReportRepeat(alternative, std::string(ns.prefix) + ":" + r->values[i].alternative,
                               findings);
  }
}

// Checks and parses the required values; true when all of them are there,
// once, and integers (the heading aside).
bool ParseRequiredGPano(const RequiredGPano& r, Findings* findings) {
  const names::Namespace& ns = names::gpano::kNamespace;
  bool all = true, in_extended = false;
  // The heading is not needed: readers compute it from the crop when it is
  // missing, or (taking whole degrees) when it is not an integer.
  const size_t heading_index = r.found.size() - 1;
  bool heading_known = false;
  double heading_value = 0;
  for (size_t i = 0; i < r.found.size(); ++i) {
    const Property& p = r.found[i];
    const std::string property = std::string(ns.prefix) + ":" + r.values[i].name;
    if (!p.found.found() && i == heading_index) {
      findings->Note(property + " is missing: readers compute the heading from the crop", "GPano");
      continue;
    }
    if (!p.found.found()) {
      findings->Error(property + " is missing", "GPano");
      all = false;
      continue;
    }
    if (r.by_alternative[i]) {
      findings->Warning("the full size goes by its alternative name, not " + property, p.where);
    }
    if (ReportRepeat(
            p,
            r.by_alternative[i] ? std::string(ns.prefix) + ":" + r.values[i].alternative : property,
            findings)) {
      all = false;
      continue;
    }
    in_extended = in_extended || p.extended;
    const std::string text = Text(p);
    double real = 0;
    if (i == heading_index && !ParseInteger(text, r.values[i].value) &&
        xmpmeta::safe_strtod(text, &real) && std::isfinite(real)) {
      findings->Warning(property + " is not a whole number: " + Quoted(text) +
                            ": readers that take whole degrees compute the heading from the "
                            "crop instead",
                        p.where);
      heading_known = true;
      heading_value = real;
    } else if (!ParseInteger(text, r.values[i].value)) {
      findings->Error(property + " is not an integer: " + Quoted(text), p.where);
      all = false;
    } else if (i == heading_index) {
      heading_known = true;
      heading_value = r.heading;
    }
  }
  if (in_extended) {
    findings->Warning(
        "GPano values only in the extended packet (readers of the standard one miss them)",
        "GPano (extended XMP)");
  }
  if (heading_known && all && (heading_value < 0 || heading_value >= 360)) {
    findings->Warning("the initial view heading " + Text(r.found.back()) + " is outside [0, 360)",
                      r.found.back().where);
  }
  return all;
}

// Checks GPano's optional values that readers look at: the pose heading,
// the projection and UsePanoramaViewer. True when one is repeated.
bool CheckOptionalGPano(const xmpmeta::XmpData& xmp, Findings* findings) {
  const names::Namespace& ns = names::gpano::kNamespace;
  bool repeats = false;
  const std::string prefix = std::string(ns.prefix) + ":";
  const Property pose = Lookup(xmp, ns, names::gpano::kPoseHeadingDegrees);
  if (ReportRepeat(pose, prefix + names::gpano::kPoseHeadingDegrees, findings)) {
    repeats = true;
  } else if (pose.found.found()) {
    double value = 0;
    if (!xmpmeta::safe_strtod(Text(pose), &value) || !std::isfinite(value)) {
      findings->Warning("the pose heading is not a number: " + Quoted(Text(pose)), pose.where);
    } else if (value < 0 || value >= 360) {
      findings->Warning("the pose heading " + Text(pose) + " is outside [0, 360)", pose.where);
    }
  }
  const Property projection = Lookup(xmp, ns, names::gpano::kProjectionType);
  if (ReportRepeat(projection, prefix + names::gpano::kProjectionType, findings)) {
    repeats = true;
  } else if (projection.found.found() && Text(projection) != "equirectangular") {
    findings->Warning("the projection " + Quoted(Text(projection)) +
                          " is not equirectangular (readers take it as equirectangular)",
                      projection.where);
  }
  const Property viewer = Lookup(xmp, ns, names::gpano::kUsePanoramaViewer);
  if (ReportRepeat(viewer, prefix + names::gpano::kUsePanoramaViewer, findings)) {
    repeats = true;
  } else if (viewer.found.found()) {
    const std::string value = Lower(Text(viewer));
    if (value != "true" && value != "false") {
      findings->Warning("UsePanoramaViewer is not True or False: " + Quoted(Text(viewer)),
                        viewer.where);
    }
  }
  return repeats;
}

// Checks the crop against the full panorama; false when a size is not
// positive. A crop outside the panorama is an error, a panorama that is
// not 2:1 a warning; both leave the geometry usable.
bool CheckCrop(const Geometry& g, Findings* findings) {
  if (g.width <= 0 || g.height <= 0 || g.full_width <= 0 || g.full_height <= 0) {
    findings->Error("the cropped size " + std::to_string(g.width) + "x" + std::to_string(g.height) +
                        " and the full size " + std::to_string(g.full_width) + "x" +
                        std::to_string(g.full_height) + " must be positive",
                    "GPano");
    return false;
  }
  if (g.left < 0 || g.top < 0 || int64_t{g.left} + g.width > g.full_width ||
      int64_t{g.top} + g.height > g.full_height) {
    findings->Error("the crop " + std::to_string(g.width) + "x" + std::to_string(g.height) +
                        " at (" + std::to_string(g.left) + ", " + std::to_string(g.top) +
                        ") lies outside the full panorama " + std::to_string(g.full_width) + "x" +
                        std::to_string(g.full_height),
                    "GPano");
  }
  if (int64_t{g.full_width} != 2 * int64_t{g.full_height}) {
    findings->Warning("the full panorama " + std::to_string(g.full_width) + "x" +
                          std::to_string(g.full_height) +
                          " is not 2:1: an equirectangular sphere is twice as wide as it is high",
                      "GPano");
  }
  return true;
}

Geometry CheckGPano(const xmpmeta::XmpData& xmp, Findings* findings) {
  Geometry g;
  RequiredGPano required(&g);
  LookupRequiredGPano(xmp, &required, findings);
  g.any = required.any;
  if (!required.any) {
    findings->Error("no GPano metadata (none of its seven required values)", "XMP");
    return g;
  }
  const bool all = ParseRequiredGPano(required, findings);
  const bool repeats = CheckOptionalGPano(xmp, findings) || required.repeats;
  if (!all || repeats) return g;
  g.valid = CheckCrop(g, findings);
  return g;
}

// One media record's Mime and Data (Data from the extended packet first,
// as the readers take it).
struct Media {
  Property mime;
  Property data;
  bool present() const { return mime.found.found() || data.found.found(); }
};

Media LookupMedia(const xmpmeta::XmpData& xmp, const names::Namespace& ns) {
  return {Lookup(xmp, ns, names::kMime, Rule::kMime), Lookup(xmp, ns, names::kData, Rule::kData)};
}

// Whether the record's Mime or Data is given more than once (an error
// found for each).
bool MediaRepeated(const Media& media, const char* record, Findings* findings) {
  const bool mime = ReportRepeat(media.mime, std::string(record) + ":" + names::kMime, findings);
  const bool data = ReportRepeat(media.data, std::string(record) + ":" + names::kData, findings);
  return mime || data;
}

// Decodes the media record's data into *data; false with an error found
// (none for missing data when the extended packet was refused: that error
// says why). Throws std::bad_alloc when memory runs out.
bool DecodeMediaData(const Media& media, const char* record, bool extended_refused,
                     std::string* data, Findings* findings) {
  const std::string name = std::string(record) + ":Data";
  if (!media.data.found.found()) {
    if (!extended_refused) findings->Error(name + " is missing", record);
    return false;
  }
  if (!xmpmeta::PropertyBase64(media.data.found, data)) {
    findings->Error(name + " is not Base64", media.data.where);
    return false;
  }
  if (data->empty()) {
    findings->Error(name + " is empty", media.data.where);
    return false;
  }
  return true;
}

// Returns the right eye's data when it is a JPEG to decode, else "".
std::string CheckGImage(const xmpmeta::XmpData& xmp, bool extended_refused, Findings* findings) {
  const Media media = LookupMedia(xmp, names::gimage::kNamespace);
  if (!media.present()) {
    findings->Error("no GImage: the photo has no right eye", "XMP");
    return "";
  }
  if (MediaRepeated(media, "GImage", findings)) return "";
  std::string declared;
  if (!media.mime.found.found()) {
    findings->Error("GImage:Mime is missing", "GImage");
  } else {
    declared = Lower(Text(media.mime));
  }
  std::string data;
  if (!DecodeMediaData(media, "GImage", extended_refused, &data, findings)) return "";
  const std::string actual = ImageTypeOf(data);
  if (actual.empty()) {
    findings->Error(
        "GImage:Data is no image of a known type (it starts " + SpacedHex(data, 4) + ")",
        media.data.where);
    return "";
  }
  if (!declared.empty() && declared != actual &&
      !(declared == "image/jpg" && actual == "image/jpeg")) {
    findings->Error("GImage:Mime says " + Quoted(Text(media.mime)) + ", the data is " + actual,
                    media.mime.where);
  } else if (declared == "image/jpg") {
    findings->Warning("GImage:Mime \"image/jpg\" is not a registered type (image/jpeg is)",
                      media.mime.where);
  }
  if (actual != "image/jpeg") {
    findings->Warning("the right eye is " + actual + ": only JPEG eyes are decoded and compared",
                      media.data.where);
    return "";
  }
  return data;
}

void CheckGAudio(const xmpmeta::XmpData& xmp, bool extended_refused, Findings* findings) {
  const Media media = LookupMedia(xmp, names::gaudio::kNamespace);
  if (!media.present()) return;
  if (MediaRepeated(media, "GAudio", findings)) return;
  if (!media.mime.found.found()) {
    findings->Error("GAudio:Mime is missing", "GAudio");
  } else if (Lower(Text(media.mime)).rfind("audio/", 0) != 0) {
    findings->Warning("GAudio:Mime " + Quoted(Text(media.mime)) + " is not an audio type",
                      media.mime.where);
  }
  std::string data;
  DecodeMediaData(media, "GAudio", extended_refused, &data, findings);
}

// ---------------------------------------------------------------------------

// The extended packet the standard one names: refused by the reader, its
// GUID and its chunks (the photo's scan) and the other extended segments.
void CheckExtendedXmp(const Photo& photo, Findings* findings) {
  const ExtendedXmpScan& scan = photo.extended;
  const std::string& guid = scan.guid;
  if (photo.status.failure == xmpmeta::XmpReadStatus::kExtendedRefused) {
    findings->Error("extended packet refused: " + photo.status.reason, "extended XMP");
  }
  // Two GUIDs name no one packet (the photo's GUID is then ""): the chunks
  // are not checked against either.
  const Property note = Lookup(photo.xmp, names::kNoteNamespace, names::kHasExtendedXmp);
  const bool guid_repeated = note.found.repeated() && !note.extended;
  const std::string guid_where = "xmpNote:HasExtendedXMP " + Quoted(guid);
  if (!guid.empty() && guid.size() != kGuidSize) {
    findings->Error("the extended packet's GUID is not 32 characters", guid_where);
  } else if (!guid.empty() && scan.matching_segments == 0) {
    findings->Error("no extended XMP segment carries the GUID the standard packet names",
                    guid_where);
  } else if (!guid.empty() && !scan.complete) {
    findings->Error("the extended XMP chunks do not make one packet: " + scan.problem,
                    "extended XMP, " + Plural(scan.matching_segments, "segment"));
  } else if (!guid.empty() && !scan.digest_matches) {
    findings->Error("the extended packet's MD5 is " + scan.md5_hex + ", not its GUID", guid_where);
  }
  if (guid_repeated) {
    // Reported above.
  } else if (guid.empty() && scan.segments > 0) {
    findings->Warning(
        Plural(scan.segments, "extended XMP segment") + " but the standard packet names no GUID",
        "extended XMP");
  } else if (!scan.other_guids.empty()) {
    // The first few GUIDs by name, the rest by number.
    constexpr size_t kNamed = 4;
    std::string list;
    for (size_t i = 0; i < scan.other_guids.size() && i < kNamed; ++i) {
      list += (list.empty() ? "" : ", ") + Quoted(scan.other_guids[i]);
    }
    const size_t unnamed = scan.other_guids.size() > kNamed ? scan.other_guids.size() - kNamed : 0;
    if (scan.more_other_guids) {
      list += " and more than " + std::to_string(unnamed) + " others";
    } else if (unnamed > 0) {
      list += " and " + std::to_string(unnamed) + " others";
    }
    findings->Warning("extended XMP segments of another GUID (ignored): " + list, "extended XMP");
  }
  if (scan.short_segments > 0) {
    findings->Warning(Plural(scan.short_segments, "extended XMP segment") +
                          " too short for a chunk header (ignored)",
                      "extended XMP");
  }
  if (scan.copied_chunks > 0) {
    findings->Warning(scan.copied_chunks == 1
                          ? "1 extended XMP chunk is a copy of another (same offset, length and "
                            "bytes; ignored)"
                          : std::to_string(scan.copied_chunks) +
                                " extended XMP chunks are copies of others (same offset, length "
                                "and bytes; ignored)",
                      "extended XMP");
  }
}

}  // namespace

bool CheckPhotoBytes(InputFile* in, const std::string& bytes, Findings* findings,
                     std::string* reason) {
  SegmentChecks segments(findings);
  const bool walked = WalkSegments(bytes, &segments, findings);
  if (!walked && segments.count() == 0) return true;
  segments.Finish();
  if (segments.first_exif().length > 0) CheckOrientation(bytes, segments.first_exif(), findings);
  if (walked) CheckTrailingData(bytes, segments.scan(), findings);

  // What the photo holds, as the commands that read it take it.
  Photo photo;
  if (!ReadPhotoXmp(in, &photo, reason)) {
    if (*reason == kOutOfMemory) throw std::bad_alloc();
    return false;
  }
  if (!FinishScan(&photo, reason)) return false;
  const xmpmeta::XmpData& xmp = photo.xmp;
  const xmpmeta::XmpReadStatus& status = photo.status;
  if (xmp.StandardSection() == nullptr) {
    if (segments.has_standard()) {
      const std::string& why = status.reason;
      findings->Error(why.rfind("not well-formed", 0) == 0 ? "the standard XMP packet is " + why
                      : !why.empty() ? "the standard XMP packet refused: " + why
                                     : std::string("the standard XMP packet cannot be read"),
                      "standard XMP");
    } else {
      // What a tool that removes the standard packet alone leaves behind.
      if (photo.extended.segments > 0) {
        findings->Warning(Plural(photo.extended.segments, "extended XMP segment") +
                              " that no standard packet names (left behind when it was "
                              "removed; ignored)",
                          "extended XMP");
      }
    }
    return true;
  }

  const bool extended_refused = status.failure == xmpmeta::XmpReadStatus::kExtendedRefused;
  CheckExtendedXmp(photo, findings);

  const Geometry geometry = CheckGPano(xmp, findings);
  const std::string right_jpeg = CheckGImage(xmp, extended_refused, findings);
  if (!geometry.any && !LookupMedia(xmp, names::gimage::kNamespace).present()) {
    findings->SetNotAVrPhoto();
  }
  CheckGAudio(xmp, extended_refused, findings);

  Eye left, right;
  std::string error;
  if (walked && !DecodeEye(bytes, &left, &error)) {
    findings->Error("the left eye does not decode: " + error, "left eye");
  }
  if (!right_jpeg.empty() && !DecodeEye(right_jpeg, &right, &error)) {
    findings->Error("the right eye does not decode: " + error, "GImage:Data");
  }
  CheckEyes(geometry, left, right, findings);
  return true;
}

std::string Plural(int n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::kError:
      return "error";
    case Severity::kWarning:
      return "warning";
    case Severity::kNote:
      break;
  }
  return "note";
}

bool CheckPhotoFindings(InputFile* in, const std::string& bytes, std::vector<CheckFinding>* out,
                        std::string* reason) {
  Findings findings;
  if (!CheckPhotoBytes(in, bytes, &findings, reason)) return false;
  for (const Finding& f : findings.list()) {
    out->push_back({SeverityName(f.severity), f.what, f.where});
  }
  return true;
}

}  // namespace vrphoto
