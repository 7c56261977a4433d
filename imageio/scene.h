// Synthetic test images: colour bars, and landscapes (sky, sun, hills and
// textured ground) with smooth areas, edges and fine detail. The same
// arguments always give the same bytes. The stereo landscape of the vrphoto
// demo is in stereo_scene.h.
#ifndef NELU_IMAGEIO_SCENE_H_
#define NELU_IMAGEIO_SCENE_H_

#include <cstdint>
#include <vector>

#include "imageio/image.h"

namespace imageio {

// Eight colour bars (red, green, blue, yellow, cyan, magenta, white, grey, in
// an order rotated by `variant`) over a luma ramp. Chroma is constant over
// each aligned 2 x 2 block, so 4:2:0 sampling keeps it.
YuvImage MakeColourPattern(int width, int height, int variant = 0);
// The colour bars as RGB.
RgbImage MakeRgbPattern(int width, int height, int variant = 0);
// Sky, sun, hills and textured ground: smooth areas, edges and fine detail.
// Different seeds give different (but alike) scenes.
YuvImage MakeNaturalScene(int width, int height, int seed = 0);

// The natural scene with the detail of a photograph on top: on the ground
// (where the landscape is not blue) fractal texture of blotches down to
// single pixels and blades of grass (short vertical streaks); light cloud
// texture in the sky; a little sensor noise everywhere. What the benchmarks
// encode.
YuvImage MakePhotoScene(int width, int height, int seed);
// An NV21 image (unpadded, ((w * h) * 3) / 2 bytes) of uniform random bytes:
// the worst case for an encoder.
std::vector<uint8_t> MakeNoiseNV21(int width, int height, uint32_t seed);
// A side-by-side NV21 frame of `frame_width` x `height`: the photo scene seen
// from two points a few pixels apart, as a stereo camera gives it.
std::vector<uint8_t> MakePhotoStereoNV21(int frame_width, int height);

}  // namespace imageio

#endif  // NELU_IMAGEIO_SCENE_H_
