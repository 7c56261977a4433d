// GPano panorama record: construction and serialization.
#include "xmpmeta/gpano.h"

#include <new>

#include "xmpmeta/external/miniglog/glog/logging.h"

namespace xmpmeta {
namespace {

const char kPrefix[] = "GPano";
const char kNamespaceHref[] = "http://ns.google.com/photos/1.0/panorama/";

const char kCroppedAreaLeftPixels[] = "CroppedAreaLeftPixels";
const char kCroppedAreaTopPixels[] = "CroppedAreaTopPixels";
const char kCroppedAreaImageWidthPixels[] = "CroppedAreaImageWidthPixels";
const char kCroppedAreaImageHeightPixels[] = "CroppedAreaImageHeightPixels";
const char kFullPanoWidthPixels[] = "FullPanoWidthPixels";
const char kFullPanoHeightPixels[] = "FullPanoHeightPixels";
const char kInitialViewHeadingDegrees[] = "InitialViewHeadingDegrees";
const char kPoseHeadingDegrees[] = "PoseHeadingDegrees";
const char kProjectionType[] = "ProjectionType";
const char kUsePanoramaViewer[] = "UsePanoramaViewer";

const char kEquirectangularText[] = "equirectangular";
const char kUnknownText[] = "unknown";

// The properties of `meta_data` through a non-null serializer.
bool WriteProperties(const PanoMetaData& meta_data, xml::Serializer* serializer,
                     bool include_optional_fields) {
  const struct {
    const char* name;
    std::int32_t value;
  } required[] = {
      {kCroppedAreaLeftPixels, meta_data.cropped_area_left_pixels},
      {kCroppedAreaTopPixels, meta_data.cropped_area_top_pixels},
      {kCroppedAreaImageWidthPixels, meta_data.cropped_area_image_width_pixels},
      {kCroppedAreaImageHeightPixels, meta_data.cropped_area_image_height_pixels},
      {kFullPanoWidthPixels, meta_data.full_pano_width_pixels},
      {kFullPanoHeightPixels, meta_data.full_pano_height_pixels},
      {kInitialViewHeadingDegrees, meta_data.initial_view_heading_degrees},
  };
  for (const auto& property : required) {
    if (!serializer->WriteProperty(kPrefix, property.name, std::to_string(property.value))) {
      return false;
    }
  }
  if (!include_optional_fields) return true;

  return serializer->WriteProperty(kPrefix, kPoseHeadingDegrees,
                                   std::to_string(meta_data.pose_heading_degrees)) &&
         serializer->WriteProperty(
             kPrefix, kProjectionType,
             meta_data.projection_type == kEquirectangular ? kEquirectangularText : kUnknownText) &&
         serializer->WriteProperty(kPrefix, kUsePanoramaViewer,
                                   meta_data.use_panorama_viewer ? "True" : "False");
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
    ns_name_href_map->emplace(kPrefix, kNamespaceHref);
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

}  // namespace xmpmeta
