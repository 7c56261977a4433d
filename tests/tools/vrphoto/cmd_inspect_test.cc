// vrphoto inspect run as a person would run it: the JSON keys and values,
// the digest of the extended packet, and one-line failures for files that
// are not VR photos (extract and preview: cmd_extract_test.cc and
// cmd_preview_test.cc).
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

// Checks the JSON against the values SetUp wrote, then looks for a few of them in the text form.
// Sizes and hashes are computed from the fixture's bytes, so a new pattern or quality needs no
// change here.
TEST_F(CmdInspectTest, InspectJson) {
  nelu_test::CommandResult run = Vrphoto({"inspect", "--json", photo_});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  nlohmann::json j = nlohmann::json::parse(run.out);
  const nlohmann::json& gpano = j.at("gpano");
  EXPECT_EQ(gpano.at("full_pano_width_pixels"), 128);
  EXPECT_EQ(gpano.at("full_pano_height_pixels"), 32);
  EXPECT_EQ(gpano.at("cropped_area_image_width_pixels"), 64);
  EXPECT_EQ(gpano.at("cropped_area_image_height_pixels"), 32);
  EXPECT_EQ(gpano.at("cropped_area_left_pixels"), 16);
  EXPECT_EQ(gpano.at("cropped_area_top_pixels"), 0);
  EXPECT_EQ(gpano.at("initial_view_heading_degrees"), 135);
  // Our writer leaves the optional values out: absent, with their keys.
  EXPECT_TRUE(gpano.at("pose_heading_degrees").is_null());
  EXPECT_TRUE(gpano.at("projection_type").is_null());
  EXPECT_TRUE(gpano.at("use_panorama_viewer").is_null());
  EXPECT_EQ(j.at("gimage").at("mime"), "image/jpeg");
  EXPECT_EQ(j.at("gimage").at("size"), right_jpeg_.size());
  EXPECT_EQ(j.at("gimage").at("sha256"), Sha256Hex(right_jpeg_));
  EXPECT_EQ(j.at("gaudio").at("mime"), "audio/wav");
  EXPECT_EQ(j.at("gaudio").at("sha256"), Sha256Hex(audio_));
  // The file holds the chunks of one packet, so the segments that match its GUID must be all the
  // extended segments there are.
  EXPECT_EQ(j.at("extended_xmp").at("matching_segments"), j.at("extended_xmp").at("segments"));
  EXPECT_EQ(j.at("extended_xmp").at("read"), true);
  EXPECT_EQ(j.at("extended_xmp").at("digest_matches"), true);

  // The text form says the same.
  run = Vrphoto({"inspect", photo_});
  ASSERT_EQ(run.status, 0);
  EXPECT_THAT(run.out, HasSubstr("initial_view_heading_degrees: 135"));
  EXPECT_THAT(run.out, HasSubstr("GImage: image/jpeg, " + std::to_string(right_jpeg_.size()) +
                                 " bytes, sha256 " + Sha256Hex(right_jpeg_)));
  EXPECT_THAT(run.out, HasSubstr("GAudio: audio/wav"));
}

// TEM or RST0-RST7 right after the SOI, as libjpeg, ExifTool and Exiv2
// read such a photo: its GPano, its right eye and its audio.
TEST_F(CmdInspectTest, StandaloneMarkersAfterTheSoiHideNothing) {
  std::string bytes;
  ASSERT_TRUE(nelu_test::ReadFile(photo_, &bytes));
  for (const std::string marker : {"\xFF\x01", "\xFF\xD0", "\xFF\xFF\xD7"}) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(marker.back())));
    const std::string photo =
        dir_.Write("standalone.jpg", bytes.substr(0, 2) + marker + bytes.substr(2));
    nelu_test::CommandResult run = Vrphoto({"inspect", "--json", photo});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j.at("gpano").at("full_pano_width_pixels"), 128);
    EXPECT_EQ(j.at("gimage").at("sha256"), Sha256Hex(right_jpeg_));
    EXPECT_EQ(j.at("extended_xmp").at("digest_matches"), true);
    const std::string image = dir_.File("right.jpg");
    const std::string audio = dir_.File("audio.wav");
    run = Vrphoto({"extract", photo, "--image", image, "--audio", audio});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string extracted;
    ASSERT_TRUE(nelu_test::ReadFile(image, &extracted));
    EXPECT_TRUE(extracted == right_jpeg_);
    ASSERT_TRUE(nelu_test::ReadFile(audio, &extracted));
    EXPECT_TRUE(extracted == audio_);
    run = Vrphoto({"preview", photo, "-o", dir_.File("preview.jpg")});
    EXPECT_EQ(run.status, 0) << run.err;
  }
}

TEST_F(CmdInspectTest, FilesThatAreNotVrPhotosFailWithOneLine) {
  const std::string garbage = dir_.File("garbage.jpg");
  ASSERT_TRUE(nelu_test::WriteFile(garbage, "this is not a JPEG"));
  const std::string out = dir_.File("out.jpg");
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  const Case cases[] = {
      {{"inspect", plain_}, "not a VR photo: no readable XMP (No sections found.)"},
      {{"inspect", "--json", garbage},
       "not a JPEG: the file does not start with SOI (FF D8), but 74 68"},
      {{"inspect", dir_.File("missing.jpg")}, "cannot open: No such file or directory"},
      {{"extract", plain_, "--image", out}, "not a VR photo"},
      {{"preview", garbage, "-o", out}, "not a JPEG"},
      {{"inspect", dir_.Write("empty.jpg", "")}, "not a JPEG: the file is empty"},
      {{"extract", photo_without_audio_, "--image", out, "--audio", dir_.File("a.wav")},
       "no embedded audio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    nelu_test::CommandResult run = Vrphoto(c.args);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr(c.reason));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }

  nelu_test::CommandResult run = Vrphoto({"inspect", "--json", photo_without_audio_});
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(nlohmann::json::parse(run.out).at("gaudio").is_null());
}

// A file name is bytes, not always UTF-8: the JSON still comes out, with
// U+FFFD for the bytes that are not.
TEST_F(CmdInspectTest, InspectJsonOfAFileNameThatIsNotUtf8) {
  // The byte E9 is an accented e in Latin-1. In UTF-8 it would open a three-byte sequence, and the
  // '.' after it cannot continue one.
  const std::string latin1 = dir_.File("caf\xe9.jpg");
  std::string bytes;
  ASSERT_TRUE(nelu_test::ReadFile(photo_, &bytes));
  ASSERT_TRUE(nelu_test::WriteFile(latin1, bytes));
  const nelu_test::CommandResult run = Vrphoto({"inspect", "--json", latin1});
  ASSERT_EQ(run.status, 0) << run.err;
  // With exceptions turned off, bad JSON comes back as a discarded value, so the test fails with
  // the output printed and does not end in a throw.
  const nlohmann::json j = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << run.out;
  // EF BF BD is U+FFFD in UTF-8: the one bad byte becomes one replacement character and the rest
  // of the name is kept.
  EXPECT_EQ(j.at("file"), dir_.File("caf\xef\xbf\xbd.jpg"));
  EXPECT_EQ(j.at("gimage").at("size"), right_jpeg_.size());
}

// The GPano values as inspect's JSON gives them for a 128x32 panorama
// cropped to 64x32 at (left, 0).
nlohmann::json GPanoValues(int left, int heading, bool computed, nlohmann::json pose,
                           nlohmann::json projection, nlohmann::json viewer) {
  // A list made up of pairs that start with a string becomes a JSON object. Passing nullptr for
  // one of the last three arguments gives a null under its key, which is how inspect shows an
  // absent value; the key itself must still be there.
  return {{"full_pano_width_pixels", 128},
          {"full_pano_height_pixels", 32},
          {"cropped_area_image_width_pixels", 64},
          {"cropped_area_image_height_pixels", 32},
          {"cropped_area_left_pixels", left},
          {"cropped_area_top_pixels", 0},
          {"initial_view_heading_degrees", heading},
          {"initial_view_heading_computed", computed},
          {"pose_heading_degrees", pose},
          {"projection_type", projection},
          {"use_panorama_viewer", viewer}};
}

// A photo whose one packet is a GPano Description of those six required
// values (and `more`, attributes then elements).
std::string GPanoPhoto(int left, const std::string& more, const std::string& body = "") {
  using xmp_build::Xmlns;
  // The heading is not among the attributes written here. A caller that wants one passes it in
  // `more`; without it the reader has to compute the heading from the crop.
  return xmp_build::Photo(xmp_build::Packet(xmp_build::Description(
      Xmlns("GPano") + " GPano:CroppedAreaLeftPixels=\"" + std::to_string(left) +
          "\" GPano:CroppedAreaTopPixels=\"0\" GPano:CroppedAreaImageWidthPixels=\"64\""
          " GPano:CroppedAreaImageHeightPixels=\"32\" GPano:FullPanoWidthPixels=\"128\""
          " GPano:FullPanoHeightPixels=\"32\" " +
          more,
      body)));
}

// Only what the file holds: optional values that are absent are left out
// of the text and null in JSON, present ones appear as written, and a
// heading the reader had to compute says so.
TEST_F(CmdInspectTest, GPanoValuesAreShownAsFound) {
  // Ends in a space so that further attributes can follow it directly.
  const std::string heading = "GPano:InitialViewHeadingDegrees=\"135\" ";
  // An empty photo string stands for the fixture's own photo. In the last case the crop starts at
  // column 0, so the computed heading is (0 + 64 / 2) * 360 / 128 = 90 degrees; the other cases
  // start at 16 and carry 135 in the file.
  const struct {
    const char* name;
    std::string photo;
    nlohmann::json gpano;
    std::string text;  // the text from the heading to the GImage line
  } cases[] = {
      {"our photo", "", GPanoValues(16, 135, false, nullptr, nullptr, nullptr),
       "  initial_view_heading_degrees: 135\nGImage:"},
      {"optional values present",
       GPanoPhoto(
           16, heading + "GPano:PoseHeadingDegrees=\"-30\" GPano:ProjectionType=\"equirectangular\""
                         " GPano:UsePanoramaViewer=\"False\""),
       GPanoValues(16, 135, false, -30, "equirectangular", false),
       "  initial_view_heading_degrees: 135\n  pose_heading_degrees: -30\n"
       "  projection_type: equirectangular\n  use_panorama_viewer: false\nGImage:"},
      {"cylindrical, as an element",
       GPanoPhoto(16, heading + "GPano:UsePanoramaViewer=\"True\"",
                  "<GPano:ProjectionType>cylindrical</GPano:ProjectionType>"),
       GPanoValues(16, 135, false, nullptr, "cylindrical", true),
       "  initial_view_heading_degrees: 135\n  projection_type: cylindrical\n"
       "  use_panorama_viewer: true\nGImage:"},
      {"no InitialViewHeadingDegrees", GPanoPhoto(0, ""),
       GPanoValues(0, 90, true, nullptr, nullptr, nullptr),
       "  initial_view_heading_degrees: 90 (computed)\nGImage:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string photo = c.photo.empty() ? photo_ : dir_.Write("gpano.jpg", c.photo);
    nelu_test::CommandResult run = Vrphoto({"inspect", "--json", photo});
    ASSERT_EQ(run.status, 0) << run.err;
    // Compares the whole object, so a key too many or too few fails as well as a wrong value.
    EXPECT_EQ(nlohmann::json::parse(run.out).at("gpano"), c.gpano);
    run = Vrphoto({"inspect", photo});
    ASSERT_EQ(run.status, 0) << run.err;
    // The expected text runs without a break from the last crop line to the GImage line. A line
    // printed for an absent optional value would fall between them and break the match.
    EXPECT_THAT(run.out, HasSubstr("  cropped_area_top_pixels: 0\n" + c.text)) << run.out;
  }
}

// `jpeg` with one Base64 character of its extended packet's GImage:Data
// changed to another: still Base64, but not the bytes the GUID names.
std::string WithOneBase64CharacterChanged(std::string jpeg) {
  // The search for the data starts at the extension signature, so it finds the attribute in the
  // extended packet and not one in the standard packet before it.
  const size_t chunk = jpeg.find("http://ns.adobe.com/xmp/extension/");
  const size_t data = jpeg.find("GImage:Data=\"", chunk);
  if (chunk == std::string::npos || data == std::string::npos) return "";
  // 13 is the length of the search text up to and including its opening quote, and 100 more goes
  // well into the data.
  char& c = jpeg[data + 13 + 100];
  // Only a letter or digit is replaced. A quote, a padding sign or a byte of some other structure
  // means the position is not inside plain Base64 text, and the empty string tells the caller so.
  if (!std::isalnum(static_cast<unsigned char>(c))) return "";
  // An 'A' becomes 'B' and anything else becomes 'A', so the character is sure to differ. The
  // length stays the same, which keeps the segment lengths and chunk offsets valid.
  c = c == 'A' ? 'B' : 'A';
  return jpeg;
}

// inspect tells whether the extended packet's MD5 is its GUID; extract
// writes nothing from a packet whose digest does not match.
TEST_F(CmdInspectTest, DigestIsReportedAndAMismatchRefused) {
  std::string ours;
  ASSERT_TRUE(nelu_test::ReadFile(photo_, &ours));
  const std::string changed = WithOneBase64CharacterChanged(ours);
  ASSERT_FALSE(changed.empty());

  using xmp_build::Xmlns;
  std::string image_text;
  xmpmeta::EncodeBase64(right_jpeg_, &image_text);
  // All the data is in the standard packet and no GUID is named, so there is no digest to check
  // and extract must still work.
  const std::string standard_data = xmp_build::Photo(xmp_build::Packet(xmp_build::Description(
      Xmlns("GImage") + " GImage:Mime=\"image/jpeg\" GImage:Data=\"" + image_text + "\"")));
  // The extended packet in 500-byte chunks, the second one missing.
  const std::string extended = xmp_build::Packet(
      xmp_build::Description(Xmlns("GImage") + " GImage:Data=\"" + image_text + "\""));
  // Hashed over the complete packet, before a chunk is taken out, so the missing chunk is the one
  // thing wrong with this photo.
  const std::string guid = xmpmeta::MD5Hash(extended);
  std::vector<std::string> payloads = {xmp_build::StandardPayload(
      xmp_build::Packet(xmp_build::Description(Xmlns("GImage") + " " + Xmlns("xmpNote") +
                                               " GImage:Mime=\"image/jpeg\""
                                               " xmpNote:HasExtendedXMP=\"" +
                                               guid + "\"")))};
  std::vector<std::string> chunks = xmp_build::Chunks(guid, extended, 500);
  // At least three chunks, so that one still follows the gap. With two, erasing the second would
  // shorten the packet's end and leave no hole inside it.
  ASSERT_GT(chunks.size(), 2u);
  // The first chunk covers bytes 0 to 499, so without the second the reader meets a gap at offset
  // 500.
  chunks.erase(chunks.begin() + 1);
  payloads.insert(payloads.end(), chunks.begin(), chunks.end());

  // Each row pairs what inspect reports with what extract does. The texts about a mismatch stop at
  // the opening of the MD5 because the sums depend on the encoded picture.
  const struct {
    const char* name;
    std::string photo;
    nlohmann::json digest;  // complete, digest_matches, problem (prefix); null: no extended XMP
    std::string text;       // in the "Extended XMP:" line
    const char* refusal;    // of extract; null: it writes the right eye
  } cases[] = {
      {"our photo",
       ours,
       {{"complete", true}, {"digest_matches", true}, {"problem", nullptr}},
       ", read, digest matches\n",
       nullptr},
      {"one Base64 character changed",
       changed,
       {{"complete", true}, {"digest_matches", false}, {"problem", "digest does not match (MD5 "}},
       ", read, digest does not match (MD5 ",
       "extended XMP digest does not match (MD5 "},
      {"Data in the standard packet", standard_data, nullptr, "Extended XMP: none\n", nullptr},
      {"a chunk missing",
       xmp_build::JpegWith(payloads),
       {{"complete", false}, {"digest_matches", false}, {"problem", "gap at offset 500"}},
       ", not readable, gap at offset 500\n",
       "the embedded image cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string photo = dir_.Write("digest.jpg", c.photo);
    nelu_test::CommandResult run = Vrphoto({"inspect", "--json", photo});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json found = nlohmann::json::parse(run.out).at("extended_xmp");
    // A null digest in the table means that the whole extended_xmp value must be null, not an
    // object with empty fields.
    if (c.digest.is_null()) {
      EXPECT_TRUE(found.is_null()) << found;
    } else {
      EXPECT_EQ(found.at("complete"), c.digest.at("complete"));
      EXPECT_EQ(found.at("digest_matches"), c.digest.at("digest_matches"));
      // A sum can be given only for a packet that was put together in full, so md5 is null exactly
      // when the packet is incomplete.
      EXPECT_EQ(found.at("md5").is_null(), !c.digest.at("complete").get<bool>());
      if (c.digest.at("problem").is_null()) {
        EXPECT_TRUE(found.at("problem").is_null()) << found;
      } else {
        EXPECT_THAT(found.at("problem").get<std::string>(),
                    testing::StartsWith(c.digest.at("problem").get<std::string>()));
      }
    }
    run = Vrphoto({"inspect", photo});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.text));

    const std::string image = dir_.File("right.jpg");
    const std::string audio = dir_.File("audio.wav");
    // The cases share this output path. Without the removal, the file written by an earlier
    // success would still be there when a later refusal is checked for leaving none.
    std::remove(image.c_str());
    run = Vrphoto({"extract", photo, "--image", image});
    std::string bytes;
    if (c.refusal == nullptr) {
      EXPECT_EQ(run.status, 0) << run.err;
      ASSERT_TRUE(nelu_test::ReadFile(image, &bytes));
      EXPECT_TRUE(bytes == right_jpeg_);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_THAT(run.err, testing::StartsWith("vrphoto extract: " + photo + ": "));
      EXPECT_THAT(run.err, HasSubstr(c.refusal));
      EXPECT_EQ(vrphoto_test::Lines(run.err), 1) << run.err;
      EXPECT_FALSE(nelu_test::ReadFile(image, &bytes));
    }
  }

  // --ignore-digest hands out the damaged bytes: the right eye with one
  // or two bytes changed.
  const std::string photo = dir_.Write("changed.jpg", changed);
  const std::string image = dir_.File("damaged.jpg");
  const nelu_test::CommandResult run =
      Vrphoto({"extract", photo, "--image", image, "--ignore-digest"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string bytes;
  ASSERT_TRUE(nelu_test::ReadFile(image, &bytes));
  // One character was replaced by another, so the decoded length is the same and the bytes can be
  // compared one by one.
  ASSERT_EQ(bytes.size(), right_jpeg_.size());
  size_t differing = 0;
  // Each comparison adds 0 or 1. A Base64 character carries six bits, which lie within one byte or
  // across two, hence the bounds below.
  for (size_t i = 0; i < bytes.size(); ++i) differing += bytes[i] != right_jpeg_[i];
  EXPECT_GE(differing, 1u);
  EXPECT_LE(differing, 2u);
}

// A packet named "9EF5" has no chunks in segments of GUID "9EF5F18F...":
// only the whole 32 characters name a packet.
TEST_F(CmdInspectTest, OnlyChunksOfTheWholeGuidCount) {
  using xmp_build::Xmlns;
  std::string image_text;
  xmpmeta::EncodeBase64(right_jpeg_, &image_text);
  const std::string extended = xmp_build::Packet(
      xmp_build::Description(Xmlns("GImage") + " GImage:Data=\"" + image_text + "\""));
  const std::string guid = xmpmeta::MD5Hash(extended);
  // The first four characters of the real GUID. A comparison that stopped at the shorter length
  // would take the chunks for a match.
  const std::string named = guid.substr(0, 4);
  const std::string standard = xmp_build::Packet(xmp_build::Description(
      Xmlns("GImage") + " " + Xmlns("xmpNote") +
      " GImage:Mime=\"image/jpeg\" xmpNote:HasExtendedXMP=\"" + named + "\""));
  // The standard packet names the short GUID while the chunk carries all 32 characters of the real
  // one.
  const std::string photo =
      dir_.Write("short_guid.jpg", xmp_build::Photo(standard, extended, guid));

  nelu_test::CommandResult run = Vrphoto({"inspect", "--json", photo});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json found = nlohmann::json::parse(run.out).at("extended_xmp");
  EXPECT_EQ(found.at("guid"), named);
  // The segment is counted, so it was seen, yet it does not match; the two numbers together tell
  // this file from one without extended XMP.
  EXPECT_EQ(found.at("segments"), 1);
  EXPECT_EQ(found.at("matching_segments"), 0);
  EXPECT_EQ(found.at("digest_matches"), false);
  EXPECT_EQ(found.at("problem"), "no chunk has that GUID");
  run = Vrphoto({"inspect", photo});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("Extended XMP: 1 segment, 0 with GUID " + named + ", "));
  EXPECT_THAT(run.out, HasSubstr(", no chunk has that GUID\n"));

  // Nothing of the other GUID's packet is handed out.
  const std::string image = dir_.File("right.jpg");
  // The chunk does hold a readable right eye, so handing it out would be possible; the refusal has
  // to come from the GUID alone.
  run = Vrphoto({"extract", photo, "--image", image});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(vrphoto_test::Lines(run.err), 1) << run.err;
  std::string bytes;
  EXPECT_FALSE(nelu_test::ReadFile(image, &bytes));
}

// Chunks of 200000 other GUIDs after ours: the scan neither searches the
// GUIDs met so far nor keeps them all (it took 105 s here when it did; the
// tool runs under a 60-second timeout).
TEST_F(CmdInspectTest, ChunksOfManyOtherGuidsCostTheirBytesOnly) {
  std::string bytes;
  ASSERT_TRUE(nelu_test::ReadFile(photo_, &bytes));
  bool ok = false;
  std::vector<xmp_test::RawSegment> segments = xmp_test::SplitJpeg(bytes, &ok);
  ASSERT_TRUE(ok);
  std::vector<xmp_test::RawSegment> junk(200000);
  for (size_t i = 0; i < junk.size(); ++i) {
    char guid[33];
    std::snprintf(guid, sizeof(guid), "%032zX", i);
    junk[i].marker = 0xE1;
    junk[i].payload = std::string(xmp_test::kExtendedSignature) + '\0' + guid +
                      std::string("\0\0\0\4\0\0\0\0abcd", 12);
  }
  segments.insert(segments.end() - 1, junk.begin(), junk.end());
  const std::string photo = dir_.Write("many_guids.jpg", xmp_test::JoinJpeg(segments));

  nelu_test::CommandResult run = Vrphoto({"inspect", "--json", photo});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json found = nlohmann::json::parse(run.out).at("extended_xmp");
  EXPECT_GT(found.at("segments").get<int>(), 200000);
  EXPECT_GT(found.at("matching_segments").get<int>(), 0);
  EXPECT_EQ(found.at("digest_matches"), true);
  // extract reads it too. check warns of the many segments (readers read
  // such a file) and names a few of the other GUIDs.
  const std::string image = dir_.File("right.jpg");
  run = Vrphoto({"extract", photo, "--image", image});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string extracted;
  ASSERT_TRUE(nelu_test::ReadFile(image, &extracted));
  EXPECT_TRUE(extracted == right_jpeg_);
  run = Vrphoto({"check", photo});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("warning: more than 65536 segments before the image data"));
  EXPECT_THAT(run.out, HasSubstr("\"00000000000000000000000000000003\" and more than 251 others"));
}

}  // namespace
}  // namespace vrphoto

namespace vrphoto {
namespace {

#include "support/sanitizers.h"

// Out of memory is said as such, with exit 1: a good photo of 54 MB under
// a 100 MB address-space limit was shown as "data missing or unreadable"
// (exit 0). The same photo without the limit reads.
TEST(CmdInspectMemoryTest, OutOfMemoryIsSaidAndExitsOne) {
#if defined(NELU_UNDER_SANITIZER)
  GTEST_SKIP() << "the sanitizer's allocator reserves more address space than the limit";
#else
  if (nelu_test::RunningUnderEmulation()) GTEST_SKIP() << "the emulator needs the address space";
  // A right eye of 40 MB (its Base64 spans 54 MB of chunks): random bytes
  // behind the JPEG signature, which inspect and extract do not decode.
  const std::string right = "\xFF\xD8\xFF" + xmp_build::RandomBytes(40 * 1000 * 1000, 7);
  nelu_test::TempDir dir;
  const std::string photo = dir.Write(
      "photo.jpg",
      vrphoto_test::VrPhoto(nelu_test::EncodeJpeg(nelu_test::MakeRgbPattern(64, 32, 0), 95), right,
                            "RIFF", false));
  ASSERT_EQ(Vrphoto({"inspect", photo}).status, 0);
  const std::string image = dir.File("right.jpg");
  const std::vector<std::vector<std::string> > commands = {
      {"inspect", photo}, {"extract", photo, "--image", image}, {"check", photo}};
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> argv = {"sh", "-c", "ulimit -v 100000 && exec \"$@\"", "sh"};
    for (std::string& word : nelu_test::BuildProgramCommand(nelu_test::VrphotoPath(), args)) {
      argv.push_back(word);
    }
    nelu_test::CommandOptions options;
    options.unset_env = {"NELU_LOG_LEVEL"};
    const nelu_test::CommandResult run = nelu_test::RunCommand(argv, options);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.err, "vrphoto " + args[0] + ": " + photo + ": out of memory\n");
  }
  EXPECT_NE(access(image.c_str(), F_OK), 0) << "extract wrote nothing";
#endif
}

}  // namespace
}  // namespace vrphoto
