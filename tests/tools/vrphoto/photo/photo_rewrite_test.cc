// The tool's rewrites of a photo: the audio clip added exactly as the
// library writes a VR photo with audio.
#include "photo_rewrite.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "support/image_util.h"
#include "tools/vrphoto/vr_photo_fixture.h"
#include "xmpmeta/gaudio.h"

namespace vrphoto {
namespace {

// A clip of every byte value whose length leaves a partial Base64 group.
std::string Clip() {
  std::string clip;
  for (int i = 0; i < 3016; ++i) clip.push_back(static_cast<char>((i * 37) & 0xFF));
  return clip;
}

TEST(AddAudioToPhotoTest, WritesWhatTheLibraryWritesForAPhotoWithAudio) {
  const std::string left = nelu_test::EncodeJpeg(nelu_test::MakeRgbPattern(64, 32, 0), 95);
  const std::string right = nelu_test::EncodeJpeg(nelu_test::MakeRgbPattern(64, 32, 3), 95);
  const std::string clip = Clip();
  const std::string without = vrphoto_test::VrPhoto(left, right, clip, false);
  const std::string with = vrphoto_test::VrPhoto(left, right, clip, true);
  ASSERT_NE(without, "");
  ASSERT_NE(with, "");
  std::unique_ptr<xmpmeta::GAudio> gaudio = xmpmeta::GAudio::CreateFromData(clip, "audio/wav");
  ASSERT_NE(gaudio, nullptr);

  std::string error;
  std::ostringstream added;
  ASSERT_TRUE(AddAudioToPhoto(without, gaudio.get(), &added, &error)) << error;
  EXPECT_TRUE(added.str() == with);
  // Without a clip the photo comes back as it was.
  std::ostringstream same;
  ASSERT_TRUE(AddAudioToPhoto(without, nullptr, &same, &error)) << error;
  EXPECT_TRUE(same.str() == without);
  // A JPEG without the records is refused before anything is written.
  std::ostringstream none;
  EXPECT_FALSE(AddAudioToPhoto(left, gaudio.get(), &none, &error));
  EXPECT_EQ(none.str(), "");
  EXPECT_NE(error, "");
}

}  // namespace
}  // namespace vrphoto
