// Reading side of the VR photo records: GPano, GImage and GAudio rebuilt
// from a parsed XMP packet or straight from a JPEG file.
//
// Every property is looked up in all rdf:Description elements of its
// packet, in document order, first match wins (see rdf_lookup_internal.h). Reading
// is lenient: GPano accepts the alternative full-size names, computes a
// missing initial heading and leaves optional properties at their defaults;
// GImage and GAudio take "Data" from the standard packet when the extended
// one does not carry it. The parser and the deserializer log what they
// could not find; the only line of this file's own is for a read stopped by
// an exception (out of memory on a large Data value), which never leaves:
// the call gives null or false instead.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "xmpmeta/external/miniglog/glog/logging.h"
#include "xmpmeta/gaudio.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/rdf_lookup_internal.h"
#include "xmpmeta/xml/deserializer_impl.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"

namespace xmpmeta {
namespace {

constexpr char kGPanoPrefix[] = "GPano";
constexpr char kGImagePrefix[] = "GImage";
constexpr char kGAudioPrefix[] = "GAudio";
constexpr char kMime[] = "Mime";
constexpr char kData[] = "Data";

// Typed reads of one packet's properties, each on the Description that
// carries the property.
class PacketReader {
 public:
  explicit PacketReader(const xmlDocPtr doc) : descriptions_(doc) {}

  bool Has(const char* prefix, const char* name) const { return descriptions_.Has(prefix, name); }

  bool ParseInt(const char* prefix, const char* name, int* value) const {
    return On(prefix, name).ParseInt(prefix, name, value);
  }
  bool ParseString(const char* prefix, const char* name, std::string* value) const {
    return On(prefix, name).ParseString(prefix, name, value);
  }
  bool ParseBoolean(const char* prefix, const char* name, bool* value) const {
    return On(prefix, name).ParseBoolean(prefix, name, value);
  }
  bool ParseBase64(const char* prefix, const char* name, std::string* value) const {
    return On(prefix, name).ParseBase64(prefix, name, value);
  }

 private:
  xml::DeserializerImpl On(const char* prefix, const char* name) const {
    return xml::DeserializerImpl(descriptions_.HolderOf(prefix, name));
  }

  PacketDescriptions descriptions_;
};

// (left + width / 2) * 360 / full_width with truncating divisions; 0 for a
// zero full width. Computed in 64 bits and clamped to the 32-bit range, so
// values from a file never overflow.
int32_t ComputeInitialHeading(int32_t left, int32_t width, int32_t full_width) {
  if (full_width == 0) return 0;
  int64_t heading = (static_cast<int64_t>(left) + width / 2) * 360 / full_width;
  heading = std::min<int64_t>(heading, std::numeric_limits<int32_t>::max());
  heading = std::max<int64_t>(heading, std::numeric_limits<int32_t>::min());
  return static_cast<int32_t>(heading);
}

// Reads prefix:Mime from the standard packet and prefix:Data (Base64) from
// the extended packet, or from the standard packet when the extended one
// does not carry it. False when either cannot be read or decoded.
bool ReadMedia(const XmpData& xmp, const char* prefix, std::string* mime, std::string* data) {
  PacketReader standard(xmp.StandardSection());
  if (!standard.ParseString(prefix, kMime, mime)) return false;
  if (xmp.ExtendedSection() == nullptr && standard.Has(prefix, kData)) {
    return standard.ParseBase64(prefix, kData, data);
  }
  PacketReader extended(xmp.ExtendedSection());
  if (!extended.Has(prefix, kData) && standard.Has(prefix, kData)) {
    return standard.ParseBase64(prefix, kData, data);
  }
  // In the extended packet, or nowhere (then this fails as it logs).
  return extended.ParseBase64(prefix, kData, data);
}

// Runs `read` and gives its result, or `failure` (logged) when it throws.
template <typename Result, typename Read>
Result NoThrow(Result failure, Read read) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
    XMP_LOG(WARNING) << "VR photo read: out of memory";
  } catch (...) {
    XMP_LOG(WARNING) << "VR photo read failed";
  }
  return failure;
}

bool MimePresent(const XmpData& xmp, const char* prefix) {
  std::string mime;
  return PacketReader(xmp.StandardSection()).ParseString(prefix, kMime, &mime);
}

bool MimePresentInFile(const std::string& filename, const char* prefix) {
  XmpData xmp;
  return ReadXmpHeader(filename, true, &xmp) && MimePresent(xmp, prefix);
}

}  // namespace

std::unique_ptr<GPano> GPano::FromXmp(const XmpData& xmp) {
  return NoThrow(std::unique_ptr<GPano>(), [&]() -> std::unique_ptr<GPano> {
    PacketReader reader(xmp.StandardSection());
    std::unique_ptr<GPano> gpano(new GPano());
    PanoMetaData& meta = gpano->meta_data_;

    if (!reader.ParseInt(kGPanoPrefix, "CroppedAreaLeftPixels", &meta.cropped_area_left_pixels) ||
        !reader.ParseInt(kGPanoPrefix, "CroppedAreaTopPixels", &meta.cropped_area_top_pixels) ||
        !reader.ParseInt(kGPanoPrefix, "CroppedAreaImageWidthPixels",
                         &meta.cropped_area_image_width_pixels) ||
        !reader.ParseInt(kGPanoPrefix, "CroppedAreaImageHeightPixels",
                         &meta.cropped_area_image_height_pixels)) {
      return nullptr;
    }
    if (!reader.ParseInt(kGPanoPrefix, "FullPanoWidthPixels", &meta.full_pano_width_pixels) &&
        !reader.ParseInt(kGPanoPrefix, "FullPanoImageWidthPixels", &meta.full_pano_width_pixels)) {
      return nullptr;
    }
    if (!reader.ParseInt(kGPanoPrefix, "FullPanoHeightPixels", &meta.full_pano_height_pixels) &&
        !reader.ParseInt(kGPanoPrefix, "FullPanoImageHeightPixels",
                         &meta.full_pano_height_pixels)) {
      return nullptr;
    }
    if (!reader.ParseInt(kGPanoPrefix, "InitialViewHeadingDegrees",
                         &meta.initial_view_heading_degrees)) {
      meta.initial_view_heading_degrees =
          ComputeInitialHeading(meta.cropped_area_left_pixels, meta.cropped_area_image_width_pixels,
                                meta.full_pano_width_pixels);
    }
    // Optional: absent leaves the default; a bad value keeps what ParseInt stored.
    reader.ParseInt(kGPanoPrefix, "PoseHeadingDegrees", &meta.pose_heading_degrees);
    std::string projection;
    if (reader.ParseString(kGPanoPrefix, "ProjectionType", &projection) &&
        projection == "equirectangular") {
      meta.projection_type = kEquirectangular;
    }
    reader.ParseBoolean(kGPanoPrefix, "UsePanoramaViewer", &meta.use_panorama_viewer);
    return gpano;
  });
}

std::unique_ptr<GPano> GPano::FromJpegFile(const std::string& filename) {
  return NoThrow(std::unique_ptr<GPano>(), [&] {
    XmpData xmp;
    return ReadXmpHeader(filename, true, &xmp) ? FromXmp(xmp) : nullptr;
  });
}

std::unique_ptr<GImage> GImage::FromXmp(const XmpData& xmp) {
  return NoThrow(std::unique_ptr<GImage>(), [&]() -> std::unique_ptr<GImage> {
    std::string mime;
    std::string data;
    if (!ReadMedia(xmp, kGImagePrefix, &mime, &data)) return nullptr;
    return std::unique_ptr<GImage>(new GImage(std::move(data), std::move(mime)));
  });
}

std::unique_ptr<GImage> GImage::FromJpegFile(const std::string& filename) {
  return NoThrow(std::unique_ptr<GImage>(), [&] {
    XmpData xmp;
    return ReadXmpHeader(filename, false, &xmp) ? FromXmp(xmp) : nullptr;
  });
}

bool GImage::IsPresent(const XmpData& xmp) {
  return NoThrow(false, [&] { return MimePresent(xmp, kGImagePrefix); });
}

bool GImage::IsPresent(const std::string& filename) {
  return NoThrow(false, [&] { return MimePresentInFile(filename, kGImagePrefix); });
}

std::unique_ptr<GAudio> GAudio::FromXmp(const XmpData& xmp) {
  return NoThrow(std::unique_ptr<GAudio>(), [&]() -> std::unique_ptr<GAudio> {
    std::string mime;
    std::string data;
    if (!ReadMedia(xmp, kGAudioPrefix, &mime, &data)) return nullptr;
    return std::unique_ptr<GAudio>(new GAudio(std::move(data), std::move(mime)));
  });
}

std::unique_ptr<GAudio> GAudio::FromJpegFile(const std::string& filename) {
  return NoThrow(std::unique_ptr<GAudio>(), [&] {
    XmpData xmp;
    return ReadXmpHeader(filename, false, &xmp) ? FromXmp(xmp) : nullptr;
  });
}

bool GAudio::IsPresent(const XmpData& xmp) {
  return NoThrow(false, [&] { return MimePresent(xmp, kGAudioPrefix); });
}

bool GAudio::IsPresent(const std::string& filename) {
  return NoThrow(false, [&] { return MimePresentInFile(filename, kGAudioPrefix); });
}

}  // namespace xmpmeta
