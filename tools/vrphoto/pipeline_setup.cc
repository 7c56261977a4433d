// Frame size checks and temporary dewarp mappings (see pipeline_setup.h).
#include "pipeline_setup.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <vector>

#include "common/fd_io_internal.h"
#include "imageio/fisheye_scene.h"

namespace vrphoto {

void AddThreadsOption(CLI::App* cmd, int* threads) {
  // The option is bound to `*threads`, so that variable must outlive the parsing of `cmd`. It must
  // also hold its default before this call, because capture_default_str() takes the value for the
  // help text now.
  cmd->add_option("--threads", *threads,
                  "encoding threads: 0 for every core, 1 for two one-pass eye encoders (the "
                  "library's default bytes)")
      ->check(CLI::Range(0, 4096))
      ->capture_default_str();
}

std::string PanoramaShapeWarning(uint64_t width, uint64_t height) {
  if (width == 2 * height) return "";
  return "warning: the full panorama " + std::to_string(width) + "x" + std::to_string(height) +
         " is not 2:1: an equirectangular sphere is twice as wide as it is high (vrphoto check "
         "warns too)";
}

bool CheckFrameSize(uint64_t width, uint64_t height, std::string* error) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (width < 4 || height < 2) {
    *error = "frame " + size + " is too small: at least 4x2 (two eyes of 2x2)";
    return false;
  }
  // Half the width must itself be even: a width of 6 would give eyes 3 pixels wide, which cuts a
  // chroma pair.
  if (width % 4 != 0 || height % 2 != 0) {
    *error = "frame " + size +
             " cannot be split into two NV21 eyes: the width must be a multiple of 4 and the "
             "height even";
    return false;
  }
  // The side limits come first so that the product is formed only for sides that passed them, and
  // cannot overflow 64 bits. The pixel cap is inclusive: 32768x8192 is exactly 2^28 pixels and
  // passes.
  if (width / 2 > kMaxEyeSide || height > kMaxEyeSide || width * height > kMaxFramePixels) {
    *error = "frame " + size + " is too large: each eye at most 65500 pixels a side, " +
             std::to_string(kMaxFramePixels) + " pixels in all";
    return false;
  }
  return true;
}

TemporaryMapping::~TemporaryMapping() {
  if (!path_.empty()) unlink(path_.c_str());
}

std::string FisheyeMappingText(double fov, uint32_t width, uint32_t height,
                               const std::string& command) {
  // The lens is laid out for one half of the frame, and the same lens then serves both eyes.
  const imageio::Lens lens = imageio::CentredFisheye(fov, width / 2, height);
  const std::string text = imageio::DewarpMappingText({lens, lens}, width, height);
  // The comment goes in after the first line, so that the mapping's own first line stays at the
  // top of the file.
  const size_t header = text.find('\n') + 1;
  return text.substr(0, header) + "# written by vrphoto " + command + "\n" + text.substr(header);
}

bool TemporaryMapping::Create(uint32_t width, uint32_t height, const std::string& command,
                              std::string* error) {
  return CreateWithText("NELU-DEWRAP 1\n# written by vrphoto " + command +
                            "\nframe_width=" + std::to_string(width) +
                            "\nframe_height=" + std::to_string(height) + "\n",
                        error);
}

bool TemporaryMapping::CreateWithText(const std::string& text, std::string* error) {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the file would land in the root directory.
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/vrphoto-mapping-XXXXXX";
  // mkstemp() writes the final name over the X's, so it needs a writable buffer that ends in NUL.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = "cannot create a temporary mapping file in " + pattern.substr(0, pattern.rfind('/'));
    return false;
  }
  // A repeated call replaces the earlier file, but only once the new one exists. When mkstemp()
  // fails, the old file and its path stay.
  if (!path_.empty()) unlink(path_.c_str());
  // The path is kept before the write, so the destructor also removes a file that was only partly
  // written.
  path_ = name.data();
  const bool written = nelu::WriteFully(fd, text.data(), text.size()) == 0;
  close(fd);
  if (!written) *error = "cannot write the temporary mapping file " + path_;
  return written;
}

}  // namespace vrphoto
