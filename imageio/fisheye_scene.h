// Ground truth for the dewarp: a scene defined on the sphere of directions,
// rendered both through a pair of calibrated lenses into a side-by-side NV21
// frame (what a stereo camera's sensor sees) and straight into the two
// 180-degree equirectangular eyes (what a perfect dewarp of that frame
// gives). Both renderings average a grid of samples per pixel, and each
// chroma value averages its whole 2 x 2 block, so that the chroma sample
// stands for the block's centre.
//
// The lens geometry is the dewarp mapping's (platform/dewrap/include/dewrap.h):
// an eye pixel (u, v) of an eye of We x H looks along longitude
// ((u + 0.5) / We - 0.5) * pi and latitude (0.5 - (v + 0.5) / H) * pi, the
// ray d = (cos lat sin lon, -sin lat, cos lat cos lon) (x right, y down,
// z forward); the lens sees it as R * d with R = Rz(roll) Rx(pitch) Ry(yaw),
// and the lens model takes the lens ray to a point of the eye's half of the
// frame, (0, 0) being the centre of its top-left pixel. Rendering the frame
// runs this backwards, solving the distortion for the ray angle by Newton's
// method.
#ifndef NELU_IMAGEIO_FISHEYE_SCENE_H_
#define NELU_IMAGEIO_FISHEYE_SCENE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace imageio {

enum class LensModel { kEquidistant, kKannalaBrandt, kRectilinear };

// One lens as the mapping file describes it; angles in degrees.
struct Lens {
  LensModel model = LensModel::kEquidistant;
  double fx = 0, fy = 0;       // focal lengths in pixels
  double cx = 0, cy = 0;       // principal point in the eye's half of the frame
  double k[4] = {0, 0, 0, 0};  // kannala-brandt: k1..k4; rectilinear: k1, k2 (k3, k4 unused)
  double fov = 0;              // rays farther than fov / 2 from the axis are black; 0: no limit
  double radius = 0;           // points farther than this from (cx, cy) are black; 0: no limit
  double yaw = 0, pitch = 0, roll = 0;
};

struct LensPair {
  Lens left, right;
};

// An equidistant lens of `fov` degrees whose circle is centred in a half of
// `eye_width` x `height` and fills its smaller side: radius = min / 2,
// fx = fy = radius / (fov / 2 in radians), fov and radius both set.
Lens CentredFisheye(double fov, uint32_t eye_width, uint32_t height);

enum class SphereScene {
  // Gradients, gratings and checks of 3.5 to 24 eye pixels, and colour
  // gratings, laid out over the whole sphere; both eyes see the same.
  kTestCard,
  // A landscape around the camera (ground, path, rocks, trees, hills, sky),
  // seen from two points a stereo baseline apart, so that near things differ
  // between the eyes more than far ones.
  kStereo,
};

// Renders `scene` through `lenses` into a side-by-side NV21 frame of
// `width` x `height` (the left lens in columns [0, width / 2), the right
// lens in the rest), `samples` x `samples` samples per pixel, black
// (Y 0, V U 128) where a lens sees nothing. The scene's detail is scaled to
// an eye of height `height`. `threads` 0 means one per core. False (and
// *frame empty) for an odd or too small size or samples outside [1, 16].
bool RenderLensFrame(SphereScene scene, const LensPair& lenses, uint32_t width, uint32_t height,
                     int samples, std::vector<uint8_t>* frame, unsigned threads = 0);

// The two true eyes of that frame: NV21 images of (width / 2) x height, the
// 180 x 180 degree equirectangular views of the scene from each eye.
bool RenderEquirectEyes(SphereScene scene, uint32_t width, uint32_t height, int samples,
                        std::vector<uint8_t>* left, std::vector<uint8_t>* right,
                        unsigned threads = 0);

// The text of a version 2 dewarp mapping for `lenses` and frames of
// `frame_width` x `frame_height` (0: no size lines). `interpolation` is
// written when not empty; `threads` when >= 0. Numbers are written so that
// they read back as the same doubles; defaults (fy = fx, zero k, fov,
// radius and angles) are left out.
std::string DewarpMappingText(const LensPair& lenses, uint32_t frame_width, uint32_t frame_height,
                              const std::string& interpolation = "", int threads = -1);

// The squared errors of NV21 images against others of the same size, over
// the luma pixels where a mask (one byte per luma pixel; empty: all) is
// non-zero, and over both chroma channels of the blocks whose top-left luma
// pixel is in the mask; PSNR in dB (99 for no error).
struct Nv21Error {
  double luma_sum = 0, luma_count = 0, chroma_sum = 0, chroma_count = 0;

  void Add(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t width,
           uint32_t height, const std::vector<uint8_t>& mask = {});
  double LumaPsnr() const;
  double ChromaPsnr() const;
};

}  // namespace imageio

#endif  // NELU_IMAGEIO_FISHEYE_SCENE_H_
