// Files the vrphoto tool tests run the tool on: a small VR photo with an
// audio clip, built with the library's writers, and a raw NV21 frame.
#ifndef NELU_TESTS_TOOLS_VRPHOTO_VR_PHOTO_FIXTURE_H_
#define NELU_TESTS_TOOLS_VRPHOTO_VR_PHOTO_FIXTURE_H_

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/image_util.h"
#include "support/pano_util.h"
#include "support/run_command.h"
#include "xmpmeta/gaudio.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/vr_photo_writer.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_writer.h"

namespace vrphoto_test {

// `left` (the photo's own image) with `right` as its GImage and, with
// `with_audio`, `audio` as its GAudio; "" when a writer fails.
inline std::string VrPhoto(const std::string& left, const std::string& right,
                           const std::string& audio, bool with_audio = true) {
  std::unique_ptr<xmpmeta::GPano> gpano =
      xmpmeta::GPano::CreateFromData(nelu_test::Pano(128, 32, 64, 32, 16, 0, 135));
  std::unique_ptr<xmpmeta::GImage> gimage = xmpmeta::GImage::CreateFromData(right, "image/jpeg");
  std::unique_ptr<xmpmeta::GAudio> gaudio = xmpmeta::GAudio::CreateFromData(audio, "audio/wav");
  std::unique_ptr<xmpmeta::XmpData> xmp = xmpmeta::CreateXmpData(true);
  if (gpano == nullptr || gimage == nullptr || gaudio == nullptr ||
      !xmpmeta::WriteVrPhotoMetaToXmp(*gimage, *gpano, with_audio ? gaudio.get() : nullptr,
                                      xmp.get())) {
    return "";
  }
  std::istringstream in(left);
  std::ostringstream out;
  if (!xmpmeta::AddXmpMetaToJpegStream(&in, *xmp, &out)) return "";
  return out.str();
}

// A 64x32 VR photo of two colour patterns with a 3016-byte audio clip.
inline std::string SmallVrPhoto() {
  const std::string left = nelu_test::EncodeJpeg(nelu_test::MakeRgbPattern(64, 32, 0), 95);
  const std::string right = nelu_test::EncodeJpeg(nelu_test::MakeRgbPattern(64, 32, 3), 95);
  return VrPhoto(left, right, std::string("RIFF\0\0\0\0WAVEfmt ", 16) + std::string(3000, 'a'));
}

// A raw 64x32 NV21 frame: a luma ramp and neutral chroma.
inline std::string SmallNv21Frame() {
  std::string frame(64 * 32 * 3 / 2, '\x80');
  for (size_t i = 0; i < 64 * 32; ++i) frame[i] = static_cast<char>(i % 251);
  return frame;
}

// The tool run with `args` without the test's log level (the tool keeps the
// library quiet itself), under `timeout` so that a tool that hangs fails
// the test instead of stopping it.
inline nelu_test::CommandResult Vrphoto(const std::vector<std::string>& args) {
  nelu_test::CommandOptions options;
  options.unset_env = {"NELU_LOG_LEVEL"};
  std::vector<std::string> argv = {"timeout", "60"};
  for (std::string& word : nelu_test::BuildProgramCommand(nelu_test::VrphotoPath(), args)) {
    argv.push_back(std::move(word));
  }
  return nelu_test::RunCommand(argv, options);
}

inline int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace vrphoto_test

#endif  // NELU_TESTS_TOOLS_VRPHOTO_VR_PHOTO_FIXTURE_H_
