// Reading GPano, GImage and GAudio back: photos written by the writer read
// to the same values and bytes; the lenient GPano rules; properties spread
// over several rdf:Description elements or written as elements; "Data" in
// the standard packet; the file forms.
#include <android/log_capture_internal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "nelu/recorder_types.h"
#include "nelu/vr_photo_composition.h"
#include "support/image_util.h"
#include "support/jpeg_fixtures.h"
#include "support/pano_util.h"
#include "xmpmeta/external/strings/escaping.h"
#include "xmpmeta/gaudio.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/refusing_allocators.h"
#include "xmpmeta/vr_photo_writer.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"
#include "xmpmeta/xmp_photo_builder.h"
#include "xmpmeta/xmp_writer.h"

namespace xmpmeta {
namespace {

using xmp_build::Description;
using xmp_build::Packet;
using xmp_build::Xmlns;

// A VR photo made by the writer: the records into a fresh packet, the
// packet into a JPEG.
std::string WritePhoto(const PanoMetaData& pano, const std::string& image,
                       const std::string* audio) {
  std::unique_ptr<GPano> gpano = GPano::CreateFromData(pano);
  std::unique_ptr<GImage> gimage = GImage::CreateFromData(image, "image/jpeg");
  std::unique_ptr<GAudio> gaudio;
  // A null audio pointer leaves gaudio empty, and gaudio.get() then hands the writer a null
  // record, which is how a photo without audio is asked for.
  if (audio != nullptr) gaudio = GAudio::CreateFromData(*audio, "audio/mp4");
  // The true argument gives the packet an extended section besides the standard one; the large
  // Data values need it.
  std::unique_ptr<XmpData> xmp = CreateXmpData(true);
  // EXPECT is used rather than ASSERT because gtest's ASSERT macros return without a value and do
  // not compile in a function that returns a string. A failed step is therefore reported here
  // while the function still returns whatever was written.
  EXPECT_TRUE(WriteVrPhotoMetaToXmp(*gimage, *gpano, gaudio.get(), xmp.get()));
  std::istringstream in(nelu_test::MakeJpeg());
  std::ostringstream out;
  EXPECT_TRUE(AddXmpMetaToJpegStream(&in, *xmp, &out));
  return out.str();
}

// The seven values the writer stores; the other three read back as defaults.
void ExpectReadBack(const PanoMetaData& written, const PanoMetaData& read) {
  // The whole struct is compared, not seven fields one by one. A pose or viewer setting that
  // differs from the default in the written record must come back as the default, so a writer that
  // began to store it would fail here.
  EXPECT_EQ(read, nelu_test::Pano(written.full_pano_width_pixels, written.full_pano_height_pixels,
                                  written.cropped_area_image_width_pixels,
                                  written.cropped_area_image_height_pixels,
                                  written.cropped_area_left_pixels, written.cropped_area_top_pixels,
                                  written.initial_view_heading_degrees));
}

// Round trip through writer and reader, first from memory and then from a file with the same
// bytes. Both ways must give the same records, including the absence of audio.
TEST(VrPhotoReaderTest, WrittenPhotosReadBack) {
  struct Case {
    PanoMetaData pano;
    size_t image_size;
    size_t audio_size;  // 0: no audio
  };
  // The arguments are full width and height, cropped width and height, left, top and heading, as
  // in ExpectReadBack. The heading is the centre of the crop in degrees: (754 + 3016 / 2) * 360 /
  // 6032 = 2262 * 360 / 6032 = 135.
  const PanoMetaData vr = nelu_test::Pano(6032, 3016, 3016, 3016, 754, 0, 135);
  // Values no real panorama would have: the reader must return what is stored, without range
  // checks or a heading of its own. Fields not set here keep the defaults of PanoMetaData.
  PanoMetaData odd;
  odd.cropped_area_left_pixels = -7;
  odd.cropped_area_top_pixels = INT_MIN;
  odd.full_pano_width_pixels = INT_MAX;
  odd.initial_view_heading_degrees = -90;
  odd.pose_heading_degrees = 33;    // not written
  odd.use_panorama_viewer = false;  // not written
  // The image sizes leave remainders of 1, 0 and 2 when divided by 3, so each way a Base64 text
  // can end is covered. 300000 bytes become 400000 characters, far more than the 65535 a JPEG
  // segment length can express, so that value has to be joined from several segments.
  const Case cases[] = {{vr, 1, 0}, {vr, 300000, 0}, {odd, 5000, 17}, {vr, 200000, 150000}};
  nelu_test::TempDir files;
  int n = 0;
  for (const Case& c : cases) {
    // The counter identifies the case in failure output, varies the bytes and numbers the file. It
    // is raised only where the file is written, so everything earlier in the iteration sees the
    // same number.
    SCOPED_TRACE(n);
    const std::string image = xmp_build::RandomBytes(c.image_size, n);
    const std::string audio = xmp_build::RandomBytes(c.audio_size, 100 + n);
    const std::string photo = WritePhoto(c.pano, image, c.audio_size > 0 ? &audio : nullptr);

    XmpData xmp;
    // With false as the second argument the extended packet is loaded as well; the image and audio
    // checks below depend on it.
    ASSERT_TRUE(ReadXmpFromMemory(photo, false, &xmp));
    std::unique_ptr<GPano> gpano = GPano::FromXmp(xmp);
    ASSERT_NE(gpano, nullptr);
    ExpectReadBack(c.pano, gpano->GetPanoMetaData());
    std::unique_ptr<GImage> gimage = GImage::FromXmp(xmp);
    ASSERT_NE(gimage, nullptr);
    EXPECT_EQ(gimage->GetMime(), "image/jpeg");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing hundreds of thousands of binary
    // bytes, as EXPECT_EQ would.
    EXPECT_TRUE(gimage->GetData() == image);
    EXPECT_EQ(GAudio::IsPresent(xmp), c.audio_size > 0);
    std::unique_ptr<GAudio> gaudio = GAudio::FromXmp(xmp);
    // Presence is checked in both directions, so a record invented for a photo without audio fails
    // just as a lost one does. The contents are looked at only when there is a record.
    EXPECT_EQ(gaudio != nullptr, c.audio_size > 0);
    if (gaudio != nullptr) {
      EXPECT_EQ(gaudio->GetMime(), "audio/mp4");
      EXPECT_TRUE(gaudio->GetData() == audio);
    }

    // The same through the file forms.
    const std::string path = files.Write("photo" + std::to_string(n++) + ".jpg", photo);
    // The variables are reused, which destroys the records read from memory; what follows can only
    // come from the file.
    gpano = GPano::FromJpegFile(path);
    ASSERT_NE(gpano, nullptr);
    ExpectReadBack(c.pano, gpano->GetPanoMetaData());
    gimage = GImage::FromJpegFile(path);
    ASSERT_NE(gimage, nullptr);
    EXPECT_TRUE(gimage->GetData() == image);
    EXPECT_TRUE(GImage::IsPresent(path));
    EXPECT_EQ(GAudio::IsPresent(path), c.audio_size > 0);
    EXPECT_EQ(GAudio::FromJpegFile(path) != nullptr, c.audio_size > 0);
  }
}

// A photo with TEM or RST0-RST7 before its scan reads as libjpeg, ExifTool
// and Exiv2 read it: the markers carry no length.
TEST(VrPhotoReaderTest, StandaloneMarkersBeforeTheScanHideNothing) {
  const PanoMetaData vr = nelu_test::Pano(6032, 3016, 3016, 3016, 754, 0, 135);
  const std::string image = xmp_build::RandomBytes(200000, 7);
  const std::string audio = xmp_build::RandomBytes(5000, 8);
  const std::string photo = WritePhoto(vr, image, &audio);
  // Offset at which the second segment starts. Bytes 0 and 1 are the start marker, 2 and 3 the
  // first segment's marker, 4 and 5 its big-endian length, which counts itself but not the marker.
  // A length of 00 10 is 16 and gives 4 + 16 = 20. The casts matter where char is signed: a byte
  // of 0x80 or more would otherwise turn negative and spoil the sum.
  const size_t second_segment =
      4 + ((static_cast<unsigned char>(photo[4]) << 8) | static_cast<unsigned char>(photo[5]));
  nelu_test::TempDir files;
  int n = 0;
  // TEM, RST0, and RST7 with an extra 0xFF fill byte in front, which JPEG allows before a marker.
  // A reader that took the next two bytes for a length would jump to a wrong place and lose the
  // packets behind it.
  for (const std::string marker : {"\xFF\x01", "\xFF\xD0", "\xFF\xFF\xD7"}) {
    // Three places: directly after the start marker, between the first and second segments, and
    // right before the scan marker. With three markers this makes nine photos.
    for (const size_t place : {size_t{2}, second_segment, photo.find("\xFF\xDA")}) {
      SCOPED_TRACE(std::to_string(n) + " at " + std::to_string(place));
      std::string changed = photo;
      // Each variant starts from a fresh copy, so the offsets computed on the unchanged photo stay
      // valid and markers do not pile up.
      changed.insert(place, marker);
      XmpData xmp;
      ASSERT_TRUE(ReadXmpFromMemory(changed, false, &xmp));
      std::unique_ptr<GPano> gpano = GPano::FromXmp(xmp);
      ASSERT_NE(gpano, nullptr);
      ExpectReadBack(vr, gpano->GetPanoMetaData());
      std::unique_ptr<GImage> gimage = GImage::FromXmp(xmp);
      ASSERT_NE(gimage, nullptr);
      EXPECT_TRUE(gimage->GetData() == image);
      std::unique_ptr<GAudio> gaudio = GAudio::FromXmp(xmp);
      ASSERT_NE(gaudio, nullptr);
      EXPECT_TRUE(gaudio->GetData() == audio);

      const std::string path = files.Write("photo" + std::to_string(n++) + ".jpg", changed);
      gpano = GPano::FromJpegFile(path);
      ASSERT_NE(gpano, nullptr);
      ExpectReadBack(vr, gpano->GetPanoMetaData());
      gimage = GImage::FromJpegFile(path);
      ASSERT_NE(gimage, nullptr);
      EXPECT_TRUE(gimage->GetData() == image);
    }
  }
}

// Goes through XMPMetaWriter, which takes two finished JPEGs and the frame size and derives the
// panorama values itself, instead of through records built by the test.
TEST(VrPhotoReaderTest, CapturePathPhotoReadsBack) {
  const std::string left = nelu_test::MakeJpeg();
  nelu_test::JpegFixtureOptions options;
  // The right image gets its own dimensions so that its bytes differ from the left one; a writer
  // that embedded the wrong eye would be caught by the GetData comparison below.
  options.width = 40;
  options.height = 24;
  const std::string right = nelu_test::MakeJpeg(options);
  nelu::recorder::MetaData meta{};
  meta.frame_width = 6032;
  meta.frame_height = 3016;
  std::ostringstream out;
  // Zero is the success result here, unlike the bool functions used elsewhere in these tests.
  ASSERT_EQ(XMPMetaWriter(left, right, meta, &out), 0);

  nelu_test::TempDir files;
  // The upper-case extension is deliberate: the file readers must accept it as a JPEG name.
  const std::string path = files.Write("capture.JPG", out.str());
  std::unique_ptr<GPano> gpano = GPano::FromJpegFile(path);
  ASSERT_NE(gpano, nullptr);
  // From a 6032 x 3016 frame the writer must produce a crop half as wide, starting at 754 = 3016 /
  // 4, and the heading of its centre, 135.
  EXPECT_EQ(gpano->GetPanoMetaData(), nelu_test::Pano(6032, 3016, 3016, 3016, 754, 0, 135));
  std::unique_ptr<GImage> gimage = GImage::FromJpegFile(path);
  ASSERT_NE(gimage, nullptr);
  EXPECT_TRUE(gimage->GetData() == right);
  EXPECT_FALSE(GAudio::IsPresent(path));
  EXPECT_EQ(GAudio::FromJpegFile(path), nullptr);
}

// Builds the attribute text for one rdf:Description: the namespace declaration, then the
// properties in the given order. Values are inserted without escaping, so they must not contain
// quotes, ampersands or '<'. Use it once per Description, since XML forbids the same attribute
// twice on one element, and that includes the xmlns declaration.
std::string GPanoAttributes(const std::vector<std::pair<std::string, std::string>>& properties) {
  std::string text = Xmlns("GPano");
  for (const auto& p : properties) text += " GPano:" + p.first + "=\"" + p.second + "\"";
  return text;
}

// The smallest set from which a GPano can be read. The six values all differ, so a mix-up of two
// properties shows. The heading is left out on purpose and has to be computed: (10 + 100 / 2) *
// 360 / 4000 = 5.4, truncated to 5.
const std::vector<std::pair<std::string, std::string>> kRequired = {
    {"CroppedAreaLeftPixels", "10"},        {"CroppedAreaTopPixels", "20"},
    {"CroppedAreaImageWidthPixels", "100"}, {"CroppedAreaImageHeightPixels", "200"},
    {"FullPanoWidthPixels", "4000"},        {"FullPanoHeightPixels", "2000"}};

using Properties = std::vector<std::pair<std::string, std::string>>;

// kRequired with each of `changes` applied: a value replaces the property
// of that name or is added; an empty value removes it.
Properties With(const Properties& changes) {
  // Changes are applied to a copy, one after another, so a later change sees the effect of an
  // earlier one and the shared base list stays as it is.
  Properties out = kRequired;
  for (const auto& change : changes) {
    bool replaced = false;
    for (auto it = out.begin(); it != out.end(); ++it) {
      if (it->first != change.first) continue;
      // Erasing invalidates the iterator; the break below leaves the loop before it could be
      // advanced.
      if (change.second.empty()) {
        out.erase(it);
      } else {
        it->second = change.second;
      }
      replaced = true;
      break;
    }
    // Asking to remove a property that is not in the list has no effect, rather than adding one
    // with an empty value.
    if (!replaced && !change.second.empty()) out.push_back(change);
  }
  return out;
}

// Reads a GPano from a standard packet alone. The XmpData is destroyed on return, so the record
// handed to the caller has to own its values and not point into the parsed document.
std::unique_ptr<GPano> GPanoOf(const std::string& packet) {
  XmpData xmp;
  xmp_build::SetPackets(packet, "", &xmp);
  return GPano::FromXmp(xmp);
}

// Each row changes the required set in one respect and lists the complete expected result, so a
// rule that disturbs an unrelated field shows up too.
TEST(VrPhotoReaderTest, GPanoLenientRules) {
  // For a row with found set to false the numbers and the viewer flag are placeholders; the loop
  // leaves such a row before comparing them.
  struct Case {
    const char* name;
    Properties properties;
    bool found;
    int full_width, full_height, heading, pose;
    bool viewer;
  };
  // Headings follow (left + width / 2) * 360 / full width in integer arithmetic. Width 1000 from
  // left 0 gives 500 * 360 / 4000 = 45, and 1001 / 2 is 500 again. With the alternative full width
  // of 800 it is 60 * 360 / 800 = 27. In that row the height stays 2000, because the usual height
  // name is still there and wins over the 400.
  const Case cases[] = {
      {"heading computed: 10 + 100/2 of 4000", kRequired, true, 4000, 2000, 5, 0, true},
      {"heading given", With({{"InitialViewHeadingDegrees", "-90"}}), true, 4000, 2000, -90, 0,
       true},
      {"heading 45",
       With({{"CroppedAreaLeftPixels", "0"}, {"CroppedAreaImageWidthPixels", "1000"}}), true, 4000,
       2000, 45, 0, true},
      {"odd width truncates to the same heading",
       With({{"CroppedAreaLeftPixels", "0"}, {"CroppedAreaImageWidthPixels", "1001"}}), true, 4000,
       2000, 45, 0, true},
      {"full width 0 gives heading 0", With({{"FullPanoWidthPixels", "0"}}), true, 0, 2000, 0, 0,
       true},
      {"alternative full-size names, no heading",
       With({{"FullPanoWidthPixels", ""},
             {"FullPanoImageWidthPixels", "800"},
             {"FullPanoImageHeightPixels", "400"}}),
       true, 800, 2000, 27, 0, true},
      {"alternative height name only",
       With({{"FullPanoHeightPixels", ""}, {"FullPanoImageHeightPixels", "400"}}), true, 4000, 400,
       5, 0, true},
      {"usual name wins over the alternative", With({{"FullPanoImageWidthPixels", "800"}}), true,
       4000, 2000, 5, 0, true},
      {"optional values",
       With({{"PoseHeadingDegrees", "-33"},
             {"ProjectionType", "equirectangular"},
             {"UsePanoramaViewer", "False"}}),
       true, 4000, 2000, 5, -33, false},
      {"viewer FALSE", With({{"UsePanoramaViewer", "FALSE"}}), true, 4000, 2000, 5, 0, false},
      {"viewer 0 stays on", With({{"UsePanoramaViewer", "0"}}), true, 4000, 2000, 5, 0, true},
      {"viewer no stays on", With({{"UsePanoramaViewer", "no"}}), true, 4000, 2000, 5, 0, true},
      {"other projections read as equirectangular", With({{"ProjectionType", "cylindrical"}}), true,
       4000, 2000, 5, 0, true},
      {"missing top", With({{"CroppedAreaTopPixels", ""}}), false, 0, 0, 0, 0, true},
      {"left not an integer", With({{"CroppedAreaLeftPixels", "ten"}}), false, 0, 0, 0, 0, true},
      {"no full width under either name", With({{"FullPanoWidthPixels", ""}}), false, 0, 0, 0, 0,
       true},
      {"no full height under either name", With({{"FullPanoHeightPixels", ""}}), false, 0, 0, 0, 0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<GPano> gpano = GPanoOf(Packet(Description(GPanoAttributes(c.properties))));
    // ASSERT rather than EXPECT, because the lines below dereference the record whenever one is
    // expected.
    ASSERT_EQ(gpano != nullptr, c.found);
    if (!c.found) continue;
    const PanoMetaData& pano = gpano->GetPanoMetaData();
    // No row that is found changes the top offset, so 20 is checked as a constant.
    EXPECT_EQ(pano.cropped_area_top_pixels, 20);
    EXPECT_EQ(pano.full_pano_width_pixels, c.full_width);
    EXPECT_EQ(pano.full_pano_height_pixels, c.full_height);
    EXPECT_EQ(pano.initial_view_heading_degrees, c.heading);
    EXPECT_EQ(pano.pose_heading_degrees, c.pose);
    // Holds for the cylindrical row as well: the stored projection text does not influence the
    // result.
    EXPECT_EQ(pano.projection_type, kEquirectangular);
    EXPECT_EQ(pano.use_panorama_viewer, c.viewer);
  }
}

// Covers the computed heading with the extreme values an int property can hold. The arithmetic
// must be done in a wider type and clamped only at the end.
TEST(VrPhotoReaderTest, ComputedHeadingNeverOverflows) {
  // (left + width / 2) * 360 exceeds 32 bits; the result is clamped.
  std::unique_ptr<GPano> gpano = GPanoOf(
      Packet(Description(GPanoAttributes(With({{"CroppedAreaLeftPixels", "2147483647"},
                                               {"CroppedAreaImageWidthPixels", "2147483647"},
                                               {"FullPanoWidthPixels", "1"}})))));
  ASSERT_NE(gpano, nullptr);
  // The sum alone, 2147483647 + 1073741823 = 3221225470, is already too large for an int; times
  // 360 and divided by 1 it is 1159641169200, which is clamped to INT_MAX.
  EXPECT_EQ(gpano->GetPanoMetaData().initial_view_heading_degrees, INT_MAX);
  // Here the width is still 100, so the centre is -2147483648 + 50 = -2147483598. Times 360 and
  // divided by -1 this turns positive, 773094095280, so the upper limit applies again and not
  // INT_MIN.
  gpano = GPanoOf(Packet(Description(GPanoAttributes(
      With({{"CroppedAreaLeftPixels", "-2147483648"}, {"FullPanoWidthPixels", "-1"}})))));
  ASSERT_NE(gpano, nullptr);
  EXPECT_EQ(gpano->GetPanoMetaData().initial_view_heading_degrees, INT_MAX);
}

// One set of values in three layouts. The reader has to treat attributes and child elements alike
// and gather properties from all top-level Descriptions before it decides that a required one is
// missing.
TEST(VrPhotoReaderTest, GPanoAsElementsAndOverSeveralDescriptions) {
  std::string elements;
  for (const auto& p : kRequired) {
    elements += "<GPano:" + p.first + ">" + p.second + "</GPano:" + p.first + ">";
  }
  // The default is true, so reading false back proves that this property was found and not merely
  // defaulted. Lower case is used here; the lenient rules above cover other spellings.
  elements += "<GPano:UsePanoramaViewer>false</GPano:UsePanoramaViewer>";
  const std::string packets[] = {
      // Child elements instead of attributes.
      Packet(Description(Xmlns("GPano"), elements)),
      // The shape other writers use: the GUID alone first, one namespace
      // per Description after it.
      Packet(Description(Xmlns("xmpNote") + " xmpNote:HasExtendedXMP=\"ABCD\"") +
             Description(Xmlns("GImage") + " GImage:Mime=\"image/jpeg\"") +
             Description(Xmlns("GPano"), elements)),
      // Properties split between two Descriptions.
      Packet(Description(GPanoAttributes(With({{"FullPanoWidthPixels", ""}}))) +
             Description(GPanoAttributes(
                 {{"FullPanoWidthPixels", "4000"}, {"UsePanoramaViewer", "false"}}))),
  };
  // The packet itself serves as the trace text, since these layouts have no names.
  for (const std::string& packet : packets) {
    SCOPED_TRACE(packet);
    std::unique_ptr<GPano> gpano = GPanoOf(packet);
    ASSERT_NE(gpano, nullptr);
    const PanoMetaData& pano = gpano->GetPanoMetaData();
    EXPECT_EQ(pano.cropped_area_left_pixels, 10);
    EXPECT_EQ(pano.cropped_area_image_height_pixels, 200);
    EXPECT_EQ(pano.full_pano_width_pixels, 4000);
    // In the split packet the crop is in the first Description and the full width in the second,
    // so 5 comes out only if the heading is computed after both have been read.
    EXPECT_EQ(pano.initial_view_heading_degrees, 5);
    EXPECT_FALSE(pano.use_panorama_viewer);
  }
}

// A property given more than once is ambiguous (ExifTool takes the last
// value, these readers took the first): the record is refused, with one
// line naming the property. GPano takes a property from the standard packet
// and does not look at a copy in the extended one; GImage and GAudio read
// both packets, and a property in each is repeated too.
TEST(VrPhotoReaderTest, RepeatedPropertiesRefuseTheRecord) {
  // Building blocks for valid records: Mime belongs in the standard packet and Data in the
  // extended one. QUJD is Base64 for ABC and REVG for DEF, so the decoded text tells which copy
  // was used.
  const std::string gpano = GPanoAttributes(kRequired);
  const std::string image = Xmlns("GImage") + " GImage:Mime=\"image/jpeg\"";
  const std::string data = Xmlns("GImage") + " GImage:Data=\"QUJD\"";
  // The two flags are separate because a repeated property must cost only the record it belongs
  // to; the other record in the same photo still has to be read.
  struct Case {
    const char* name;
    std::string standard;
    std::string extended;  // "" = none
    bool gpano_read;
    bool gimage_read;
    const char* line;  // the reader's line, or nullptr
  };
  // Repetition is judged by name, not by value: the row with two Data elements gives QUJD both
  // times and is still refused. The row with GPano in both packets is the control, with both
  // records read and no line logged.
  const Case cases[] = {
      {"GPano in two Descriptions",
       Packet(Description(gpano + " " + image) +
              Description(GPanoAttributes({{"CroppedAreaLeftPixels", "99"}}))),
       Packet(Description(data)), false, true,
       "Property given more than once: CroppedAreaLeftPixels\n"},
      {"GPano attribute and element",
       Packet(Description(gpano + " " + image,
                          "<GPano:CroppedAreaTopPixels>9</GPano:CroppedAreaTopPixels>")),
       Packet(Description(data)), false, true,
       "Property given more than once: CroppedAreaTopPixels\n"},
      {"optional GPano property twice",
       Packet(Description(gpano + " " + image + " GPano:ProjectionType=\"equirectangular\"") +
              Description(Xmlns("GPano") + " GPano:ProjectionType=\"cylindrical\"")),
       Packet(Description(data)), false, true, "Property given more than once: ProjectionType\n"},
      {"GPano in both packets: the standard one", Packet(Description(gpano + " " + image)),
       Packet(Description(data + " " + GPanoAttributes({{"CroppedAreaLeftPixels", "99"}}))), true,
       true, nullptr},
      {"GImage:Data in two Descriptions", Packet(Description(gpano + " " + image)),
       Packet(Description(data) + Description(Xmlns("GImage") + " GImage:Data=\"REVG\"")), true,
       false, "Property given more than once: Data\n"},
      {"GImage:Data attribute and element", Packet(Description(gpano + " " + image)),
       Packet(Description(data, "<GImage:Data>REVG</GImage:Data>")), true, false,
       "Property given more than once: Data\n"},
      {"GImage:Data as two elements", Packet(Description(gpano + " " + image)),
       Packet(Description(Xmlns("GImage"),
                          "<GImage:Data>QUJD</GImage:Data><GImage:Data>QUJD</GImage:Data>")),
       true, false, "Property given more than once: Data\n"},
      {"GImage:Data in both packets",
       Packet(Description(gpano + " " + image + " GImage:Data=\"REVG\"")),
       Packet(Description(data)), true, false, "Property given more than once: Data\n"},
      {"GImage:Mime in both packets", Packet(Description(gpano + " " + image)),
       Packet(Description(data + " GImage:Mime=\"image/png\"")), true, false,
       "Property given more than once: Mime\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmpData xmp;
    xmp_build::SetPackets(c.standard, c.extended, &xmp);
    // Without this check a packet that did not parse would also give null records, and the rows
    // expecting a refusal would pass for the wrong reason.
    ASSERT_NE(xmp.StandardSection(), nullptr);
    // Capturing starts after the packets are set, so it holds what the readers log and nothing
    // from parsing.
    android_host::ScopedLogCapture capture;
    const std::unique_ptr<GPano> pano = GPano::FromXmp(xmp);
    const std::unique_ptr<GImage> gimage = GImage::FromXmp(xmp);
    EXPECT_EQ(pano != nullptr, c.gpano_read);
    EXPECT_EQ(gimage != nullptr, c.gimage_read);
    // Presence does not depend on the repeat check: it stays true even where FromXmp refuses the
    // record.
    EXPECT_TRUE(GImage::IsPresent(xmp));
    if (pano != nullptr) {
      // In the row with GPano in both packets the extended copy says 99, so 10 shows that the
      // standard one was taken.
      EXPECT_EQ(pano->GetPanoMetaData().cropped_area_left_pixels, 10);
    }
    if (gimage != nullptr) {
      EXPECT_EQ(gimage->GetData(), "ABC");
    }
    int lines = 0;
    for (const auto& record : capture.Stop()) {
      // Other lines are expected too, such as those for missing optional GPano properties, so only
      // the repeat messages are counted.
      if (record.text.find("more than once") == std::string::npos) continue;
      ++lines;
      if (c.line != nullptr) {
        EXPECT_THAT(record.text, ::testing::EndsWith(c.line));
      }
    }
    // Exactly one line for a refusal: neither several reports of the same property nor one from
    // the record that was read normally.
    EXPECT_EQ(lines, c.line != nullptr ? 1 : 0);
  }
}

// Properties are found by namespace URI on the top-level Descriptions: the
// prefix is the packet's choice, a usual prefix bound to another URI is
// another namespace, and elements inside a struct belong to the struct.
// GPano is read from the standard packet, else from the extended one.
TEST(VrPhotoReaderTest, RecordsFoundByNamespaceUri) {
  // Like GPanoAttributes, but with the prefix and the URI chosen by the caller, so that the two
  // can be mismatched on purpose.
  auto attributes = [](const std::string& prefix, const std::string& uri,
                       const Properties& properties) {
    std::string text = "xmlns:" + prefix + "=\"" + uri + "\"";
    for (const auto& p : properties) text += " " + prefix + ":" + p.first + "=\"" + p.second + "\"";
    return text;
  };
  const std::string gpano = attributes("GPano", xmp_build::kGPanoNs, kRequired);
  const std::string mime = attributes("GImage", xmp_build::kGImageNs, {{"Mime", "image/jpeg"}});
  const std::string data = attributes("GImage", xmp_build::kGImageNs, {{"Data", "QUJD"}});
  const std::string exif = "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"";
  std::string nested;
  // The properties inside the struct form a complete GPano set with a left value of 99. A reader
  // that searched below the top level would find a valid record, and the 99 would give it away.
  for (const auto& p : With({{"CroppedAreaLeftPixels", "99"}})) {
    nested += "<GPano:" + p.first + ">" + p.second + "</GPano:" + p.first + ">";
  }
  // rdf:parseType="Resource" makes the content of exif:Flash a set of properties belonging to that
  // struct and not to the Description around it.
  nested = "<exif:Flash rdf:parseType=\"Resource\"><exif:Fired>False</exif:Fired>" + nested +
           "</exif:Flash>";
  const std::string not_gpano = "http://example.com/not-gpano/";

  // The value -1 can serve as the marker for no record because no row expects a negative left
  // offset.
  struct Case {
    const char* name;
    std::string standard;
    std::string extended;  // "" = none
    int left;              // CroppedAreaLeftPixels; -1 = GPano::FromXmp gives null
    int full_height;
    bool image;  // GImage present, with the data "ABC"
  };
  // The last row shows that the choice of packet is made for each property. Left is in both
  // packets and comes from the standard one as 10, while the full height is missing there and is
  // taken from the extended one as 1500.
  const Case cases[] = {
      {"other prefixes with the right URIs",
       Packet(Description(attributes("gp", xmp_build::kGPanoNs, kRequired) + " " +
                          attributes("gi", xmp_build::kGImageNs, {{"Mime", "image/jpeg"}}))),
       Packet(Description(attributes("gi", xmp_build::kGImageNs, {{"Data", "QUJD"}}))), 10, 2000,
       true},
      {"usual prefixes bound to other URIs",
       Packet(Description(
           attributes("GPano", not_gpano, kRequired) + " " +
           attributes("GImage", "http://example.com/not-gimage/", {{"Mime", "image/jpeg"}}))),
       Packet(
           Description(attributes("GImage", "http://example.com/not-gimage/", {{"Data", "QUJD"}}))),
       -1, 0, false},
      {"a wrong URI first does not hide the right one",
       Packet(Description(attributes("GPano", not_gpano, With({{"CroppedAreaLeftPixels", "99"}}))) +
              Description(gpano)),
       "", 10, 2000, false},
      {"GPano elements in an exif:Flash struct",
       Packet(Description(exif + " " + Xmlns("GPano"), nested)), "", -1, 0, false},
      {"a struct's elements do not hide the top-level properties",
       Packet(Description(exif + " " + Xmlns("GPano"), nested) + Description(gpano)), "", 10, 2000,
       false},
      {"GPano only in the extended packet", Packet(Description(mime)),
       Packet(Description(gpano + " " + data)), 10, 2000, true},
      {"each GPano property from the standard packet first",
       Packet(Description(GPanoAttributes(With({{"FullPanoHeightPixels", ""}})) + " " + mime)),
       Packet(Description(GPanoAttributes(With({{"CroppedAreaLeftPixels", "99"},
                                                {"FullPanoHeightPixels", "1500"}})) +
                          " " + data)),
       10, 1500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmpData xmp;
    xmp_build::SetPackets(c.standard, c.extended, &xmp);
    ASSERT_NE(xmp.StandardSection(), nullptr);
    std::unique_ptr<GPano> read = GPano::FromXmp(xmp);
    EXPECT_EQ(read != nullptr, c.left >= 0);
    // The second condition keeps an unexpected record from being compared with the marker value;
    // the mismatch has already been reported above.
    if (read != nullptr && c.left >= 0) {
      EXPECT_EQ(read->GetPanoMetaData().cropped_area_left_pixels, c.left);
      EXPECT_EQ(read->GetPanoMetaData().full_pano_height_pixels, c.full_height);
    }
    EXPECT_EQ(GImage::IsPresent(xmp), c.image);
    std::unique_ptr<GImage> gimage = GImage::FromXmp(xmp);
    EXPECT_EQ(gimage != nullptr, c.image);
    if (gimage != nullptr && c.image) {
      EXPECT_EQ(gimage->GetData(), "ABC");
    }
  }
}

// Pins the exact log output for an ordinary photo, so that searching several Descriptions and both
// packets does not multiply the messages.
TEST(VrPhotoReaderTest, OneDescriptionLogsAsBefore) {
  // A photo of our own: the seven attributes, optional ones absent. Each
  // missing optional property is reported once by the deserializer.
  PanoMetaData pano;
  const std::string photo = WritePhoto(pano, "x", nullptr);
  XmpData xmp;
  ASSERT_TRUE(ReadXmpFromMemory(photo, false, &xmp));
  android_host::ScopedLogCapture capture;
  ASSERT_NE(GPano::FromXmp(xmp), nullptr);
  std::vector<std::string> messages;
  for (const auto& record : capture.Stop()) {
    const std::string& text = record.text;
    // Drops the first word, which precedes the message in each record. If there is no space, find
    // gives npos, npos + 1 wraps to 0, and the whole text is kept.
    messages.push_back(text.substr(text.find(' ') + 1));
  }
  // ElementsAre demands these three lines in this order and nothing else. The heading is not among
  // them because the writer stores it.
  EXPECT_THAT(messages,
              ::testing::ElementsAre("Could not find string attribute: PoseHeadingDegrees\n",
                                     "Could not find string attribute: ProjectionType\n",
                                     "Could not find string attribute: UsePanoramaViewer\n"));
}

// The two questions have different answers: IsPresent depends on Mime, whereas FromXmp also needs
// Data that can be decoded. GAudio stands for both media records in the table.
TEST(VrPhotoReaderTest, MediaRecordsFromEitherPacket) {
  struct Case {
    const char* name;
    std::string standard;
    std::string extended;  // "" = no extended packet
    bool present;
    const char* data;  // nullptr = FromXmp gives null
  };
  const std::string audio = Xmlns("GAudio") + " GAudio:Mime=\"audio/mp4\"";
  // "QUJDRA==" is "ABCD" with pads, the form other writers use.
  const std::string small_data = audio + " GAudio:Data=\"QUJDRA==\"";
  const std::string extended = Packet(Description(Xmlns("GAudio") + " GAudio:Data=\"QUJD\""));
  // An extended packet that is valid but carries only the other record's Data; it must neither
  // satisfy GAudio nor keep the reader from using Data in the standard packet.
  const std::string other = Packet(Description(Xmlns("GImage") + " GImage:Data=\"QUJD\""));
  // In the row with lines, QUJD, REVG and Rw== decode to ABC, DEF and G. It uses an element
  // because XML parsers turn line feeds inside attribute values into spaces, while element text
  // keeps them.
  const Case cases[] = {
      {"Data in the extended packet", Packet(Description(audio)), extended, true, "ABC"},
      {"no Mime", Packet(Description(Xmlns("GAudio"))), extended, false, nullptr},
      {"Mime but no extended packet", Packet(Description(audio)), "", true, nullptr},
      {"extended packet without Data", Packet(Description(audio)), other, true, nullptr},
      {"small Data in the standard packet", Packet(Description(small_data)), "", true, "ABCD"},
      {"standard Data when the extended packet lacks it", Packet(Description(small_data)), other,
       true, "ABCD"},
      {"Data in both packets is refused", Packet(Description(small_data)), extended, true, nullptr},
      {"undecodable extended Data is not replaced", Packet(Description(small_data)),
       Packet(Description(Xmlns("GAudio") + " GAudio:Data=\"*not base64*\"")), true, nullptr},
      {"elements, Base64 in lines with pads",
       Packet(Description(Xmlns("GAudio"),
                          "<GAudio:Mime>audio/mp4</GAudio:Mime>"
                          "<GAudio:Data>QUJD\nREVG\nRw==\n</GAudio:Data>")),
       "", true, "ABCDEFG"},
      {"each property in its own Description",
       Packet(Description(Xmlns("xmpNote")) +
              Description(Xmlns("GImage") + " GImage:Mime=\"image/jpeg\"") + Description(audio)),
       Packet(Description(Xmlns("GImage") + " GImage:Data=\"QUJD\"") +
              Description(Xmlns("GAudio") + " GAudio:Data=\"REVG\"")),
       true, "DEF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmpData xmp;
    xmp_build::SetPackets(c.standard, c.extended, &xmp);
    ASSERT_NE(xmp.StandardSection(), nullptr);
    EXPECT_EQ(GAudio::IsPresent(xmp), c.present);
    std::unique_ptr<GAudio> gaudio = GAudio::FromXmp(xmp);
    // Stops at a wrong presence, since constructing a string from a null expected value further
    // down would be undefined.
    ASSERT_EQ(gaudio != nullptr, c.data != nullptr);
    if (gaudio != nullptr) {
      EXPECT_EQ(gaudio->GetMime(), "audio/mp4");
      EXPECT_EQ(gaudio->GetData(), c.data);
    }
  }

  // Neither string is checked for being empty.
  XmpData xmp;
  xmp_build::SetPackets(Packet(Description(Xmlns("GImage") + " GImage:Mime=\"\"")),
                        Packet(Description(Xmlns("GImage") + " GImage:Data=\"\"")), &xmp);
  std::unique_ptr<GImage> gimage = GImage::FromXmp(xmp);
  EXPECT_TRUE(GImage::IsPresent(xmp));
  EXPECT_FALSE(GAudio::IsPresent(xmp));
  ASSERT_NE(gimage, nullptr);
  EXPECT_EQ(gimage->GetMime(), "");
  EXPECT_EQ(gimage->GetData(), "");
}

TEST(VrPhotoReaderTest, FileForms) {
  nelu_test::TempDir files;
  // GImage:Mime in the standard packet, no extended packet.
  const std::string mime_only = files.Write(
      "mime_only.jpg",
      xmp_build::Photo(Packet(Description(Xmlns("GImage") + " GImage:Mime=\"image/jpeg\""))));
  // Mime alone is enough for presence, yet the next call gives null because there is no Data in
  // either packet.
  EXPECT_TRUE(GImage::IsPresent(mime_only));
  EXPECT_EQ(GImage::FromJpegFile(mime_only), nullptr);
  EXPECT_FALSE(GAudio::IsPresent(mime_only));
  EXPECT_EQ(GPano::FromJpegFile(mime_only), nullptr);

  // Named extended packet that is missing: the standard-only readers
  // succeed, the readers of both packets fail.
  const std::string broken = files.Write(
      "broken.jpg", xmp_build::Photo(Packet(Description(Xmlns("xmpNote") + " " + Xmlns("GImage") +
                                                        " " + GPanoAttributes(kRequired) +
                                                        " xmpNote:HasExtendedXMP=\"0123\" "
                                                        "GImage:Mime=\"image/jpeg\""))));
  // The photo names an extended packet 0123 but contains none. Presence and GPano are decided from
  // the standard packet, so the gap does not affect them, whereas GImage has to load both.
  EXPECT_TRUE(GImage::IsPresent(broken));
  EXPECT_NE(GPano::FromJpegFile(broken), nullptr);
  EXPECT_EQ(GImage::FromJpegFile(broken), nullptr);

  // Not a JPEG name, or no file.
  const std::string png = files.Write(
      "photo.png", xmp_build::Photo(Packet(Description(Xmlns("GImage") + " GImage:Mime=\"x\""))));
  // The content comes from the same builder as the first photo and has a Mime property, so only
  // the file name can be the reason for the refusal.
  EXPECT_FALSE(GImage::IsPresent(png));
  // No file of this name is written in this test; a file that cannot be opened gives null like any
  // other failed read.
  EXPECT_EQ(GPano::FromJpegFile(files.File("none.jpg")), nullptr);
  EXPECT_EQ(GAudio::FromJpegFile(files.File("none.jpg")), nullptr);
}

// A read that runs out of memory gives null (or false), never an exception
// and never a record without its data: a Data value that libxml2 cannot copy
// out of the document is a failure, not an empty image.
TEST(VrPhotoReaderTest, OutOfMemoryGivesNullNotAnExceptionOrEmptyData) {
  // Each block is freed by the matching function whenever it was made.
  refusing::InstallRefusingXmlAllocator();
  // All inputs are prepared while both limits are still at SIZE_MAX, where the allocators pass
  // every request on to malloc.
  const std::string image = xmp_build::RandomBytes(300000, 3);
  const std::string audio = xmp_build::RandomBytes(300000, 4);
  const std::string photo =
      WritePhoto(nelu_test::Pano(6032, 3016, 3016, 3016, 754, 0, 135), image, &audio);
  nelu_test::TempDir files;
  const std::string path = files.Write("photo.jpg", photo);
  XmpData xmp;
  ASSERT_TRUE(ReadXmpFromMemory(photo, false, &xmp));
  // The same records with each Data value split by a comment: a value over
  // several nodes is copied out of the document by libxml2 before it is
  // decoded (one in a single text node is decoded where it lies).
  std::string image_base64;
  std::string audio_base64;
  ASSERT_TRUE(EncodeBase64(image, &image_base64));
  ASSERT_TRUE(EncodeBase64(audio, &audio_base64));
  // The comment node divides the element's content into text, comment and text. The Base64
  // characters are unchanged, so the joined value decodes to the same bytes.
  auto split = [](const std::string& prefix, const std::string& base64) {
    return "<" + prefix + ":Data>" + base64.substr(0, 1000) + "<!-- -->" + base64.substr(1000) +
           "</" + prefix + ":Data>";
  };
  XmpData split_xmp;
  xmp_build::SetPackets(
      Packet(Description(Xmlns("GImage") + " " + Xmlns("GAudio") +
                         " GImage:Mime=\"image/jpeg\" GAudio:Mime=\"audio/mp4\"")),
      Packet(Description(Xmlns("GImage") + " " + Xmlns("GAudio"),
                         split("GImage", image_base64) + split("GAudio", audio_base64))),
      &split_xmp);
  // Control reads without a limit: they show that the split form is readable, so that a null below
  // can be put down to the refused allocation.
  ASSERT_NE(GImage::FromXmp(split_xmp), nullptr);
  ASSERT_TRUE(GAudio::FromXmp(split_xmp)->GetData() == audio);

  // The Base64 text of either record is 400000 bytes, its data 300000; the
  // packets and every segment are read before the limit is set, or are
  // smaller. Without operator new the data does not fit, without libxml2
  // the copy of a split value.
  struct LimitCase {
    const char* name;
    std::atomic<size_t>* limit;
    size_t from;
    const XmpData* xmp;
  };
  // A block is refused from the given size upwards. 250000 lies below the 300000 bytes of decoded
  // data, and 350000 lies between that and the 400000 characters of Base64. The libxml2 case needs
  // the split packets, because an unsplit value is decoded without such a copy.
  for (const LimitCase& c : {LimitCase{"operator new", &refusing::new_from, 250000, &xmp},
                             LimitCase{"libxml2", &refusing::xml_from, 350000, &split_xmp}}) {
    SCOPED_TRACE(c.name);
    // Declared outside the inner block so that the results outlive the limit. The checks then run
    // with normal memory, and gtest can allocate what it needs for its messages.
    std::unique_ptr<GImage> gimage;
    std::unique_ptr<GAudio> gaudio;
    std::unique_ptr<GImage> gimage_file;
    std::unique_ptr<GAudio> gaudio_file;
    {
      // The destructor puts the limit back to SIZE_MAX at the end of the block, also when it is
      // left early, so one case cannot starve the next.
      refusing::Limit limit(c.limit, c.from);
      // The replaced operator new throws bad_alloc for a refused block; the readers have to catch
      // it themselves and turn it into a null result.
      EXPECT_NO_THROW(gimage = GImage::FromXmp(*c.xmp));
      EXPECT_NO_THROW(gaudio = GAudio::FromXmp(*c.xmp));
      // The file forms parse the packets under the limit too; libxml2
      // 2.9.14 leaks a buffer when it cannot copy a packet, so they run out
      // of memory in the library's own allocations only.
      if (c.limit == &refusing::new_from) {
        EXPECT_NO_THROW(gimage_file = GImage::FromJpegFile(path));
        EXPECT_NO_THROW(gaudio_file = GAudio::FromJpegFile(path));
      }
    }
    EXPECT_EQ(gimage, nullptr);
    EXPECT_EQ(gaudio, nullptr);
    // In the libxml2 case the file forms were not called, so these two are still null from their
    // declaration; the checks carry weight for operator new.
    EXPECT_EQ(gimage_file, nullptr);
    EXPECT_EQ(gaudio_file, nullptr);
  }
  // With memory, the same calls read the records.
  ASSERT_NE(GImage::FromJpegFile(path), nullptr);
  // Repeats the reads that just failed, from the same file and the same XmpData. A failed read
  // must leave nothing behind that spoils a later one.
  EXPECT_EQ(GImage::FromJpegFile(path)->GetData(), image);
  ASSERT_NE(GAudio::FromXmp(xmp), nullptr);
  EXPECT_EQ(GAudio::FromXmp(xmp)->GetData(), audio);
}

}  // namespace
}  // namespace xmpmeta
