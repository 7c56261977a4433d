// GPano panorama record: construction, serialization and reading back.
//
// Reading is lenient where writing is strict: the alternative full-size
// names are accepted, a missing initial heading is computed, and optional
// properties left out keep their defaults. Each property is looked up by
// the GPano namespace URI in the standard packet, else in the extended one
// (another writer moves GPano there when the standard packet is full).
#include "xmpmeta/gpano.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "xmpmeta/external/miniglog/glog/logging.h"
#include "xmpmeta/record_names_internal.h"
#include "xmpmeta/vr_photo_reader_internal.h"
#include "xmpmeta/xmp_parser.h"

namespace xmpmeta {
namespace {

namespace names = record_names::gpano;
const char* const kPrefix = names::kNamespace.prefix;

const char kEquirectangularText[] = "equirectangular";
const char kUnknownText[] = "unknown";

// The properties of `meta_data` through a non-null serializer.
bool WriteProperties(const PanoMetaData& meta_data, xml::Serializer* serializer,
                     bool include_optional_fields) {
  const struct {
    const char* name;
    std::int32_t value;
  } required[] = {
      {names::kCroppedAreaLeftPixels, meta_data.cropped_area_left_pixels},
      {names::kCroppedAreaTopPixels, meta_data.cropped_area_top_pixels},
      {names::kCroppedAreaImageWidthPixels, meta_data.cropped_area_image_width_pixels},
      {names::kCroppedAreaImageHeightPixels, meta_data.cropped_area_image_height_pixels},
      {names::kFullPanoWidthPixels, meta_data.full_pano_width_pixels},
      {names::kFullPanoHeightPixels, meta_data.full_pano_height_pixels},
      {names::kInitialViewHeadingDegrees, meta_data.initial_view_heading_degrees},
  };
  for (const auto& property : required) {
    if (!serializer->WriteProperty(kPrefix, property.name, std::to_string(property.value))) {
      return false;
    }
  }
  if (!include_optional_fields) return true;

  return serializer->WriteProperty(kPrefix, names::kPoseHeadingDegrees,
                                   std::to_string(meta_data.pose_heading_degrees)) &&
         serializer->WriteProperty(
             kPrefix, names::kProjectionType,
             meta_data.projection_type == kEquirectangular ? kEquirectangularText : kUnknownText) &&
         serializer->WriteProperty(kPrefix, names::kUsePanoramaViewer,
                                   meta_data.use_panorama_viewer ? "True" : "False");
}

// (left + width / 2) * 360 / full_width with truncating divisions; 0 for a
// zero full width. Computed in 64 bits and clamped to the 32-bit range, so
// values from a file never overflow.
std::int32_t ComputeInitialHeading(std::int32_t left, std::int32_t width, std::int32_t full_width) {
  if (full_width == 0) return 0;
  std::int64_t heading = (static_cast<std::int64_t>(left) + width / 2) * 360 / full_width;
  heading = std::min<std::int64_t>(heading, std::numeric_limits<std::int32_t>::max());
  heading = std::max<std::int64_t>(heading, std::numeric_limits<std::int32_t>::min());
  return static_cast<std::int32_t>(heading);
}

// Every property the reader looks at.
const char* const kAllNames[] = {
    names::kCroppedAreaLeftPixels,
    names::kCroppedAreaTopPixels,
    names::kCroppedAreaImageWidthPixels,
    names::kCroppedAreaImageHeightPixels,
    names::kFullPanoWidthPixels,
    names::kFullPanoImageWidthPixels,
    names::kFullPanoHeightPixels,
    names::kFullPanoImageHeightPixels,
    names::kInitialViewHeadingDegrees,
    names::kPoseHeadingDegrees,
    names::kProjectionType,
    names::kUsePanoramaViewer,
};

// Reads the record's properties into *meta (the defaults); false when a
// required one is missing or not an integer, or any one is repeated.
bool ReadProperties(const XmpData& xmp, PanoMetaData* meta) {
  vr_photo_reader::RecordProperties properties(xmp, names::kNamespace.uri);
  // A repeat refuses the record, optional properties included: which value
  // counts is not certain (other readers take the last one).
  for (const char* name : kAllNames) {
    if (properties.StandardFirst(name).repeated()) {
      XMP_LOG(WARNING) << "Property given more than once: " << name;
      return false;
    }
  }
  auto read_int = [&](const char* name, std::int32_t* value) {
    return vr_photo_reader::ReadInt(properties.StandardFirst(name), name, value);
  };
  if (!read_int(names::kCroppedAreaLeftPixels, &meta->cropped_area_left_pixels) ||
      !read_int(names::kCroppedAreaTopPixels, &meta->cropped_area_top_pixels) ||
      !read_int(names::kCroppedAreaImageWidthPixels, &meta->cropped_area_image_width_pixels) ||
      !read_int(names::kCroppedAreaImageHeightPixels, &meta->cropped_area_image_height_pixels)) {
    return false;
  }
  if (!read_int(names::kFullPanoWidthPixels, &meta->full_pano_width_pixels) &&
      !read_int(names::kFullPanoImageWidthPixels, &meta->full_pano_width_pixels)) {
    return false;
  }
  if (!read_int(names::kFullPanoHeightPixels, &meta->full_pano_height_pixels) &&
      !read_int(names::kFullPanoImageHeightPixels, &meta->full_pano_height_pixels)) {
    return false;
  }
  if (!read_int(names::kInitialViewHeadingDegrees, &meta->initial_view_heading_degrees)) {
    meta->initial_view_heading_degrees =
        ComputeInitialHeading(meta->cropped_area_left_pixels, meta->cropped_area_image_width_pixels,
                              meta->full_pano_width_pixels);
  }
  // Optional: absent leaves the default; a bad value keeps what ReadInt stored.
  read_int(names::kPoseHeadingDegrees, &meta->pose_heading_degrees);
  // Only equirectangular is known; any other text leaves the default, which
  // is equirectangular too.
  std::string projection;
  if (vr_photo_reader::ReadText(properties.StandardFirst(names::kProjectionType),
                                names::kProjectionType, &projection) &&
      projection == kEquirectangularText) {
    meta->projection_type = kEquirectangular;
  }
  vr_photo_reader::ReadBoolean(properties.StandardFirst(names::kUsePanoramaViewer),
                               names::kUsePanoramaViewer, &meta->use_panorama_viewer);
  return true;
}

// Whether the extended packet of a file whose standard packet was read
// into `xmp` must be read for GPano: the standard packet carries no GPano
// property and names an extended packet.
bool GPanoMayBeExtended(const XmpData& xmp) {
  const PacketDescriptions standard(xmp.StandardSection());
  return !standard.CarriesNamespace(names::kNamespace.uri) &&
         standard.Find(record_names::kNoteNamespace.uri, record_names::kHasExtendedXmp).found();
}

}  // namespace

GPano::GPano() = default;

std::unique_ptr<GPano> GPano::CreateFromData(const PanoMetaData& data) {
  std::unique_ptr<GPano> gpano(new (std::nothrow) GPano());
  if (gpano == nullptr) {
    XMP_LOG(ERROR) << "Could not allocate GPano";
    return nullptr;
  }
  gpano->meta_data_ = data;
  return gpano;
}

const PanoMetaData& GPano::GetPanoMetaData() const { return meta_data_; }

void GPano::GetNamespaces(std::unordered_map<std::string, std::string>* ns_name_href_map) const {
  if (ns_name_href_map == nullptr) {
    XMP_LOG(ERROR) << "Namespace list or own namespace is null";
    return;
  }
  try {
    ns_name_href_map->emplace(kPrefix, names::kNamespace.uri);
  } catch (...) {
    // Out of memory: the prefix stays missing, and the writes that need it fail.
    XMP_LOG(ERROR) << "Could not add the namespace " << kPrefix;
  }
}

bool GPano::Serialize(xml::Serializer* serializer) const { return Serialize(serializer, false); }

bool GPano::Serialize(xml::Serializer* serializer, bool include_optional_fields) const {
  if (serializer == nullptr) {
    XMP_LOG(ERROR) << "Serializer is null";
    return false;
  }
  try {
    return WriteProperties(meta_data_, serializer, include_optional_fields);
  } catch (...) {
    // The property names (std::string arguments) did not fit in memory.
    XMP_LOG(ERROR) << "Out of memory while serializing";
    return false;
  }
}

std::unique_ptr<GPano> GPano::FromXmp(const XmpData& xmp) {
  return vr_photo_reader::NoThrow(std::unique_ptr<GPano>(), [&]() -> std::unique_ptr<GPano> {
    std::unique_ptr<GPano> gpano(new GPano());
    if (!ReadProperties(xmp, &gpano->meta_data_)) return nullptr;
    return gpano;
  });
}

std::unique_ptr<GPano> GPano::FromJpegFile(const std::string& filename) {
  return vr_photo_reader::NoThrow(std::unique_ptr<GPano>(), [&]() -> std::unique_ptr<GPano> {
    XmpData xmp;
    if (!ReadXmpHeader(filename, true, &xmp)) return nullptr;
    if (!GPanoMayBeExtended(xmp)) return FromXmp(xmp);
    XmpData both;
    if (!ReadXmpHeader(filename, false, &both)) return nullptr;
    return FromXmp(both);
  });
}

}  // namespace xmpmeta
