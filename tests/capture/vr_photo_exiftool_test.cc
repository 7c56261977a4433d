// A real reader agrees: ExifTool reads the VR photos that PostProcessImages
// and `vrphoto capture` write, finds the GPano values, the GImage MIME type
// and the whole right-eye JPEG reassembled from the extended XMP, and warns
// about nothing. The left eye decodes to the left half of the frame.
#include <android/log_capture_internal.h>
#include <dewrap.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "nelu/capture_image.h"
#include "nelu/jpeg_converters.h"
#include "support/image_util.h"
#include "support/run_command.h"

namespace {

using nelu_test::CommandResult;
using nelu_test::RunCommand;
using nelu_test::YuvImage;

// "-Group:Tag=value" lines of `exiftool -args -n -G1` as a map.
std::map<std::string, std::string> ExifToolTags(const std::string& path) {
  // -n asks for plain values instead of readable text, and -G1 puts the specific group, such as
  // XMP-GPano, before the tag. The selection includes whole GPano and xmpNote groups, so an
  // unexpected tag there reaches the map as well.
  const CommandResult run = RunCommand({"exiftool", "-args", "-n", "-G1", "-XMP-GPano:all",
                                        "-XMP-GImage:ImageMimeType", "-XMP-xmpNote:all", path});
  EXPECT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::string> tags;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    // The first '=' splits the line, so a value may contain more of them.
    // "-XMP-GPano:CroppedAreaTopPixels=0" becomes the key "XMP-GPano:CroppedAreaTopPixels" with
    // the value "0"; lines of another form are skipped.
    if (line.size() > 1 && line[0] == '-' && eq != std::string::npos) {
      tags[line.substr(1, eq - 1)] = line.substr(eq + 1);
    }
  }
  return tags;
}

// Works the values out again in plain int arithmetic, apart from the library's own function. For
// 640 x 320: eye 320, left (640 - 320) / 4 = 80, heading (160 + 80) * 360 / 640 = 135. It fits
// frames whose products stay within an int, as those used here do.
std::map<std::string, std::string> ExpectedTags(int frame_width, int frame_height) {
  const int eye = frame_width / 2;
  const int left = (frame_width - eye) / 4;
  return {
      {"XMP-GPano:CroppedAreaLeftPixels", std::to_string(left)},
      {"XMP-GPano:CroppedAreaTopPixels", "0"},
      {"XMP-GPano:CroppedAreaImageWidthPixels", std::to_string(eye)},
      {"XMP-GPano:CroppedAreaImageHeightPixels", std::to_string(frame_height)},
      {"XMP-GPano:FullPanoWidthPixels", std::to_string(frame_width)},
      {"XMP-GPano:FullPanoHeightPixels", std::to_string(frame_height)},
      {"XMP-GPano:InitialViewHeadingDegrees", std::to_string((eye / 2 + left) * 360 / frame_width)},
      {"XMP-GImage:ImageMimeType", "image/jpeg"}};
}

// What a reader sees in one VR photo file.
void CheckWithExifTool(const std::string& path, int frame_width, int frame_height,
                       const std::string& right_eye_jpeg) {
  std::map<std::string, std::string> tags = ExifToolTags(path);
  // The lookup inserts an empty string when the tag is absent, which the length check then
  // reports.
  const std::string guid = tags["XMP-xmpNote:HasExtendedXMP"];
  EXPECT_EQ(guid.size(), 32u) << "the standard packet names the extended one";
  // The identifier depends on the image bytes, so it is taken out before the maps are compared.
  // The comparison is of whole maps: a missing tag and a surplus one both fail.
  tags.erase("XMP-xmpNote:HasExtendedXMP");
  EXPECT_EQ(tags, ExpectedTags(frame_width, frame_height));

  // -b makes ExifTool print the tag's raw bytes, here the right-eye JPEG joined again from its
  // chunks.
  const CommandResult image_data = RunCommand({"exiftool", "-b", "-XMP-GImage:ImageData", path});
  ASSERT_EQ(image_data.status, 0) << image_data.err;
  EXPECT_EQ(image_data.out.size(), right_eye_jpeg.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole JPEG files; the size
  // check above gives the readable hint.
  EXPECT_TRUE(image_data.out == right_eye_jpeg) << "the reassembled right eye differs";

  // Three -s options leave only the value, without a tag name, so a file without warnings prints
  // nothing at all. Error output is joined in, so complaints there fail the check too.
  const CommandResult warnings = RunCommand({"exiftool", "-s", "-s", "-s", "-warning", path});
  EXPECT_EQ(warnings.status, 0);
  EXPECT_EQ(warnings.out + warnings.err, "");
}

// Left eye against the left half of the frame (luma and both chroma planes).
void CheckLeftEye(const std::string& photo, const YuvImage& frame) {
  // The reference goes through the same 4:2:0 layout before the comparison, so the loss from
  // chroma subsampling is not counted against the encoder.
  nelu_test::ExpectDecodesCloseTo(
      photo, nelu_test::Resample420(nelu_test::CropColumns(frame, 0, frame.width / 2)), 36.0);
}

// Shared by the pipeline tests and, through inheritance, by the command-line tests. A test loads a
// mapping before it uses the dewarp component, and TearDown releases the component again.
class VrPhotoExifToolTest : public ::testing::Test {
 protected:
  // A missing ExifTool fails the test instead of skipping it. The fatal assertion also keeps the
  // test body from running.
  void SetUp() override {
    ASSERT_EQ(RunCommand({"exiftool", "-ver"}).status, 0)
        << "ExifTool is needed (libimage-exiftool-perl)";
  }
  void TearDown() override { DewrapDeinit(); }

  // Loads a mapping for `width` x `height` frames.
  void LoadMapping(int width, int height) {
    // The file lives in the test's temporary directory and is overwritten by a second call. Its
    // frame size has to match the frames handed to the component afterwards.
    const std::string path = dir_.File("mapping.txt");
    ASSERT_TRUE(nelu_test::WriteFile(path, "NELU-DEWRAP 1\nframe_width=" + std::to_string(width) +
                                               "\nframe_height=" + std::to_string(height) + "\n"));
    ASSERT_EQ(DewrapInit(path.c_str(), 0, 0), 0);
  }

  // The right-eye JPEG that the pipeline makes of `nv21`: the dewarp
  // component's right eye through NV21toOneJPEG at quality 95.
  static std::string RightEyeJpeg(std::vector<uint8_t>* nv21, int width, int height) {
    // One eye in NV21 takes width / 2 * height * 3 / 2 bytes: 153600 for a 640 x 320 frame. The
    // cast comes first so that the product is computed in size_t. A mapping for this frame size
    // must be loaded before the call.
    const size_t eye_size = (static_cast<size_t>(width / 2) * height * 3) / 2;
    std::vector<char> left(eye_size), right(eye_size);
    EXPECT_EQ(dewrap_main(nv21->data(), width, height, 0, 0, left.data(), right.data()), 0);
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_size = 0;
    EXPECT_EQ(NV21toOneJPEG(&jpeg, &jpeg_size, right.data(), width / 2, height, 95), 0);
    // Copied by explicit length, since JPEG data contains zero bytes. The encoder's buffer belongs
    // to this function and is released with free.
    std::string result(reinterpret_cast<const char*>(jpeg), jpeg_size);
    free(jpeg);
    return result;
  }

  // PostProcessImages on a natural scene; the photo is checked by ExifTool.
  void RunFrame(int width, int height) {
    LoadMapping(width, height);
    // The halves are made with different last arguments, so a photo built from the wrong half does
    // not match.
    const YuvImage frame = nelu_test::SideBySide(nelu_test::MakeNaturalScene(width / 2, height, 3),
                                                 nelu_test::MakeNaturalScene(width / 2, height, 4));
    std::vector<uint8_t> nv21 = nelu_test::ToNV21(frame);
    nelu::BufferDescriptor buffer{};
    // The descriptor only points into nv21, which must therefore outlive the call and stay
    // unresized during it.
    buffer.frame_data = nv21.data();
    nelu::recorder::MetaData meta{};
    meta.frame_width = static_cast<uint32_t>(width);
    meta.frame_height = static_cast<uint32_t>(height);
    int returned = 0;
    std::ostringstream out;
    // The callback hands the frame buffer back. Counting the calls shows that it is returned
    // exactly once, neither kept nor returned twice.
    ASSERT_EQ(PostProcessImages(
                  11, buffer, meta, [&](uint32_t, nelu::BufferDescriptor) { ++returned; }, &out),
              0);
    EXPECT_EQ(returned, 1);
    const std::string photo = out.str();
    const std::string path = dir_.File("photo.jpg");
    ASSERT_TRUE(nelu_test::WriteFile(path, photo));
    // The expected right eye is computed from the same nv21 bytes with the mapping loaded above,
    // so both JPEGs come from equal input and can be compared byte for byte.
    CheckWithExifTool(path, width, height, RightEyeJpeg(&nv21, width, height));
    CheckLeftEye(photo, frame);
  }

  nelu_test::TempDir dir_;
};

TEST_F(VrPhotoExifToolTest, ReadsAPhotoOfASmallFrame) { RunFrame(640, 320); }

TEST_F(VrPhotoExifToolTest, ReadsAPhotoOfAFullSizeFrame) { RunFrame(6032, 3016); }

// `vrphoto capture`, the tool for people, writes photos that ExifTool reads
// and refuses bad input with a reason and a non-zero exit.
class VrphotoCaptureTest : public VrPhotoExifToolTest {
 protected:
  // Runs `vrphoto capture` with `args`; *output gets what it printed.
  static int Capture(std::vector<std::string> args, std::string* output) {
    // args is the function's own copy, so inserting the subcommand leaves the caller's list
    // unchanged.
    args.insert(args.begin(), "capture");
    const CommandResult run = nelu_test::RunVrphoto(args);
    *output = run.out + run.err;
    return run.status;
  }
};

TEST_F(VrphotoCaptureTest, RawNv21AndJpegFramesBecomeVrPhotos) {
  const int width = 320, height = 160;
  const YuvImage frame = nelu_test::SideBySide(nelu_test::MakeNaturalScene(width / 2, height, 5),
                                               nelu_test::MakeNaturalScene(width / 2, height, 6));
  std::vector<uint8_t> nv21 = nelu_test::ToNV21(frame);
  const std::string raw = dir_.File("frame.nv21");
  ASSERT_TRUE(nelu_test::WriteFile(raw, std::string(nv21.begin(), nv21.end())));
  const std::string out = dir_.File("raw_photo.jpg");
  std::string output;
  // Raw NV21 carries no dimensions, so they must be given as options; the JPEG run below does
  // without them.
  ASSERT_EQ(Capture({raw, "--width", "320", "--height", "160", "-o", out}, &output), 0) << output;
  // RightEyeJpeg calls the dewarp component in the test's own process, so the mapping is needed
  // here even though the tool has already finished.
  LoadMapping(width, height);
  CheckWithExifTool(out, width, height, RightEyeJpeg(&nv21, width, height));
  std::string photo;
  ASSERT_TRUE(nelu_test::ReadFile(out, &photo));
  CheckLeftEye(photo, frame);

  // The same frame as a JPEG: a second generation, so only roughly alike.
  const std::string jpeg = dir_.File("frame.jpg");
  ASSERT_TRUE(nelu_test::WriteFile(jpeg, nelu_test::EncodeJpeg(nelu_test::ToRgb(frame), 98)));
  const std::string jpeg_out = dir_.File("jpeg_photo.jpg");
  ASSERT_EQ(Capture({jpeg, "-o", jpeg_out}, &output), 0) << output;
  std::map<std::string, std::string> tags = ExifToolTags(jpeg_out);
  // The right eye is not compared byte for byte in this run: the frame went through a lossy JPEG
  // first, so the pipeline started from slightly different pixels.
  tags.erase("XMP-xmpNote:HasExtendedXMP");
  EXPECT_EQ(tags, ExpectedTags(width, height));
  ASSERT_TRUE(nelu_test::ReadFile(jpeg_out, &photo));
  YuvImage decoded;
  ASSERT_TRUE(nelu_test::DecodeJpegToYuv(photo, &decoded));
  // Only luma is compared, against a lower limit than a first-generation photo would need.
  EXPECT_GT(nelu_test::Psnr(decoded.y, nelu_test::CropColumns(frame, 0, width / 2).y), 30.0);
}

TEST_F(VrphotoCaptureTest, BadInputIsRefusedWithAReason) {
  const std::string raw = dir_.File("frame.nv21");
  // 320 x 160 x 3 / 2 = 76800 bytes, the number that the messages about the file size repeat.
  ASSERT_TRUE(nelu_test::WriteFile(raw, std::string(320 * 160 * 3 / 2, '\x80')));
  const std::string odd_jpeg = dir_.File("odd.jpg");
  // 322 is even but not a multiple of 4: each eye would be 161 columns wide, which does not fit
  // chroma shared by pairs of columns.
  ASSERT_TRUE(nelu_test::WriteFile(odd_jpeg,
                                   nelu_test::EncodeJpeg(nelu_test::MakeRgbPattern(322, 160), 90)));
  const std::string damaged = dir_.File("damaged.jpg");
  const std::string whole = nelu_test::EncodeJpeg(nelu_test::MakeRgbPattern(320, 160), 90);
  // Half of the file keeps the headers but loses scan data, while the 300-byte piece below is too
  // short to be decoded at all. The two must give different reasons.
  ASSERT_TRUE(nelu_test::WriteFile(damaged, whole.substr(0, whole.size() / 2)));
  const std::string headless = dir_.File("headless.jpg");
  ASSERT_TRUE(nelu_test::WriteFile(headless, whole.substr(0, 300)));
  const std::string out = dir_.File("never.jpg");
  const struct {
    std::vector<std::string> arguments;
    std::string reason;
  } cases[] = {
      {{raw, "--width", "320", "--height", "162"},
       "NV21 frame has 77760 bytes, the file has 76800"},
      {{raw}, "give --width and --height"},
      {{raw, "--width", "318", "--height", "160"}, "the width must be a multiple of 4"},
      {{raw, "--width", "240", "--height", "160"}, "the file has 76800"},
      {{odd_jpeg}, "frame 322x160 cannot be split"},
      {{damaged}, "the JPEG is damaged"},
      {{headless}, "cannot decode the JPEG"},
      {{dir_.File("missing")}, "cannot open"},
      {{dir_.path()}, "not a regular file"},
  };
  // The expected text also pins the order of the checks. 318 x 160 would need 76320 bytes and so
  // disagrees with the file size as well, yet the width is what must be named. For height 162 the
  // need is 320 * 162 * 3 / 2 = 77760.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    std::vector<std::string> args = c.arguments;
    // All cases name the same output path, so one check after the loops shows that none of them
    // left a file there.
    args.insert(args.end(), {"-o", out});
    std::string output;
    EXPECT_EQ(Capture(args, &output), 1);
    EXPECT_NE(output.find(c.reason), std::string::npos) << output;
  }
  // Failures of the pipeline itself exit with 1 too (2 is a usage error).
  const std::string failing = dir_.File("failing.txt");
  // The mapping is well formed but tells the component to fail with code 5, which must come
  // through in the message as status 5. The malformed one is refused earlier, when it is loaded.
  ASSERT_TRUE(nelu_test::WriteFile(failing, "NELU-DEWRAP 1\nfail_code=5\n"));
  const std::string malformed = dir_.File("malformed.txt");
  ASSERT_TRUE(nelu_test::WriteFile(malformed, "not a mapping\n"));
  const struct {
    std::string mapping;
    std::string reason;
  } pipeline_cases[] = {{failing, "the capture pipeline failed (status 5)"},
                        {malformed, "the dewarp component refused the mapping"}};
  for (const auto& c : pipeline_cases) {
    std::string output;
    // The frame and its size are valid here, so the mapping is the only cause of failure.
    EXPECT_EQ(Capture({raw, "--width", "320", "--height", "160", "--mapping", c.mapping, "-o", out},
                      &output),
              1);
    EXPECT_NE(output.find(c.reason), std::string::npos) << output;
  }
  std::string never;
  EXPECT_FALSE(nelu_test::ReadFile(out, &never)) << "no output file on failure";

  std::string help;
  EXPECT_EQ(Capture({"--help"}, &help), 0);
  EXPECT_NE(help.find("--width"), std::string::npos);
}

}  // namespace
