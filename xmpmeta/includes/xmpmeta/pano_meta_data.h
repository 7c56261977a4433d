// Geometry of a panorama image: where the image lies inside the full 360 x
// 180 degree panorama, and how a viewer should show it. A plain, copyable
// record; values are stored as given, never range-checked.
#ifndef XMPMETA_PANO_META_DATA_H_
#define XMPMETA_PANO_META_DATA_H_

#include <cstdint>

namespace xmpmeta {

// Projection of the full panorama. A record that holds any value other
// than kEquirectangular is written as "unknown". On reading, any projection
// text (a "cylindrical" one, say) leaves the record's default,
// kEquirectangular: kUnknown is never read back.
enum PanoProjectionType : std::int32_t {
  kEquirectangular = 0,
  kUnknown = 1,
};

struct PanoMetaData {
  std::int32_t full_pano_width_pixels = 0;                // GPano:FullPanoWidthPixels
  std::int32_t full_pano_height_pixels = 0;               // GPano:FullPanoHeightPixels
  std::int32_t cropped_area_image_width_pixels = 0;       // GPano:CroppedAreaImageWidthPixels
  std::int32_t cropped_area_image_height_pixels = 0;      // GPano:CroppedAreaImageHeightPixels
  std::int32_t cropped_area_left_pixels = 0;              // GPano:CroppedAreaLeftPixels
  std::int32_t cropped_area_top_pixels = 0;               // GPano:CroppedAreaTopPixels
  std::int32_t initial_view_heading_degrees = 0;          // GPano:InitialViewHeadingDegrees
  std::int32_t pose_heading_degrees = 0;                  // GPano:PoseHeadingDegrees
  PanoProjectionType projection_type = kEquirectangular;  // GPano:ProjectionType
  bool use_panorama_viewer = true;                        // GPano:UsePanoramaViewer
};

}  // namespace xmpmeta

#endif  // XMPMETA_PANO_META_DATA_H_
