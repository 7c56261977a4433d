// The photos the tests of inspect, extract and preview run the tool on: a
// small VR photo (grey left eye, colour right eye, so that the anaglyph's
// channels tell which eye each came from) with and without audio, and the
// plain JPEG of its left eye.
#ifndef NELU_TESTS_TOOLS_VRPHOTO_PHOTO_COMMAND_FIXTURE_H_
#define NELU_TESTS_TOOLS_VRPHOTO_PHOTO_COMMAND_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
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

namespace vrphoto {

// Runs the vrphoto binary with `args`, without the test's log level: the
// tool keeps the library quiet itself.
inline nelu_test::CommandResult Vrphoto(const std::vector<std::string>& args) {
  nelu_test::CommandOptions options;
  options.unset_env = {"NELU_LOG_LEVEL"};
  return nelu_test::RunVrphoto(args, options);
}

class CmdInspectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Left eye grey, right eye in colour: the anaglyph's channels show
    // which eye each came from.
    nelu_test::RgbImage left = nelu_test::MakeRgbPattern(64, 32, 0);
    for (size_t i = 0; i < left.rgb.size(); i += 3) {
      left.rgb[i + 1] = left.rgb[i + 2] = left.rgb[i];
    }
    right_ = nelu_test::MakeRgbPattern(64, 32, 3);
    left_jpeg_ = nelu_test::EncodeJpeg(left, 95);
    right_jpeg_ = nelu_test::EncodeJpeg(right_, 95);
    audio_ = std::string("RIFF\0\0\0\0WAVEfmt ", 16) + std::string(3000, '\x7f');
    ASSERT_TRUE(nelu_test::DecodeJpegToRgb(left_jpeg_, &left_decoded_));
    ASSERT_TRUE(nelu_test::DecodeJpegToRgb(right_jpeg_, &right_decoded_));

    std::unique_ptr<xmpmeta::GPano> gpano =
        xmpmeta::GPano::CreateFromData(nelu_test::Pano(128, 32, 64, 32, 16, 0, 135));
    std::unique_ptr<xmpmeta::GImage> gimage =
        xmpmeta::GImage::CreateFromData(right_jpeg_, "image/jpeg");
    std::unique_ptr<xmpmeta::GAudio> gaudio = xmpmeta::GAudio::CreateFromData(audio_, "audio/wav");
    for (bool with_audio : {true, false}) {
      std::unique_ptr<xmpmeta::XmpData> xmp = xmpmeta::CreateXmpData(true);
      ASSERT_TRUE(xmpmeta::WriteVrPhotoMetaToXmp(*gimage, *gpano,
                                                 with_audio ? gaudio.get() : nullptr, xmp.get()));
      std::istringstream in(left_jpeg_);
      std::ostringstream out;
      ASSERT_TRUE(xmpmeta::AddXmpMetaToJpegStream(&in, *xmp, &out));
      std::string& path = with_audio ? photo_ : photo_without_audio_;
      path = dir_.File(with_audio ? "photo.jpg" : "no_audio.jpg");
      ASSERT_TRUE(nelu_test::WriteFile(path, out.str()));
    }
    plain_ = dir_.File("plain.jpg");
    ASSERT_TRUE(nelu_test::WriteFile(plain_, left_jpeg_));
  }

  nelu_test::TempDir dir_;
  nelu_test::RgbImage right_;
  nelu_test::RgbImage left_decoded_;
  nelu_test::RgbImage right_decoded_;
  std::string left_jpeg_;
  std::string right_jpeg_;
  std::string audio_;
  std::string photo_;
  std::string photo_without_audio_;
  std::string plain_;
};

}  // namespace vrphoto

#endif  // NELU_TESTS_TOOLS_VRPHOTO_PHOTO_COMMAND_FIXTURE_H_
