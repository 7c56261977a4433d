// Internals of the VR photo composition, reachable by tests. Not installed.
#ifndef NELU_CAPTURE_VR_PHOTO_COMPOSITION_INTERNAL_H_
#define NELU_CAPTURE_VR_PHOTO_COMPOSITION_INTERNAL_H_

#include <cstdint>

#include "xmpmeta/pano_meta_data.h"

namespace nelu {

// The panorama geometry of a VR photo taken from a side-by-side frame of
// `frame_width` x `frame_height` pixels: each eye covers half the frame
// width of a full panorama as wide as the frame. Full sizes are computed in
// unsigned 32-bit arithmetic as (W * 360) / 360 and (H * 180) / 180 (the
// products wrap, so W >= 11930465 gives a full width below W); the other
// steps are signed 32-bit with truncating division and two's-complement
// wrap-around. The initial heading is that of the cropped area's centre,
// 0 when the full width is 0. Pure function.
xmpmeta::PanoMetaData PanoGeometryFromFrame(std::uint32_t frame_width, std::uint32_t frame_height);

}  // namespace nelu

#endif  // NELU_CAPTURE_VR_PHOTO_COMPOSITION_INTERNAL_H_
