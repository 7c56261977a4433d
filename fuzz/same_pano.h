// Field-by-field equality of panorama geometry, for the fuzz targets that
// check a written photo against what was read or given.
#ifndef NELU_FUZZ_SAME_PANO_H_
#define NELU_FUZZ_SAME_PANO_H_

#include "xmpmeta/pano_meta_data.h"

inline bool SamePano(const xmpmeta::PanoMetaData& a, const xmpmeta::PanoMetaData& b) {
  return a.full_pano_width_pixels == b.full_pano_width_pixels &&
         a.full_pano_height_pixels == b.full_pano_height_pixels &&
         a.cropped_area_image_width_pixels == b.cropped_area_image_width_pixels &&
         a.cropped_area_image_height_pixels == b.cropped_area_image_height_pixels &&
         a.cropped_area_left_pixels == b.cropped_area_left_pixels &&
         a.cropped_area_top_pixels == b.cropped_area_top_pixels &&
         a.initial_view_heading_degrees == b.initial_view_heading_degrees &&
         a.pose_heading_degrees == b.pose_heading_degrees &&
         a.projection_type == b.projection_type && a.use_panorama_viewer == b.use_panorama_viewer;
}

#endif  // NELU_FUZZ_SAME_PANO_H_
