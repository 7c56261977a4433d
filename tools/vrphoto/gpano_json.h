// The GPano values of a photo as inspect --json and the view page give
// them: the seven required ones from the record, whether the heading was
// computed, and the optional ones as the file holds them.
#ifndef VRPHOTO_GPANO_JSON_H_
#define VRPHOTO_GPANO_JSON_H_

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "photo_loader.h"
#include "xmpmeta/gpano.h"

namespace vrphoto {

// An optional value as found: an integer as a number, "True"/"False" (any
// case) as a boolean when `boolean`, any other text as the text; null when
// absent.
nlohmann::ordered_json FoundJson(const std::optional<std::string>& text, bool boolean);

// The values in the order of PanoMetaData's fields, then
// "initial_view_heading_computed", `pitch` as "initial_view_pitch_degrees"
// when given, and the optional ones (null when absent).
nlohmann::ordered_json GPanoJson(const xmpmeta::PanoMetaData& pano, const GPanoFound& found,
                                 const std::optional<nlohmann::ordered_json>& pitch = std::nullopt);

}  // namespace vrphoto

#endif  // VRPHOTO_GPANO_JSON_H_
