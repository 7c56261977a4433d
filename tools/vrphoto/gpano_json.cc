// GPano values as JSON.
#include "gpano_json.h"

#include <cstdint>

#include "xmpmeta/external/strings/ascii_ctype.h"
#include "xmpmeta/external/strings/numbers.h"

namespace vrphoto {

using json = nlohmann::ordered_json;

json FoundJson(const std::optional<std::string>& text, bool boolean) {
  if (!text) return nullptr;
  int32_t value = 0;
  // Text that does not parse as a base-10 integer falls through and is returned as a string. A
  // boolean value skips this step, so "1" stays the text "1".
  if (!boolean && xmpmeta::safe_strto32_base(*text, &value, 10)) return value;
  if (boolean) {
    // Only a copy is lowercased, so text that is neither word keeps its own spelling: "Yes" comes
    // back as "Yes".
    std::string lower = *text;
    xmpmeta::LowerString(&lower);
    if (lower == "true") return true;
    if (lower == "false") return false;
  }
  return *text;
}

json GPanoJson(const xmpmeta::PanoMetaData& p, const GPanoFound& found,
               const std::optional<json>& pitch) {
  json out = {{"full_pano_width_pixels", p.full_pano_width_pixels},
              {"full_pano_height_pixels", p.full_pano_height_pixels},
              {"cropped_area_image_width_pixels", p.cropped_area_image_width_pixels},
              {"cropped_area_image_height_pixels", p.cropped_area_image_height_pixels},
              {"cropped_area_left_pixels", p.cropped_area_left_pixels},
              {"cropped_area_top_pixels", p.cropped_area_top_pixels},
              {"initial_view_heading_degrees", p.initial_view_heading_degrees},
              {"initial_view_heading_computed", found.heading_computed}};
  // ordered_json keeps insertion order, so the pitch must be added here to follow the heading
  // fields. Without a pitch the key is left out, while the optional values below keep their keys
  // and become null.
  if (pitch) out["initial_view_pitch_degrees"] = *pitch;
  out["pose_heading_degrees"] = FoundJson(found.pose_heading, false);
  out["projection_type"] = FoundJson(found.projection, false);
  out["use_panorama_viewer"] = FoundJson(found.use_viewer, true);
  return out;
}

}  // namespace vrphoto
