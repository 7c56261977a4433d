// Panorama geometry records in tests: building one from the seven values
// the writers store, and comparing and printing whole records.
#ifndef NELU_TESTS_SUPPORT_PANO_UTIL_H_
#define NELU_TESTS_SUPPORT_PANO_UTIL_H_

#include <cstdint>
#include <ostream>

#include "xmpmeta/pano_meta_data.h"

namespace nelu_test {

// The seven values a VR photo stores; pose heading 0, equirectangular and
// the panorama viewer on, as a reader gives them back.
xmpmeta::PanoMetaData Pano(int32_t full_width, int32_t full_height, int32_t cropped_width,
                           int32_t cropped_height, int32_t left, int32_t top, int32_t heading);

}  // namespace nelu_test

namespace xmpmeta {

// All ten fields equal.
bool operator==(const PanoMetaData& a, const PanoMetaData& b);
inline bool operator!=(const PanoMetaData& a, const PanoMetaData& b) { return !(a == b); }
// GoogleTest's printer: every field by name.
void PrintTo(const PanoMetaData& pano, std::ostream* os);

}  // namespace xmpmeta

#endif  // NELU_TESTS_SUPPORT_PANO_UTIL_H_
