// Version 2 of the dewarp mapping file: the lens description of both eyes
// (format in dewrap.h). Internal to the dewarp component.
#ifndef DEWRAP_SRC_MAPPING_V2_H_
#define DEWRAP_SRC_MAPPING_V2_H_

#include <string>

namespace dewrap {

enum class Model { kEquidistant, kKannalaBrandt, kRectilinear };
enum class Interpolation { kBilinear, kBicubic };

// One lens. Angles in degrees; fov and radius 0 = no cut; fy is always set
// (to fx when the file has no fy); k holds k_count values, the rest 0.
struct Lens {
  Model model = Model::kEquidistant;
  double fx = 0, fy = 0, cx = 0, cy = 0;
  double k[4] = {0, 0, 0, 0};
  int k_count = 0;
  double fov = 0;
  double radius = 0;
  double yaw = 0, pitch = 0, roll = 0;
};

// The largest frame side a version 2 mapping accepts (positions are 20.12
// fixed point).
constexpr long kMaxFrameSide = 32768;
constexpr long kMaxThreads = 1024;

struct MappingV2 {
  long frame_width = 0;   // 0 = any
  long frame_height = 0;  // 0 = any
  int threads = 0;        // 0 = every core
  Interpolation interpolation = Interpolation::kBilinear;
  Lens eye[2];  // left, right
};

// Parses a whole version 2 file (`text` starts with its header line). False
// with *reason naming the line when the file is malformed; *out is then
// untouched.
bool ParseMappingV2(const std::string& text, MappingV2* out, std::string* reason);

}  // namespace dewrap

#endif  // DEWRAP_SRC_MAPPING_V2_H_
