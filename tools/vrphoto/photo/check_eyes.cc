// The checks of the two eyes' pixels (see check_eyes.h).
#include "check_eyes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "imageio/jpeg_pixels.h"

namespace vrphoto {
namespace {

// Width of the small luma image the disparity is measured on.
constexpr int kSmallWidth = 320;
// Chroma within this of neutral (128), on average and at most, is gray.
constexpr double kGrayMeanChroma = 1.0;
constexpr int kGrayMaxChroma = 6;

// The eight ways to turn or mirror a picture, as the thumbnail cell of the
// turned picture at (x, y) takes it from the original.
struct Turn {
  const char* name;
  int (*source)(int x, int y);  // index into the original's grid
};

constexpr int kLast = kThumb - 1;
const Turn kTurns[] = {
    {"unturned", [](int x, int y) { return y * kThumb + x; }},
    {"turned 90 degrees clockwise", [](int x, int y) { return (kLast - x) * kThumb + y; }},
    {"turned 180 degrees", [](int x, int y) { return (kLast - y) * kThumb + (kLast - x); }},
    {"turned 90 degrees counter-clockwise", [](int x, int y) { return x * kThumb + (kLast - y); }},
    {"mirrored left to right", [](int x, int y) { return y * kThumb + (kLast - x); }},
    {"mirrored top to bottom", [](int x, int y) { return (kLast - y) * kThumb + x; }},
    {"transposed", [](int x, int y) { return x * kThumb + y; }},
    {"transversed", [](int x, int y) { return (kLast - x) * kThumb + (kLast - y); }},
};

// Pearson correlation of the left thumbnail with the right one turned;
// 0 when either is flat.
double Correlation(const std::vector<double>& left, const std::vector<double>& right,
                   const Turn& turn) {
  const int n = kThumb * kThumb;
  double mean_l = 0, mean_r = 0;
  for (int i = 0; i < n; ++i) {
    mean_l += left[i];
    mean_r += right[i];
  }
  mean_l /= n;
  mean_r /= n;
  double lr = 0, ll = 0, rr = 0;
  for (int y = 0; y < kThumb; ++y) {
    for (int x = 0; x < kThumb; ++x) {
      const double l = left[y * kThumb + x] - mean_l;
      const double r = right[turn.source(x, y)] - mean_r;
      lr += l * r;
      ll += l * l;
      rr += r * r;
    }
  }
  // A flat picture (below one luma step of spread) tells no turn.
  if (ll < n || rr < n) return 0;
  return lr / std::sqrt(ll * rr);
}

// The two eyes of a stereo pair look alike; a left eye turned after the
// metadata was written looks like the right eye turned the same way.
// Reported only when a turned match is close (the eyes of our photos
// correlate above 0.99 unturned) and clearly better than the unturned one.
const Turn* TurnOfLeftEye(const Eye& left, const Eye& right) {
  const double unturned = Correlation(left.thumb, right.thumb, kTurns[0]);
  const Turn* best = nullptr;
  double best_correlation = 0;
  for (size_t i = 1; i < sizeof kTurns / sizeof kTurns[0]; ++i) {
    const double c = Correlation(left.thumb, right.thumb, kTurns[i]);
    if (c > best_correlation) {
      best_correlation = c;
      best = &kTurns[i];
    }
  }
  if (best != nullptr && best_correlation >= 0.9 && best_correlation - unturned >= 0.25) {
    return best;
  }
  return nullptr;
}

// Mean absolute difference of the two small luma images (same size).
double MeanDifference(const Eye& left, const Eye& right) {
  double sum = 0;
  for (size_t i = 0; i < left.small.size(); ++i) sum += std::abs(left.small[i] - right.small[i]);
  return left.small.empty() ? 0 : sum / static_cast<double>(left.small.size());
}

// The horizontal disparities of a stereo pair, measured on the small luma
// images: each textured block of the left eye is matched along its row in
// the right eye, and a clear match at shift s (the block at x in the left
// eye lies at x - s in the right one) counts as near (s > 0: further right
// in the left eye, as a near object is) or far (s < 0).
struct Disparities {
  int blocks = 0;  // blocks with a clear match
  int near = 0;    // of those, s > 0
  int far = 0;     // s < 0
};

constexpr int kBlock = 8;
// A block is textured above this luma deviation, and its match clear when
// it differs by at most kMatchError per pixel and at most kMatchShare of the
// block's typical difference at other shifts.
constexpr double kTexture = 4.0;
constexpr double kMatchError = 6.0;
constexpr double kMatchShare = 0.5;

Disparities MeasureDisparities(const Eye& left, const Eye& right) {
  Disparities d;
  const int w = left.small_width, h = left.small_height;
  const int range = std::max(2, w / 8);
  std::vector<double> costs;
  for (int by = 0; by + kBlock <= h; by += kBlock) {
    for (int bx = 0; bx + kBlock <= w; bx += kBlock) {
      double mean = 0, square = 0;
      for (int y = by; y < by + kBlock; ++y) {
        for (int x = bx; x < bx + kBlock; ++x) {
          const double v = left.small[size_t(y) * w + x];
          mean += v;
          square += v * v;
        }
      }
      const double n = kBlock * kBlock;
      mean /= n;
      if (std::sqrt(std::max(0.0, square / n - mean * mean)) < kTexture) continue;
      costs.clear();
      int best_shift = 0;
      double best = -1;
      for (int shift = -range; shift <= range; ++shift) {
        if (bx - shift < 0 || bx - shift + kBlock > w) continue;
        double cost = 0;
        for (int y = by; y < by + kBlock; ++y) {
          const double* l = left.small.data() + size_t(y) * w + bx;
          const double* r = right.small.data() + size_t(y) * w + bx - shift;
          for (int x = 0; x < kBlock; ++x) cost += std::abs(l[x] - r[x]);
        }
        cost /= n;
        costs.push_back(cost);
        if (best < 0 || cost < best) {
          best = cost;
          best_shift = shift;
        }
      }
      if (costs.size() < 5) continue;
      std::nth_element(costs.begin(), costs.begin() + costs.size() / 2, costs.end());
      const double typical = costs[costs.size() / 2];
      if (best > kMatchError || best > kMatchShare * typical) continue;
      ++d.blocks;
      if (best_shift > 0) ++d.near;
      if (best_shift < 0) ++d.far;
    }
  }
  return d;
}

// Eyes that make no good stereo pair: the same picture twice, one in
// colour and one in gray, or the two swapped (their disparities mostly of
// the sign near objects never have).
void CheckStereo(const Eye& left, const Eye& right, Findings* findings) {
  if (left.gray != right.gray) {
    findings->Warning(std::string("the ") + (left.gray ? "left" : "right") +
                          " eye is grayscale, the " + (left.gray ? "right" : "left") +
                          " eye in colour",
                      "left eye, GImage:Data");
  }
  if (left.small_width < kBlock || left.small_height < kBlock ||
      left.small.size() != right.small.size()) {
    return;
  }
  if (MeanDifference(left, right) < 0.5) {
    findings->Warning("the two eyes are the same picture: a mono photo, with no depth",
                      "left eye, GImage:Data");
    return;
  }
  const Disparities d = MeasureDisparities(left, right);
  if (d.far >= 8 && d.far * 10 >= d.blocks && d.far >= 3 * d.near) {
    findings->Warning(
        "the eyes look swapped: near objects lie further left in the left eye than "
        "in the right one (" +
            std::to_string(d.far) + " of " + std::to_string(d.blocks) + " matched blocks)",
        "left eye, GImage:Data");
  }
}

}  // namespace

bool DecodeEye(const std::string& jpeg, Eye* eye, std::string* error) {
  imageio::JpegDecodeOptions options;
  options.samples = imageio::JpegSamples::kYCbCrOrGray;
  options.fancy_upsampling = false;
  imageio::DecodedJpeg decoded;
  if (!imageio::DecodeUntrustedJpeg(jpeg, options, kMaxEyePixels, &decoded, error)) return false;
  eye->decoded = true;
  eye->size = {decoded.width, decoded.height};
  eye->thumb.assign(kThumb * kThumb, 0.0);
  std::vector<double> counts(kThumb * kThumb, 0.0);
  const uint32_t scale = (decoded.width + kSmallWidth - 1) / kSmallWidth;
  eye->small_width = static_cast<int>(decoded.width / scale);
  eye->small_height = static_cast<int>(decoded.height / scale);
  eye->small.assign(size_t(eye->small_width) * eye->small_height, 0.0);
  const size_t stride = size_t{decoded.width} * decoded.components;
  double chroma_sum = 0;
  int chroma_max = 0;
  for (uint32_t y = 0; y < decoded.height; ++y) {
    const size_t cell_row = size_t{y} * kThumb / decoded.height * kThumb;
    const uint8_t* row = decoded.samples.data() + y * stride;
    const uint32_t small_y = y / scale;
    double* small_row = small_y < static_cast<uint32_t>(eye->small_height)
                            ? eye->small.data() + size_t{small_y} * eye->small_width
                            : nullptr;
    for (uint32_t x = 0; x < decoded.width; ++x) {
      const uint8_t* pixel = row + size_t{x} * decoded.components;
      const size_t cell = cell_row + size_t{x} * kThumb / decoded.width;
      eye->thumb[cell] += pixel[0];
      counts[cell] += 1;
      if (small_row != nullptr && x / scale < static_cast<uint32_t>(eye->small_width)) {
        small_row[x / scale] += pixel[0];
      }
      if (decoded.components == 3) {
        const int cb = std::abs(pixel[1] - 128), cr = std::abs(pixel[2] - 128);
        chroma_sum += cb + cr;
        chroma_max = std::max(chroma_max, std::max(cb, cr));
      }
    }
  }
  for (size_t i = 0; i < eye->thumb.size(); ++i) {
    if (counts[i] > 0) eye->thumb[i] /= counts[i];
  }
  for (double& value : eye->small) value /= double(scale) * scale;
  const double pixels = double(decoded.width) * decoded.height;
  eye->gray = decoded.components == 1 ||
              (chroma_sum / (2 * pixels) < kGrayMeanChroma && chroma_max <= kGrayMaxChroma);
  return true;
}

void CheckEyes(const Geometry& geometry, const Eye& left, const Eye& right, Findings* findings) {
  const Size cropped = {geometry.width, geometry.height};
  bool stale = false;
  if (geometry.valid && left.decoded && !(left.size == cropped)) {
    if (left.size.width == cropped.height && left.size.height == cropped.width) {
      findings->Error("stale metadata: the left eye is " + SizeText(left.size) +
                          ", GPano's crop is " + SizeText(cropped) +
                          ": the image was turned after its metadata was written",
                      "left eye, GPano");
      stale = true;
    } else {
      findings->Error("GPano's cropped size " + SizeText(cropped) + " is not the left eye's " +
                          SizeText(left.size),
                      "GPano, left eye");
    }
  }
  if (!left.decoded || !right.decoded) return;
  if (!(right.size == left.size)) {
    const std::string what =
        "the right eye is " + SizeText(right.size) + ", the left eye " + SizeText(left.size);
    findings->Error(what, "GImage:Data");
    findings->SetEyesDiffer(what);
  }
  if (stale) return;
  if (const Turn* turn = TurnOfLeftEye(left, right)) {
    findings->Error(
        std::string("stale metadata: the left eye looks ") + turn->name +
            " against the right eye: it was turned or mirrored after its metadata was written",
        "left eye, GImage:Data");
    return;
  }
  if (right.size == left.size) CheckStereo(left, right, findings);
}

}  // namespace vrphoto
