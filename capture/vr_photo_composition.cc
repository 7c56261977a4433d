// VR photo composition: the left-eye JPEG with XMP that describes the
// panorama geometry (GPano) and carries the right-eye JPEG (GImage).
#include "nelu/vr_photo_composition.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

#include "capture/vr_photo_composition_internal.h"
#include "common/capture_log.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/vr_photo_writer.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_writer.h"

namespace nelu {
namespace {

constexpr char kSignature[] =
    "int XMPMetaWriter(const string &, const string &, nelu::recorder::MetaData, std::ostream *)";
constexpr char kRightEyeMime[] = "image/jpeg";

// Signed 32-bit steps with two's-complement wrap-around (no undefined
// behaviour for any frame size).
std::int32_t WrapToInt32(std::uint32_t value) {
  return value <= INT32_MAX ? static_cast<std::int32_t>(value)
                            : static_cast<std::int32_t>(value - 0x80000000u) - INT32_MAX - 1;
}
std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
  return WrapToInt32(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t WrapSub(std::int32_t a, std::int32_t b) {
  return WrapToInt32(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
std::int32_t WrapMul(std::int32_t a, std::int32_t b) {
  return WrapToInt32(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// An input stream over bytes that outlive it, read in place: the section
// reader gets the left-eye JPEG without a copy. Seekable within the bytes.
class InPlaceBuffer : public std::streambuf {
 public:
  explicit InPlaceBuffer(const std::string& bytes) {
    char* begin = const_cast<char*>(bytes.data());  // never written through
    setg(begin, begin, begin + bytes.size());
  }

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override {
    if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
    const off_type base = dir == std::ios_base::beg   ? 0
                          : dir == std::ios_base::cur ? gptr() - eback()
                                                      : egptr() - eback();
    return seekpos(pos_type(base + offset), which);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
    const off_type target = off_type(position);
    if ((which & std::ios_base::in) == 0 || target < 0 || target > egptr() - eback()) {
      return pos_type(off_type(-1));
    }
    setg(eback(), eback() + target, egptr());
    return position;
  }
};

}  // namespace

xmpmeta::PanoMetaData PanoGeometryFromFrame(std::uint32_t frame_width, std::uint32_t frame_height) {
  xmpmeta::PanoMetaData geometry;
  geometry.full_pano_width_pixels = WrapToInt32((frame_width * 360u) / 360u);
  geometry.full_pano_height_pixels = WrapToInt32((frame_height * 180u) / 180u);
  geometry.cropped_area_image_width_pixels = WrapToInt32(frame_width / 2u);
  geometry.cropped_area_image_height_pixels = WrapToInt32(frame_height);
  geometry.cropped_area_left_pixels =
      WrapSub(geometry.full_pano_width_pixels, geometry.cropped_area_image_width_pixels) / 4;
  geometry.cropped_area_top_pixels =
      WrapSub(geometry.full_pano_height_pixels, geometry.cropped_area_image_height_pixels) / 2;
  geometry.initial_view_heading_degrees =
      geometry.full_pano_width_pixels == 0
          ? 0
          : WrapMul(WrapAdd(geometry.cropped_area_image_width_pixels / 2,
                            geometry.cropped_area_left_pixels),
                    360) /
                geometry.full_pano_width_pixels;
  geometry.pose_heading_degrees = 0;
  geometry.projection_type = xmpmeta::kEquirectangular;
  geometry.use_panorama_viewer = true;
  return geometry;
}

VrPhotoComposer::VrPhotoComposer() = default;
VrPhotoComposer::~VrPhotoComposer() = default;

void VrPhotoComposer::PrepareRightEye(const std::string& right_jpeg,
                                      const recorder::MetaData& meta) {
  const xmpmeta::PanoMetaData geometry = PanoGeometryFromFrame(meta.frame_width, meta.frame_height);
  std::unique_ptr<xmpmeta::GPano> gpano = xmpmeta::GPano::CreateFromData(geometry);
  std::unique_ptr<xmpmeta::GImage> gimage =
      xmpmeta::GImage::CreateFromData(right_jpeg, std::string(kRightEyeMime));
  if (gimage == nullptr) {
    failure_ = "Could not create GImage from the right eye JPEG";
    return;
  }
  std::unique_ptr<xmpmeta::XmpData> xmp_data = xmpmeta::CreateXmpData(true);
  if (!xmpmeta::WriteVrPhotoMetaToXmp(*gimage, *gpano, nullptr, xmp_data.get())) {
    failure_ = "Could not serialize GPano metadata to XMP";
    return;
  }
  gimage.reset();
  gpano.reset();
  if (!xmpmeta::PrepareXmpSections(*xmp_data, &sections_)) {
    failure_ = "Could not write XmpData";
    return;
  }
  failure_ = nullptr;
}

int VrPhotoComposer::WriteWithLeftEye(const std::string& left_jpeg, std::ostream* out) {
  using nelu::module::kCaptureImage;
  NELU_LOGD(kCaptureImage, kSignature, "Enter");
  if (failure_ != nullptr) {
    NELU_LOGE(kCaptureImage, kSignature, "%s", failure_);
    return -1;
  }
  InPlaceBuffer left_bytes(left_jpeg);
  std::istream left_stream(&left_bytes);
  if (!xmpmeta::AddPreparedXmpToJpegStream(&left_stream, &sections_, out)) {
    NELU_LOGE(kCaptureImage, kSignature, "Could not write XmpData");
    return -1;
  }
  NELU_LOGD(kCaptureImage, kSignature, "Exit");
  return 0;
}

}  // namespace nelu

int XMPMetaWriter(const std::string& left_jpeg, const std::string& right_jpeg,
                  nelu::recorder::MetaData meta, std::ostream* out) {
  using nelu::module::kCaptureImage;
  NELU_LOGD(kCaptureImage, nelu::kSignature, "Enter");

  const std::string mime(nelu::kRightEyeMime);
  const xmpmeta::PanoMetaData geometry =
      nelu::PanoGeometryFromFrame(meta.frame_width, meta.frame_height);

  std::unique_ptr<xmpmeta::GPano> gpano = xmpmeta::GPano::CreateFromData(geometry);
  std::unique_ptr<xmpmeta::GImage> gimage = xmpmeta::GImage::CreateFromData(right_jpeg, mime);
  if (gimage == nullptr) {
    // The factory refuses empty data: there is no right eye to carry.
    NELU_LOGE(kCaptureImage, nelu::kSignature, "Could not create GImage from the right eye JPEG");
    return -1;
  }
  std::unique_ptr<xmpmeta::XmpData> xmp_data = xmpmeta::CreateXmpData(true);

  if (!xmpmeta::WriteVrPhotoMetaToXmp(*gimage, *gpano, nullptr, xmp_data.get())) {
    NELU_LOGE(kCaptureImage, nelu::kSignature, "Could not serialize GPano metadata to XMP");
    return -1;
  }

  // The records are in the packet now; their copy of the right eye goes.
  gimage.reset();
  gpano.reset();

  nelu::InPlaceBuffer left_bytes(left_jpeg);
  std::istream left_stream(&left_bytes);
  if (!xmpmeta::AddXmpMetaToJpegStream(&left_stream, *xmp_data, out)) {
    NELU_LOGE(kCaptureImage, nelu::kSignature, "Could not write XmpData");
    return -1;
  }

  NELU_LOGD(kCaptureImage, nelu::kSignature, "Exit");
  return 0;
}
