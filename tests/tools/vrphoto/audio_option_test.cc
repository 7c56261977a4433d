// The audio options of vrphoto demo and capture: both commands run as a
// person would run them (the clip comes back whole from extract and
// ExifTool, the eyes and records stay, a photo without audio is the
// library's VR photo of its eyes, bad clips fail with one line).
#include "audio_option.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "nelu/recorder_types.h"
#include "nelu/vr_photo_composition.h"
#include "support/image_util.h"
#include "support/run_command.h"
#include "tools/vrphoto/vr_photo_fixture.h"
#include "xmpmeta/gaudio.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/jpeg_io.h"
#include "xmpmeta/xmp_const.h"

namespace vrphoto {
namespace {

using ::testing::HasSubstr;

// A clip of every byte value whose length leaves a partial Base64 group,
// marked as MP4 audio.
std::string Mp4Clip() {
  // The explicit length 16 keeps the NUL bytes, at which a plain C string would end. The literal
  // is split after \x18 because the f of ftyp is a hex digit and would be read as part of the
  // escape.
  std::string clip(
      "\0\0\0\x18"
      "ftypM4A \0\0\0\0",
      16);
  // As 37 is odd, i * 37 mod 256 takes all 256 values in each run of 256 steps. 16 + 3000 = 3016
  // bytes is 3 * 1005 + 1, so the last Base64 group holds a single byte.
  for (int i = 0; i < 3000; ++i) clip.push_back(static_cast<char>((i * 37) & 0xFF));
  return clip;
}

// The photo without its XMP segments: the image as the pipeline encoded it.
std::string WithoutXmp(const std::string& photo) {
  std::istringstream in(photo);
  std::vector<xmpmeta::Section> sections = xmpmeta::Parse(xmpmeta::ParseOptions(), &in);
  // An APP1 segment counts as XMP when its payload starts with either signature. Comparing strlen
  // + 1 bytes includes the terminating NUL, so a longer name with the same beginning does not
  // match, nor does a payload shorter than the signature. Other APP1 segments stay.
  const auto is_xmp = [](const xmpmeta::Section& section) {
    for (const char* signature :
         {xmpmeta::XmpConst::Header(), xmpmeta::XmpConst::ExtensionHeader()}) {
      if (section.IsMarkerApp1() &&
          section.payload.compare(0, std::strlen(signature) + 1, signature,
                                  std::strlen(signature) + 1) == 0) {
        return true;
      }
    }
    return false;
  };
  // remove_if keeps the order of the remaining sections, which the byte comparisons of the results
  // rely on.
  sections.erase(std::remove_if(sections.begin(), sections.end(), is_xmp), sections.end());
  std::ostringstream out;
  xmpmeta::WriteSections(sections, &out);
  return out.str();
}

// GoogleTest builds a new fixture for each test, so each has its own directory and frame file, and
// files of the same name in two tests cannot meet.
class AudioOptionToolTest : public ::testing::Test {
 protected:
  void SetUp() override { frame_ = dir_.Write("frame.nv21", vrphoto_test::SmallNv21Frame()); }

  // `command` making a photo into `out`: demo of a 640x320 frame (eyes of
  // several stripes), capture of a 64x32 one.
  std::vector<std::string> Command(const std::string& command, const std::string& out) const {
    if (command == "demo") return {"demo", "--width", "640", "--height", "320", "-o", out};
    return {"capture", frame_, "--width", "64", "--height", "32", "-o", out};
  }

  nelu_test::TempDir dir_;
  std::string frame_;
};

// Each command runs twice with the same frame and thread options, once plain and once with a clip,
// so that any difference between the two photos comes from the audio options alone.
TEST_F(AudioOptionToolTest, BothCommandsCarryTheClipAndKeepEyesRecordsAndThreads) {
  const std::string clip = Mp4Clip();
  const std::string m4a = dir_.Write("clip.m4a", clip);
  // Cutting the first 16 bytes takes off the ftyp header, so this case names its type through
  // --audio-mime. The 3000 bytes left are whole Base64 groups, unlike the 3016 of the other case.
  const std::string raw = dir_.Write("clip.raw", clip.substr(16));
  const struct {
    const char* command;
    uint32_t width, height;
    std::vector<std::string> threads;
    std::vector<std::string> mime_option;
    std::string clip_path;
    std::string clip;
    const char* mime;
    bool restarts;  // striped eyes (every core) or one pass (--threads 1)
  } cases[] = {
      {"demo", 640, 320, {}, {}, m4a, clip, "audio/mp4", true},
      {"capture",
       64,
       32,
       {"--threads", "1"},
       {"--audio-mime", "audio/x-test"},
       raw,
       clip.substr(16),
       "audio/x-test",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string plain = dir_.File(std::string(c.command) + "_plain.jpg");
    const std::string with = dir_.File(std::string(c.command) + "_audio.jpg");
    std::vector<std::string> args = Command(c.command, plain);
    // The plain run needs the same thread options as the audio run: they decide whether the eyes
    // carry restart markers, and the eyes are compared byte for byte below.
    args.insert(args.end(), c.threads.begin(), c.threads.end());
    nelu_test::CommandResult run = vrphoto_test::Vrphoto(args);
    ASSERT_EQ(run.status, 0) << run.err;
    args = Command(c.command, with);
    args.insert(args.end(), c.threads.begin(), c.threads.end());
    args.insert(args.end(), c.mime_option.begin(), c.mime_option.end());
    args.insert(args.end(), {"--audio", c.clip_path});
    run = vrphoto_test::Vrphoto(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, HasSubstr(c.mime));

    // The clip comes back from extract and shows in inspect.
    const std::string image_out = dir_.File(std::string(c.command) + "_right.jpg");
    const std::string audio_out = dir_.File(std::string(c.command) + "_clip");
    run = vrphoto_test::Vrphoto({"extract", with, "--image", image_out, "--audio", audio_out});
    ASSERT_EQ(run.status, 0) << run.err;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing kilobytes of binary data.
    EXPECT_TRUE(nelu_test::ReadFile(audio_out) == c.clip);
    run = vrphoto_test::Vrphoto({"inspect", with});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("GAudio: " + std::string(c.mime) + ", " +
                                   std::to_string(c.clip.size()) + " bytes"));

    // The eyes and the geometry are those of the photo without audio.
    const std::string plain_photo = nelu_test::ReadFile(plain);
    const std::string with_photo = nelu_test::ReadFile(with);
    std::unique_ptr<xmpmeta::GPano> plain_gpano = xmpmeta::GPano::FromJpegFile(plain);
    std::unique_ptr<xmpmeta::GPano> with_gpano = xmpmeta::GPano::FromJpegFile(with);
    std::unique_ptr<xmpmeta::GImage> plain_gimage = xmpmeta::GImage::FromJpegFile(plain);
    std::unique_ptr<xmpmeta::GImage> with_gimage = xmpmeta::GImage::FromJpegFile(with);
    // The readers return pointers that are dereferenced below, so a null one has to end the test
    // here.
    ASSERT_TRUE(plain_gpano && with_gpano && plain_gimage && with_gimage);
    EXPECT_EQ(with_gpano->GetPanoMetaData(), plain_gpano->GetPanoMetaData());
    EXPECT_EQ(with_gimage->GetMime(), plain_gimage->GetMime());
    EXPECT_TRUE(with_gimage->GetData() == plain_gimage->GetData());
    // The image that extract wrote from the photo with audio is compared with the right eye stored
    // in the plain one.
    EXPECT_TRUE(nelu_test::ReadFile(image_out) == plain_gimage->GetData());
    const std::string left = WithoutXmp(plain_photo);
    EXPECT_TRUE(WithoutXmp(with_photo) == left);
    // FF DD is the marker that defines a restart interval and FF DA starts a scan. Without the
    // first, find gives npos, which is never less than the other position, so the result is false.
    const auto has_restarts = [](const std::string& jpeg) {
      return jpeg.find("\xFF\xDD", 0, 2) < jpeg.find("\xFF\xDA", 0, 2);
    };
    EXPECT_EQ(has_restarts(left), c.restarts);
    EXPECT_EQ(has_restarts(with_gimage->GetData()), c.restarts);

    // Without audio the photo is byte for byte the library's VR photo of
    // its two eyes.
    nelu::recorder::MetaData meta{};
    // The frame size is all that is set here; the other fields keep what the empty braces gave
    // them.
    meta.frame_width = c.width;
    meta.frame_height = c.height;
    std::ostringstream composed;
    // The left eye goes in without its XMP, so the records in the composed photo are the ones this
    // call writes.
    ASSERT_EQ(XMPMetaWriter(left, plain_gimage->GetData(), meta, &composed), 0);
    EXPECT_TRUE(composed.str() == plain_photo);
  }
}

TEST_F(AudioOptionToolTest, ExifToolReadsTheSameClip) {
  if (!nelu_test::HaveProgram("exiftool")) GTEST_SKIP() << "ExifTool is not installed";
  const std::string clip = Mp4Clip();
  const std::string out = dir_.File("photo.jpg");
  std::vector<std::string> args = Command("demo", out);
  args.insert(args.end(), {"--audio", dir_.Write("clip.m4a", clip)});
  const nelu_test::CommandResult run = vrphoto_test::Vrphoto(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const nelu_test::CommandResult data =
      nelu_test::RunCommand({"exiftool", "-b", "-XMP-GAudio:AudioData", out});
  ASSERT_EQ(data.status, 0) << data.err;
  EXPECT_TRUE(data.out == clip) << data.out.size() << " bytes";
  const nelu_test::CommandResult mime =
      nelu_test::RunCommand({"exiftool", "-s3", "-XMP-GAudio:AudioMimeType", "-warning", out});
  ASSERT_EQ(mime.status, 0) << mime.err;
  EXPECT_EQ(mime.out, "audio/mp4\n");
}

TEST_F(AudioOptionToolTest, BadClipsAndTypesFailWithOneLineAndWriteNothing) {
  const std::string empty = dir_.Write("empty.wav", "");
  const std::string unknown = dir_.Write("clip.raw", "raw samples");
  const std::string large = dir_.File("large.wav");
  // truncate needs an existing file. It then extends this one to a byte over the limit without any
  // data being written.
  ASSERT_TRUE(nelu_test::WriteFile(large, ""));
  ASSERT_EQ(truncate(large.c_str(), static_cast<off_t>(kMaxAudioFileSize) + 1), 0);
  // Status 1 goes with a clip that cannot be used, status 2 with options that are wrong in
  // themselves.
  const struct {
    std::vector<std::string> options;
    int status;
    const char* reason;
  } cases[] = {
      {{"--audio", empty}, 1, "the audio file is empty"},
      {{"--audio", dir_.path()}, 1, "not a regular file"},
      {{"--audio", dir_.File("missing.wav")}, 1, "No such file"},
      {{"--audio", large}, 1, "larger than"},
      {{"--audio", unknown}, 1, "give --audio-mime"},
      {{"--audio-mime", "audio/wav"}, 2, "--audio-mime requires --audio"},
      {{"--audio", ""}, 2, "an empty file name"},
      {{"--audio", unknown, "--audio-mime", "audio"}, 2, "not a MIME type"},
      {{"--audio", unknown, "--audio-mime", "audio/ogg codecs"}, 2, "not a MIME type"},
  };
  for (const char* command : {"demo", "capture"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command) + ": " + c.reason);
      // All cases share this path, so a photo left behind by one would also fail those after it.
      const std::string out = dir_.File("never.jpg");
      std::vector<std::string> args = Command(command, out);
      args.insert(args.end(), c.options.begin(), c.options.end());
      const nelu_test::CommandResult run = vrphoto_test::Vrphoto(args);
      EXPECT_EQ(run.status, c.status);
      EXPECT_EQ(run.out, "");
      EXPECT_THAT(run.err, HasSubstr("vrphoto " + std::string(command) + ": "));
      EXPECT_THAT(run.err, HasSubstr(c.reason));
      EXPECT_EQ(vrphoto_test::Lines(run.err), 1) << run.err;
      std::string unused;
      // ReadFile gives false when the file cannot be opened, which here shows that no photo was
      // made.
      EXPECT_FALSE(nelu_test::ReadFile(out, &unused));
    }
  }
}

}  // namespace
}  // namespace vrphoto
