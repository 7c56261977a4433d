// vrphoto convert run as a person would run it: side-by-side and
// over-under exports decode to the eyes (exactly where the blocks line up),
// an MPO gives the right eye back byte for byte (to ExifTool and to our
// reader), capture takes the exports back, the anaglyphs' colours, and bad
// inputs fail with one line and write nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mpo.h"
#include "support/image_util.h"
#include "support/pano_util.h"
#include "support/run_command.h"
#include "tools/vrphoto/vr_photo_fixture.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"

namespace vrphoto {
namespace {

using nelu_test::YuvImage;
using ::testing::HasSubstr;
using vrphoto_test::Vrphoto;

// Width and height are compared as well as the planes, because pictures of 64x32 and 32x64 have
// planes of equal length.
bool Same(const YuvImage& a, const YuvImage& b) {
  return a.width == b.width && a.height == b.height && a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

// The worst of the three planes counts, so a damaged chroma plane cannot hide behind a good luma
// plane.
double MinPsnr(const YuvImage& a, const YuvImage& b) {
  return std::min(
      {nelu_test::Psnr(a.y, b.y), nelu_test::Psnr(a.cb, b.cb), nelu_test::Psnr(a.cr, b.cr)});
}

// The XMP of a file (any name) as the library reads it.
std::unique_ptr<xmpmeta::GPano> GPanoOf(const std::string& bytes, bool* has_gimage) {
  std::istringstream in(bytes);
  xmpmeta::XmpData xmp;
  // Without readable XMP the result is null and *has_gimage keeps its old value. Callers therefore
  // start it at true, so that their check for no right eye cannot pass by default.
  if (!xmpmeta::ReadXmpHeader(&in, false, &xmp)) return nullptr;
  *has_gimage = xmpmeta::GImage::IsPresent(xmp);
  return xmpmeta::GPano::FromXmp(xmp);
}

// Photo() must run before ExpectCaptureGivesTheEyes(), which compares against the eyes of the
// latest Photo() call. A test that makes several photos has to finish with one before making the
// next.
class CmdConvertTest : public ::testing::Test {
 protected:
  // A VR photo of two eyes of the natural scene of `width` x `height`.
  std::string Photo(int width, int height, const std::string& name) {
    // Only the last argument differs between the two eyes. With the same one for both, an export
    // that swapped the eyes would still pass.
    left_ =
        nelu_test::EncodeJpeg(nelu_test::ToRgb(nelu_test::MakeNaturalScene(width, height, 1)), 95);
    right_ =
        nelu_test::EncodeJpeg(nelu_test::ToRgb(nelu_test::MakeNaturalScene(width, height, 2)), 95);
    // The references are the decoded JPEGs, not the scenes they were made from. The loss of this
    // first encoding is thus left out, and a lossless export can be held to exact equality.
    EXPECT_TRUE(nelu_test::DecodeJpegToYuv(left_, &left_decoded_));
    EXPECT_TRUE(nelu_test::DecodeJpegToYuv(right_, &right_decoded_));
    return dir_.Write(name, vrphoto_test::VrPhoto(left_, right_, "-", false));
  }

  // The eyes of the VR photo at `path`, decoded.
  void EyesOf(const std::string& path, YuvImage* left, YuvImage* right) {
    // The counter gives each run its own file. It is shared with the captured photos: a first
    // capture writes captured_1.jpg and its right eye goes to right_of_2.jpg.
    const std::string right_file = dir_.File("right_of_" + std::to_string(++extracted_) + ".jpg");
    const nelu_test::CommandResult run = Vrphoto({"extract", path, "--image", right_file});
    ASSERT_EQ(run.status, 0) << run.err;
    // The photo file itself decodes as the left eye; only the right eye has to be extracted first.
    ASSERT_TRUE(nelu_test::DecodeJpegToYuv(nelu_test::ReadFile(path), left));
    ASSERT_TRUE(nelu_test::DecodeJpegToYuv(nelu_test::ReadFile(right_file), right));
  }

  // Capture of `input` gives a photo that passes check, with the eyes of
  // this fixture's photo within JPEG tolerance.
  void ExpectCaptureGivesTheEyes(const std::vector<std::string>& input_args) {
    const std::string photo = dir_.File("captured_" + std::to_string(++extracted_) + ".jpg");
    std::vector<std::string> args = {"capture"};
    args.insert(args.end(), input_args.begin(), input_args.end());
    args.insert(args.end(), {"-o", photo});
    nelu_test::CommandResult run = Vrphoto(args);
    ASSERT_EQ(run.status, 0) << run.err;
    run = Vrphoto({"check", photo});
    EXPECT_EQ(run.status, 0) << run.out;
    YuvImage left, right;
    EyesOf(photo, &left, &right);
    // A failed assertion in EyesOf() leaves that helper only, and control comes back here. These
    // size checks then stop the function before planes of another size are compared.
    ASSERT_EQ(left.width, left_decoded_.width);
    ASSERT_EQ(left.height, left_decoded_.height);
    EXPECT_GT(MinPsnr(left, left_decoded_), 30.0);
    EXPECT_GT(MinPsnr(right, right_decoded_), 30.0);
  }

  nelu_test::TempDir dir_;
  // The encoded eyes exactly as they were embedded in the photo, kept so that a copied right eye
  // can be compared byte for byte.
  std::string left_, right_;
  YuvImage left_decoded_, right_decoded_;
  int extracted_ = 0;
};

// The seam decides how the eyes are joined. At 64 it falls on the 16-pixel MCU grid and all blocks
// can be copied. At 56 or 40 it is on the 8-pixel luma grid, but in half-size chroma it lies at 28
// or 20, inside a block. At 60 it misses the luma grid too, so the whole frame is re-encoded.
TEST_F(CmdConvertTest, JoinedExportsDecodeToTheEyesAndCaptureTakesThemBack) {
  struct Case {
    const char* to;
    int width, height;
    // Part of the line printed on success. The block counts follow from the frame: 112x40 takes
    // 7x3 MCUs of 6 blocks, 126 in all. The right eye's chroma starts at column 28, inside the
    // fourth block of 7, so 4 columns x 3 rows x 2 planes = 24 are re-encoded and 102 are copied.
    const char* says;
    bool exact;  // lossless; else luma exact (in part) or close (re-encoded)
    // Read only when exact is false, since the checks below test exact first.
    bool luma_exact;
  };
  // 4:2:0 eyes: the MCU is 16 pixels, the block 8.
  const Case cases[] = {
      {"sbs", 64, 32, "side-by-side 128x32, the eyes' JPEG blocks joined losslessly", true, true},
      {"over-under", 64, 32, "over-under 64x64, the eyes' JPEG blocks joined losslessly", true,
       true},
      {"sbs", 56, 40,
       "joined in the DCT domain: 102 blocks copied, 24 (the right eye's chroma) re-encoded "
       "from the decoded eyes, because the seam at 56 pixels is not on the 16-pixel MCU grid",
       false, true},
      {"over-under", 64, 40, "because the seam at 40 pixels is not on the 16-pixel MCU grid", false,
       true},
      {"sbs", 60, 32,
       "side-by-side 120x32, re-encoded at quality 95 because the seam at 60 pixels is not on "
       "the 8-pixel block grid",
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.to) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    const std::string photo = Photo(c.width, c.height, "photo.jpg");
    const std::string out = dir_.File("out.jpg");
    const nelu_test::CommandResult run = Vrphoto({"convert", photo, "--to", c.to, "-o", out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, HasSubstr(c.says));
    EXPECT_EQ(vrphoto_test::Lines(run.out), 1);
    const std::string bytes = nelu_test::ReadFile(out);
    YuvImage joined;
    ASSERT_TRUE(nelu_test::DecodeJpegToYuv(bytes, &joined));
    const bool sbs = std::string(c.to) == "sbs";
    const YuvImage first =
        sbs ? nelu_test::CropColumns(joined, 0, c.width) : nelu_test::CropRows(joined, 0, c.height);
    // The second eye starts where the first ends: for 56-pixel eyes side by side it is columns 56
    // to 111.
    const YuvImage second = sbs ? nelu_test::CropColumns(joined, c.width, c.width)
                                : nelu_test::CropRows(joined, c.height, c.height);
    if (c.exact) {
      EXPECT_TRUE(Same(first, left_decoded_));
      EXPECT_TRUE(Same(second, right_decoded_));
    } else if (c.luma_exact) {
      EXPECT_TRUE(first.y == left_decoded_.y && second.y == right_decoded_.y);
      // Luma is already known to be identical here, so this bound is really about the right eye's
      // re-encoded chroma. It is stricter than the 35 dB allowed when everything is re-encoded.
      EXPECT_GT(MinPsnr(second, right_decoded_), 40.0);
    } else {
      EXPECT_GT(MinPsnr(first, left_decoded_), 35.0);
      EXPECT_GT(MinPsnr(second, right_decoded_), 35.0);
    }
    // The photo's GPano stretched over the frame: each half spans the
    // angles of an eye (the fixture's photo: 128 x 32 panorama, 64 x 32
    // crop at 16, 0, heading 135).
    bool has_gimage = true;
    std::unique_ptr<xmpmeta::GPano> gpano = GPanoOf(bytes, &has_gimage);
    ASSERT_NE(gpano, nullptr);
    EXPECT_FALSE(has_gimage);
    // Only the joined axis doubles. Side by side, width 128, crop width 64 and left offset 16
    // become 256, 128 and 32; over-under, the two heights of 32 become 64 and the left offset
    // stays 16. The numbers do not depend on c.width or c.height, because the fixture's GPano is
    // the same for each case.
    EXPECT_EQ(gpano->GetPanoMetaData(), sbs ? nelu_test::Pano(256, 32, 128, 32, 32, 0, 135)
                                            : nelu_test::Pano(128, 64, 64, 64, 16, 0, 135));
    // All the cases above meet this condition, the 60-pixel one included, so each export is
    // captured back.
    if (c.width % 4 == 0 && (sbs || c.height % 2 == 0)) {
      ExpectCaptureGivesTheEyes({out, "--layout", c.to});
    }
  }
}

TEST_F(CmdConvertTest, MpoHoldsTheLeftEyeThenTheRightEyeByteForByte) {
  const std::string photo = Photo(64, 32, "photo.jpg");
  const std::string out = dir_.File("out.mpo");
  const nelu_test::CommandResult run = Vrphoto({"convert", photo, "--to", "mpo", "-o", out});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("MPO of 64x32 eyes"));
  const std::string mpo = nelu_test::ReadFile(out);
  std::vector<MpoImage> images;
  std::string error;
  ASSERT_TRUE(ReadMpoIndex(mpo, &images, &error)) << error;
  // Fatal, because the lines below index both entries.
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].attribute, kMpRepresentative | kMpTypeDisparity);
  EXPECT_EQ(images[1].attribute, kMpTypeDisparity);
  EXPECT_EQ(images[0].offset, 0u);
  // With the next check this shows that the two images fill the file: no gap between them and no
  // bytes after the second.
  EXPECT_EQ(images[1].offset, images[0].size);
  EXPECT_EQ(images[1].offset + images[1].size, mpo.size());
  EXPECT_TRUE(mpo.substr(images[1].offset) == right_);
  // The first image: the left eye's pixels, its GPano and no right eye.
  YuvImage first;
  ASSERT_TRUE(nelu_test::DecodeJpegToYuv(mpo.substr(0, images[0].size), &first));
  // The left eye is compared by pixels, not bytes, since its metadata has to change: the embedded
  // right eye is gone from its XMP.
  EXPECT_TRUE(Same(first, left_decoded_));
  bool has_gimage = true;
  std::unique_ptr<xmpmeta::GPano> gpano = GPanoOf(mpo, &has_gimage);
  ASSERT_NE(gpano, nullptr);
  EXPECT_FALSE(has_gimage);
  // Nothing is doubled here, as each image of the MPO holds a single eye.
  EXPECT_EQ(gpano->GetPanoMetaData(), nelu_test::Pano(128, 32, 64, 32, 16, 0, 135));
  // Recognised by capture, whatever the layout asked for.
  ExpectCaptureGivesTheEyes({out});
  // If the layout were obeyed, the first 64x32 image would be split into 64x16 halves and the
  // helper's height check would fail.
  ExpectCaptureGivesTheEyes({out, "--layout", "over-under"});
}

TEST_F(CmdConvertTest, ExifToolGivesTheMpoRightEyeByteForByte) {
  if (!nelu_test::HaveProgram("exiftool")) GTEST_SKIP() << "ExifTool is not installed";
  const std::string photo = Photo(64, 32, "photo.jpg");
  const std::string out = dir_.File("out.mpo");
  ASSERT_EQ(Vrphoto({"convert", photo, "--to", "mpo", "-o", out}).status, 0);
  // With -b ExifTool writes the raw image to standard output, so run output can be compared
  // directly with the JPEG bytes.
  const nelu_test::CommandResult image =
      nelu_test::RunCommand({"exiftool", "-b", "-MPImage2", out});
  ASSERT_EQ(image.status, 0) << image.err;
  EXPECT_TRUE(image.out == right_) << image.out.size() << " bytes";
  const nelu_test::CommandResult type = nelu_test::RunCommand(
      {"exiftool", "-s3", "-MPImage1:MPImageType", "-MPImage2:MPImageType", out});
  // -s3 prints bare values, one to a line. Both images show the same type because the
  // representative mark is a flag apart from the type.
  EXPECT_EQ(type.out, "Multi-frame Disparity\nMulti-frame Disparity\n");
}

// sRGB value to linear light and back.
double Linear(double v) {
  v /= 255;
  // The sRGB curve is linear near black: 0.04045 of 255 is about 10.3, so samples up to 10 take
  // the first branch.
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double Encoded(double l) {
  // The matrices have negative terms, so a mix can leave the range 0 to 1; it is clipped as an
  // 8-bit sample would be.
  l = std::min(1.0, std::max(0.0, l));
  return 255 * (l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055);
}

TEST_F(CmdConvertTest, AnaglyphsOfFlatEyes) {
  const int kLeft[3] = {200, 60, 30}, kRight[3] = {40, 120, 220};
  nelu_test::RgbImage left(32, 16), right(32, 16);
  // Samples are interleaved, so i % 3 is the channel. One flat colour per eye lets a single pixel
  // predict the whole anaglyph.
  for (size_t i = 0; i < left.rgb.size(); ++i) {
    left.rgb[i] = static_cast<uint8_t>(kLeft[i % 3]);
    right.rgb[i] = static_cast<uint8_t>(kRight[i % 3]);
  }
  const std::string left_jpeg = nelu_test::EncodeJpeg(left, 95);
  const std::string right_jpeg = nelu_test::EncodeJpeg(right, 95);
  // JPEG shifts the colours a little, so the expected values start from the decoded eyes and not
  // from kLeft and kRight.
  nelu_test::RgbImage l, r;
  ASSERT_TRUE(nelu_test::DecodeJpegToRgb(left_jpeg, &l));
  ASSERT_TRUE(nelu_test::DecodeJpegToRgb(right_jpeg, &r));
  const std::string photo =
      dir_.Write("flat.jpg", vrphoto_test::VrPhoto(left_jpeg, right_jpeg, "-", false));
  // Dubois's red-cyan matrices on linear light.
  const double kDl[3][3] = {
      {0.456, 0.500, 0.176}, {-0.040, -0.038, -0.016}, {-0.015, -0.021, -0.005}};
  const double kDr[3][3] = {
      {-0.043, -0.088, -0.002}, {0.378, 0.734, -0.018}, {-0.072, -0.113, 1.226}};
  double dubois[3];
  for (int c = 0; c < 3; ++c) {
    double v = 0;
    // Before JPEG loss the chosen colours give about (142, 92, 237), against (200, 120, 220) for
    // red-cyan. The gap is far beyond the tolerance of 3, so the two methods cannot be mistaken
    // for each other.
    for (int k = 0; k < 3; ++k) v += kDl[c][k] * Linear(l.rgb[k]) + kDr[c][k] * Linear(r.rgb[k]);
    dubois[c] = Encoded(v);
  }
  const double red_cyan[3] = {static_cast<double>(l.rgb[0]), static_cast<double>(r.rgb[1]),
                              static_cast<double>(r.rgb[2])};
  struct Case {
    std::vector<std::string> options;
    // Points at the arrays above, which must outlive the loop.
    const double* expected;
  };
  const Case cases[] = {
      {{}, red_cyan}, {{"--anaglyph", "red-cyan"}, red_cyan}, {{"--anaglyph", "dubois"}, dubois}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "default" : c.options[1]);
    const std::string out = dir_.File("anaglyph.jpg");
    std::vector<std::string> args = {"convert", photo, "--to", "anaglyph", "-o", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const nelu_test::CommandResult run = Vrphoto(args);
    ASSERT_EQ(run.status, 0) << run.err;
    nelu_test::RgbImage anaglyph;
    ASSERT_TRUE(nelu_test::DecodeJpegToRgb(nelu_test::ReadFile(out), &anaglyph));
    ASSERT_EQ(anaglyph.width, 32);
    ASSERT_EQ(anaglyph.height, 16);
    for (size_t i = 0; i < anaglyph.rgb.size(); ++i) {
      ASSERT_NEAR(anaglyph.rgb[i], c.expected[i % 3], 3.0) << "sample " << i;
    }
    bool has_gimage = true;
    ASSERT_NE(GPanoOf(nelu_test::ReadFile(out), &has_gimage), nullptr);
  }
  // The default is preview's anaglyph.
  const std::string preview = dir_.File("preview.jpg");
  ASSERT_EQ(Vrphoto({"preview", photo, "-o", preview}).status, 0);
  ASSERT_EQ(Vrphoto({"convert", photo, "--to", "anaglyph", "-o", dir_.File("a.jpg")}).status, 0);
  nelu_test::RgbImage a, b;
  ASSERT_TRUE(nelu_test::DecodeJpegToRgb(nelu_test::ReadFile(preview), &a));
  ASSERT_TRUE(nelu_test::DecodeJpegToRgb(nelu_test::ReadFile(dir_.File("a.jpg")), &b));
  // Both commands start from the same photo, so the decoded pixels must match exactly, without a
  // tolerance.
  EXPECT_TRUE(a.rgb == b.rgb);
}

TEST_F(CmdConvertTest, BadInputsFailWithOneLineAndWriteNothing) {
  const std::string photo = Photo(64, 32, "photo.jpg");
  const std::string plain = dir_.Write("plain.jpg", left_);
  const std::string garbage = dir_.Write("garbage.jpg", "this is not a JPEG");
  const std::string taller = nelu_test::EncodeJpeg(nelu_test::MakeRgbPattern(64, 48), 95);
  const std::string uneven =
      dir_.Write("uneven.jpg", vrphoto_test::VrPhoto(left_, taller, "-", false));
  // The left eye and the XMP stay whole and only the right JPEG is cut in half. The failure must
  // therefore come from looking at the right eye itself, even for mpo, which would otherwise just
  // copy its bytes.
  const std::string cut_right = dir_.Write(
      "cut.jpg", vrphoto_test::VrPhoto(left_, right_.substr(0, right_.size() / 2), "-", false));
  const std::string out = dir_.File("never.jpg");
  struct Case {
    std::vector<std::string> args;
    // 1 when an input file cannot be used, 2 when the command line itself is wrong.
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"convert", plain, "--to", "sbs", "-o", out}, 1, "not a VR photo: no readable XMP"},
      {{"convert", garbage, "--to", "mpo", "-o", out}, 1, "not a VR photo: not a JPEG"},
      {{"convert", dir_.File("missing.jpg"), "--to", "sbs", "-o", out},
       1,
       "cannot open: No such file or directory"},
      {{"convert", dir_.path(), "--to", "sbs", "-o", out}, 1, "not a regular file"},
      {{"convert", uneven, "--to", "sbs", "-o", out},
       1,
       "the eyes differ in size: 64x32 and 64x48"},
      {{"convert", uneven, "--to", "mpo", "-o", out},
       1,
       "the eyes differ in size: 64x32 and 64x48"},
      {{"convert", uneven, "--to", "anaglyph", "-o", out},
       1,
       "the eyes differ in size: 64x32 and 64x48"},
      {{"convert", cut_right, "--to", "over-under", "-o", out}, 1, "right eye: damaged"},
      {{"convert", cut_right, "--to", "mpo", "-o", out}, 1, "right eye: damaged"},
      {{"convert", photo, "--to", "tiff", "-o", out}, 2, "--to"},
      {{"convert", photo, "--to", "sbs", "--anaglyph", "dubois", "-o", out},
       2,
       "goes with --to anaglyph"},
  };
  for (const Case& c : cases) {
    // Every case keeps the input at index 1 and the --to value at index 3; a new case must keep
    // that order.
    SCOPED_TRACE(c.args[1] + " " + c.args[3]);
    const nelu_test::CommandResult run = Vrphoto(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr(c.says));
    EXPECT_EQ(vrphoto_test::Lines(run.err), 1) << run.err;
    // The full listing is compared, so a leftover temporary file fails the test just as never.jpg
    // would. An input file added above must be added here too, in its sorted place.
    EXPECT_TRUE(nelu_test::DirectoryEntries(dir_.path()) ==
                std::vector<std::string>(
                    {"cut.jpg", "garbage.jpg", "photo.jpg", "plain.jpg", "uneven.jpg"}));
  }
}

}  // namespace
}  // namespace vrphoto
