// Anaglyphs of a stereo pair (see anaglyph.h).
#include "anaglyph.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vrphoto {
namespace {

// Dubois's red-cyan matrices (rows: output R, G, B; columns: the eye's R,
// G, B), as he published them for the least-squares method.
constexpr float kDuboisLeft[3][3] = {
    {0.456f, 0.500f, 0.176f},
    {-0.040f, -0.038f, -0.016f},
    {-0.015f, -0.021f, -0.005f},
};
constexpr float kDuboisRight[3][3] = {
    {-0.043f, -0.088f, -0.002f},
    {0.378f, 0.734f, -0.018f},
    {-0.072f, -0.113f, 1.226f},
};

// sRGB's transfer function both ways: 8-bit values to linear light, and
// linear light (in kLinearSteps steps over [0, 1]) back to 8-bit values.
constexpr int kLinearSteps = 16384;

struct SrgbTables {
  float to_linear[256];
  std::vector<uint8_t> to_srgb;
  SrgbTables() : to_srgb(kLinearSteps + 1) {
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      to_linear[i] =
          static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    for (int i = 0; i <= kLinearSteps; ++i) {
      const double l = static_cast<double>(i) / kLinearSteps;
      const double c = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
      to_srgb[i] = static_cast<uint8_t>(std::lround(std::min(1.0, std::max(0.0, c)) * 255));
    }
  }
};

const SrgbTables& Srgb() {
  static const SrgbTables tables;
  return tables;
}

}  // namespace

imageio::RgbImage MakeAnaglyph(const imageio::RgbImage& left, const imageio::RgbImage& right,
                               AnaglyphKind kind) {
  imageio::RgbImage out(std::min(left.width, right.width), std::min(left.height, right.height));
  const SrgbTables& srgb = Srgb();
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      uint8_t* o = &out.rgb[(static_cast<size_t>(y) * out.width + x) * 3];
      const uint8_t* l = &left.rgb[(static_cast<size_t>(y) * left.width + x) * 3];
      const uint8_t* r = &right.rgb[(static_cast<size_t>(y) * right.width + x) * 3];
      if (kind == AnaglyphKind::kRedCyan) {
        o[0] = l[0];
        o[1] = r[1];
        o[2] = r[2];
        continue;
      }
      // The matrices apply to linear light; the result is clamped to
      // [0, 1] and encoded again.
      float ll[3], rl[3];
      for (int c = 0; c < 3; ++c) {
        ll[c] = srgb.to_linear[l[c]];
        rl[c] = srgb.to_linear[r[c]];
      }
      for (int c = 0; c < 3; ++c) {
        float v = 0;
        for (int k = 0; k < 3; ++k) v += kDuboisLeft[c][k] * ll[k] + kDuboisRight[c][k] * rl[k];
        v = std::min(1.0f, std::max(0.0f, v));
        o[c] = srgb.to_srgb[static_cast<size_t>(v * kLinearSteps + 0.5f)];
      }
    }
  }
  return out;
}

}  // namespace vrphoto
