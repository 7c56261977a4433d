// What vrphoto capture and vrphoto demo need before they run the capture
// pipeline: the frame sizes it can split into two eyes, and a dewarp mapping
// file for one frame size.
#ifndef VRPHOTO_PIPELINE_SETUP_H_
#define VRPHOTO_PIPELINE_SETUP_H_

#include <cstdint>
#include <string>

namespace CLI {
class App;
}

namespace vrphoto {

// Frame limits: each eye must fit a JPEG (65500 pixels a side), and the
// frame is held in memory several times over, so its pixel count is capped.
constexpr uint64_t kMaxEyeSide = 65500;
constexpr uint64_t kMaxFramePixels = uint64_t{1} << 28;

// True for the sizes PostProcessImages can split into two NV21 eyes: each
// eye an even number of pixels wide (whole chroma pairs, the right eye
// starting on a pair), an even height, and within the limits above. False
// with a one-line reason in *error otherwise.
bool CheckFrameSize(uint64_t width, uint64_t height, std::string* error);

// The warning for a `width` x `height` frame, whose photo's full panorama
// is the frame's size: "" when it is 2:1, as an equirectangular sphere is.
std::string PanoramaShapeWarning(uint64_t width, uint64_t height);

// Adds `--threads N` to `cmd`: the pipeline's encoding threads, N >= 0,
// 0 (the default) for every core; 1 gives the two one-pass eye encoders and
// their bytes.
void AddThreadsOption(CLI::App* cmd, int* threads);

// The version 2 mapping of `vrphoto capture --fisheye FOV` for
// `width` x `height` frames: two equidistant lenses of `fov` degrees, each
// circle centred in its half with a radius of half the half's smaller side.
// `command` names the writer in the file's comment.
std::string FisheyeMappingText(double fov, uint32_t width, uint32_t height,
                               const std::string& command);

// A mapping file for the dewarp component in the temp directory ($TMPDIR or
// /tmp), removed when the object ends. Not copyable.
class TemporaryMapping {
 public:
  TemporaryMapping() = default;
  TemporaryMapping(const TemporaryMapping&) = delete;
  TemporaryMapping& operator=(const TemporaryMapping&) = delete;
  ~TemporaryMapping();

  // Writes a version 1 mapping (the component cuts the frame in two eyes)
  // for `width` x `height` frames; `command` names the writer in the file's
  // comment. False with a one-line reason in *error.
  bool Create(uint32_t width, uint32_t height, const std::string& command, std::string* error);
  // Writes `text` as the mapping.
  bool CreateWithText(const std::string& text, std::string* error);
  // The file's path; empty before a successful Create.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vrphoto

#endif  // VRPHOTO_PIPELINE_SETUP_H_
