// An independent per-pixel dewarp of a side-by-side NV21 frame of two lens
// images into two 180-degree equirectangular NV21 eyes, in double precision,
// straight from the geometry that dewrap.h states (no table, no fixed point).
// The tests compare the dewarp component against it pixel by pixel.
#ifndef NELU_TESTS_SUPPORT_DEWARP_REFERENCE_H_
#define NELU_TESTS_SUPPORT_DEWARP_REFERENCE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace nelu_test {

enum class LensModel { kEquidistant, kKannalaBrandt, kRectilinear };

// One lens as the keys of a version 2 mapping file give it. Angles in
// degrees, lengths in pixels of the eye's half of the frame. The values that
// a file could not hold mean "not given": fy 0 (= fx), fov 0 and radius 0
// (no cut).
struct LensParams {
  LensModel model = LensModel::kEquidistant;
  double fx = 0;
  double fy = 0;
  double cx = 0;
  double cy = 0;
  double k[4] = {0, 0, 0, 0};
  int k_count = 0;  // 0 (no k line), 4 (kannala-brandt) or 2 (rectilinear)
  double fov = 0;
  double radius = 0;
  double yaw = 0;
  double pitch = 0;
  double roll = 0;
};

enum class Interpolation { kBilinear, kBicubic };

// The exact source point, in the coordinates of the eye's half of the frame
// (centre of the half's top-left pixel = (0, 0)), of the output position
// (u, v) of an eye of eye_width x height; integer (u, v) are pixel centres,
// a chroma sample sits at (2p + 0.5, 2q + 0.5). True when the point is seen:
// the ray is within fov / 2 of the axis, in front of a rectilinear lens, the
// point within `radius` of (cx, cy) and inside [0, eye_width - 1] x
// [0, height - 1]. *x and *y are set whenever the point exists (it does not
// for a rectilinear ray with z <= 0).
bool DewarpSourcePoint(const LensParams& lens, int eye_width, int height, double u, double v,
                       double* x, double* y);

// Dewarps the NV21 frame of width x height (both halves side by side; the
// right half starts at column width / 2) into two NV21 eyes of
// (width / 2) x height, each resized to ((width / 2) * height * 3) / 2
// bytes. Luma is interpolated at the source point; chroma at the source
// point of its 2 x 2 block's centre, in the frame's chroma plane, from the
// complete pairs that lie in the eye's half. Taps past the half's edges
// repeat the edge. Unseen samples are black (Y 0, V = U = 128), and so are
// the bytes that are no complete chroma pair (an odd eye width's last byte
// of each chroma row, and whatever follows the chroma plane). Bicubic is
// cubic convolution with a = -0.5; results are rounded and clamped.
void DewarpReference(const uint8_t* frame, int width, int height, const LensParams& left,
                     const LensParams& right, Interpolation interpolation,
                     std::vector<uint8_t>* left_eye, std::vector<uint8_t>* right_eye);

// One byte of DewarpReference's eye (right: the right eye): plane 0 is luma
// pixel (u, v), plane 1 the V and plane 2 the U of chroma pair u of chroma
// row v (u < (width / 2) / 2, v < height / 2).
uint8_t DewarpReferenceSample(const uint8_t* frame, int width, int height, const LensParams& lens,
                              bool right, Interpolation interpolation, int plane, int u, int v);

// The version 2 mapping file for the two lenses (frame size 0 = not given;
// threads < 0 = not given).
std::string DewarpMappingText(const LensParams& left, const LensParams& right,
                              Interpolation interpolation, int frame_width = 0,
                              int frame_height = 0, int threads = -1);

}  // namespace nelu_test

#endif  // NELU_TESTS_SUPPORT_DEWARP_REFERENCE_H_
