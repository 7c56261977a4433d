// Synthetic stereo frames: one landscape seen by two eyes side by side, the
// way the device's two lenses see it. Near things (the ground at the bottom,
// trees and rocks standing on it) shift between the eyes more than far ones
// (hills at the horizon); the sky does not shift. The vrphoto demo's input.
#ifndef NELU_IMAGEIO_STEREO_SCENE_H_
#define NELU_IMAGEIO_STEREO_SCENE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imageio {

// Bytes of a side-by-side NV21 frame of `width` x `height` as the dewarp
// component reads it: width * height luma bytes, then height / 2 rows of
// width bytes of interleaved V, U pairs.
size_t StereoFrameSize(uint32_t width, uint32_t height);

// Renders the scene into a side-by-side NV21 frame: the left eye in columns
// [0, width / 2), the right eye in [width / 2, 2 * (width / 2)); an odd
// width's last column repeats the one before it. `seed` varies the scene.
// Uses up to `threads` worker threads (0 = one per core). Returns false (and
// leaves *frame empty) for a width below 2, a height below 1, or a size whose
// byte count does not fit in memory arithmetic.
bool MakeStereoFrameNV21(uint32_t width, uint32_t height, int seed, std::vector<uint8_t>* frame,
                         unsigned threads = 0);

}  // namespace imageio

#endif  // NELU_IMAGEIO_STEREO_SCENE_H_
