// vrphoto extract run as a person would run it: the extracted bytes, and
// embedded data that is empty refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sha256.h"
#include "support/image_util.h"
#include "support/pano_util.h"
#include "support/run_command.h"
#include "tools/vrphoto/photo_command_fixture.h"
#include "tools/vrphoto/vr_photo_fixture.h"
#include "xmpmeta/external/strings/escaping.h"
#include "xmpmeta/gaudio.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/vr_photo_writer.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_photo_builder.h"
#include "xmpmeta/xmp_segments_util.h"
#include "xmpmeta/xmp_writer.h"

namespace vrphoto {
namespace {

using ::testing::HasSubstr;

// Runs vrphoto extract on photos with an embedded image and audio and compares the files it writes
// with the bytes that were embedded. The first test uses the fixture's own photo and expects both
// payloads back unchanged. The second builds photos through PhotoWithData, with one payload empty
// in each, and expects a one-line refusal and no output file, not even for the payload that is
// intact.
TEST_F(CmdInspectTest, ExtractWritesTheEmbeddedFiles) {
  const std::string image = dir_.File("right.jpg");
  const std::string audio = dir_.File("audio.wav");
  nelu_test::CommandResult run = Vrphoto({"extract", photo_, "--image", image, "--audio", audio});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string bytes;
  ASSERT_TRUE(nelu_test::ReadFile(image, &bytes));
  EXPECT_TRUE(bytes == right_jpeg_);
  ASSERT_TRUE(nelu_test::ReadFile(audio, &bytes));
  EXPECT_TRUE(bytes == audio_);
}

// A photo whose extended packet holds `image` and `audio` as its GImage
// and GAudio data.
std::string PhotoWithData(const std::string& image, const std::string& audio) {
  using xmp_build::Description;
  using xmp_build::Packet;
  using xmp_build::Xmlns;
  // The payloads travel as XML attribute values, which cannot hold raw bytes, hence Base64.
  std::string image_text, audio_text;
  xmpmeta::EncodeBase64(image, &image_text);
  xmpmeta::EncodeBase64(audio, &audio_text);
  const std::string extended =
      Packet(Description(Xmlns("GImage") + " " + Xmlns("GAudio") + " GImage:Data=\"" + image_text +
                         "\" GAudio:Data=\"" + audio_text + "\""));
  // The GUID is the MD5 of the finished extended packet, so that packet has to be complete first.
  // The standard packet then names it in HasExtendedXMP, and the segments carry the same GUID.
  const std::string guid = xmpmeta::MD5Hash(extended);
  const std::string standard = Packet(Description(
      Xmlns("GImage") + " " + Xmlns("GAudio") + " " + Xmlns("xmpNote") +
      " GImage:Mime=\"image/jpeg\" GAudio:Mime=\"audio/wav\" xmpNote:HasExtendedXMP=\"" + guid +
      "\""));
  return xmp_build::Photo(standard, extended, guid);
}

// Embedded data that is there but empty is nothing to extract: no file.
TEST_F(CmdInspectTest, ExtractRefusesEmptyData) {
  // Only one payload is empty in each photo, so the reason given must name that one.
  const struct {
    const char* name;
    std::string photo;
    const char* reason;
  } cases[] = {
      {"image", PhotoWithData("", audio_), "the embedded image is empty"},
      {"audio", PhotoWithData(right_jpeg_, ""), "the embedded audio is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.photo.empty());
    const std::string photo = dir_.Write(std::string("empty_") + c.name + ".jpg", c.photo);
    // Output names differ from case to case, so a file found below cannot be left over from the
    // previous case.
    const std::string image = dir_.File(std::string("image_") + c.name);
    const std::string audio = dir_.File(std::string("audio_") + c.name);
    const nelu_test::CommandResult run =
        Vrphoto({"extract", photo, "--image", image, "--audio", audio});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.reason));
    // Exactly one newline: the reason is reported once, with nothing else on stderr.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    std::string unused;
    // Neither file may exist. In the audio case the image is good, yet it must not be written, so
    // a refusal leaves no partial result.
    EXPECT_FALSE(nelu_test::ReadFile(image, &unused));
    EXPECT_FALSE(nelu_test::ReadFile(audio, &unused));
  }
}

}  // namespace
}  // namespace vrphoto
