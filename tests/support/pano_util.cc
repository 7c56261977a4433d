// Panorama geometry records in tests (see pano_util.h).
#include "support/pano_util.h"

#include <tuple>

namespace nelu_test {

// Pose heading, projection type and viewer flag are not assigned here, so they hold what default
// construction of PanoMetaData gives them.
xmpmeta::PanoMetaData Pano(int32_t full_width, int32_t full_height, int32_t cropped_width,
                           int32_t cropped_height, int32_t left, int32_t top, int32_t heading) {
  xmpmeta::PanoMetaData pano;
  pano.full_pano_width_pixels = full_width;
  pano.full_pano_height_pixels = full_height;
  pano.cropped_area_image_width_pixels = cropped_width;
  pano.cropped_area_image_height_pixels = cropped_height;
  pano.cropped_area_left_pixels = left;
  pano.cropped_area_top_pixels = top;
  pano.initial_view_heading_degrees = heading;
  return pano;
}

}  // namespace nelu_test

namespace xmpmeta {
namespace {

// Equality rests on this list: a field added to PanoMetaData is ignored by comparisons until it is
// added here as well.
auto Fields(const PanoMetaData& p) {
  return std::make_tuple(p.full_pano_width_pixels, p.full_pano_height_pixels,
                         p.cropped_area_image_width_pixels, p.cropped_area_image_height_pixels,
                         p.cropped_area_left_pixels, p.cropped_area_top_pixels,
                         p.initial_view_heading_degrees, p.pose_heading_degrees, p.projection_type,
                         p.use_panorama_viewer);
}

}  // namespace

// Lives in the namespace of PanoMetaData so that argument-dependent lookup finds it from inside
// GoogleTest's templates.
bool operator==(const PanoMetaData& a, const PanoMetaData& b) { return Fields(a) == Fields(b); }

// Found through the same lookup when an assertion fails. The projection is cast to int so that it
// prints as a number; Pano(8192, 4096, 8192, 2048, 0, 1024, 90) starts "{full 8192x4096, cropped
// 8192x2048 at left 0 top 1024, heading 90".
void PrintTo(const PanoMetaData& p, std::ostream* os) {
  *os << "{full " << p.full_pano_width_pixels << "x" << p.full_pano_height_pixels << ", cropped "
      << p.cropped_area_image_width_pixels << "x" << p.cropped_area_image_height_pixels
      << " at left " << p.cropped_area_left_pixels << " top " << p.cropped_area_top_pixels
      << ", heading " << p.initial_view_heading_degrees << ", pose " << p.pose_heading_degrees
      << ", projection " << static_cast<int>(p.projection_type) << ", viewer "
      << (p.use_panorama_viewer ? "on" : "off") << "}";
}

}  // namespace xmpmeta
