// Photos written by ExifTool read with our readers, and our photos read by
// ExifTool. ExifTool spreads the packet over one rdf:Description per
// namespace (the GUID alone in the first), writes properties as elements,
// keeps data under about 10 KB in the standard packet, breaks Base64 into
// lines with '=' pads and writes the GUID in uppercase. When the standard
// packet is full it moves whole namespaces, GPano among them, into the
// extended packet. Files that other writers may make (other prefixes, a
// usual prefix bound to another URI, GPano elements inside a struct) read
// with our readers as ExifTool reads them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/image_util.h"
#include "support/jpeg_fixtures.h"
#include "support/pano_util.h"
#include "support/run_command.h"
#include "xmpmeta/external/strings/escaping.h"
#include "xmpmeta/gaudio.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/vr_photo_writer.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"
#include "xmpmeta/xmp_photo_builder.h"
#include "xmpmeta/xmp_segments_util.h"
#include "xmpmeta/xmp_writer.h"

namespace xmpmeta {
namespace {

using ::testing::HasSubstr;

// Each test makes one or more JPEGs in a temporary directory, has both our readers and the
// exiftool program read photos there, and compares the values and data bytes they return. The
// photos come from ExifTool, from our own writers or from hand-built packets, and some are taken
// apart into segments, edited and written back first. SetUp must run before ExifToolWrite, which
// takes its source photo from base_, and before the tests build their tags, which name the image
// file. Large data is compared with the bytes kept in memory.
class ExifToolInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and gtest then leaves out the test body, so no test runs with
    // the paths below still empty.
    if (!nelu_test::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    base_ = files_.Write("base.jpg", nelu_test::MakeJpeg());
    // A real JPEG as the embedded image: large enough for extended XMP.
    nelu_test::JpegFixtureOptions options;
    options.width = 400;
    options.height = 400;
    options.quality = 100;
    // The image is over 100000 bytes, so its Base64 text is over 133000 characters. A JPEG segment
    // holds at most 65533 bytes of payload, so the text needs at least three segments. The random
    // tail follows the JPEG's own end, so a reader that stopped there would return too little.
    image_ = nelu_test::MakeJpeg(options) + xmp_build::RandomBytes(100000, 1);
    image_path_ = files_.Write("right.jpg", image_);
  }

  // Writes `base` with ExifTool's tag assignments into a new file `name`.
  std::string ExifToolWrite(const std::string& name, const std::vector<std::string>& assignments,
                            const std::vector<std::string>& options = {}) {
    // With -o ExifTool refuses to overwrite an existing file, so a test that writes several photos
    // must give each its own name.
    const std::string out = files_.File(name);
    // -config must come first.
    std::vector<std::string> argv = {"exiftool"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("-q");
    argv.push_back("-o");
    argv.push_back(out);
    argv.insert(argv.end(), assignments.begin(), assignments.end());
    // The source photo comes last. With the options {"-config", cfg} the whole command is:
    // exiftool -config cfg -q -o out, the assignments, base.jpg. Because of -o the base photo
    // stays unchanged for further writes.
    argv.push_back(base_);
    const nelu_test::CommandResult run = nelu_test::RunCommand(argv);
    // A function that returns a value can't use ASSERT, so after a failure the caller still gets
    // the path and goes on.
    EXPECT_EQ(run.status, 0) << "exiftool failed to write " << name << ": " << run.err;
    return out;
  }

  // ExifTool's binary output of `tags` of `photo`.
  static std::string ExifToolRead(const std::vector<std::string>& tags, const std::string& photo) {
    // With -b the value comes out raw, without a label or a line end, which lets callers compare
    // it exactly. Several tags would run together with nothing between them, so the tests ask for
    // one tag per call.
    std::vector<std::string> argv = {"exiftool", "-b"};
    argv.insert(argv.end(), tags.begin(), tags.end());
    argv.push_back(photo);
    const nelu_test::CommandResult run = nelu_test::RunCommand(argv);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  }

  // The six sizes and offsets match Pano(4000, 2000, 100, 200, 10, 20, heading). No heading is
  // among them: a test either adds one or expects the heading derived from the crop's centre.
  static std::vector<std::string> GPanoTags() {
    return {
        "-XMP-GPano:CroppedAreaLeftPixels=10",        "-XMP-GPano:CroppedAreaTopPixels=20",
        "-XMP-GPano:CroppedAreaImageWidthPixels=100", "-XMP-GPano:CroppedAreaImageHeightPixels=200",
        "-XMP-GPano:FullPanoWidthPixels=4000",        "-XMP-GPano:FullPanoHeightPixels=2000"};
  }

  // gtest constructs a new fixture for each test, so file names need to be unique only within one
  // test.
  nelu_test::TempDir files_;
  std::string base_;
  std::string image_;
  // The path of a file with the same bytes as image_: ExifTool takes the data by path, and the
  // checks compare with the string.
  std::string image_path_;
};

TEST_F(ExifToolInteropTest, ReadsGPanoImageAndSmallAudio) {
  const std::string audio = xmp_build::RandomBytes(3000, 2);
  const std::string audio_path = files_.Write("audio.bin", audio);
  std::vector<std::string> tags = GPanoTags();
  // "<=" tells ExifTool to take the value from the named file. The heading 30 differs from the 5
  // that would be derived from the crop, and False differs from the value read when the tag is
  // absent, so both must really have been read.
  tags.insert(tags.end(),
              {"-XMP-GPano:InitialViewHeadingDegrees=30", "-XMP-GPano:PoseHeadingDegrees=-5",
               "-XMP-GPano:ProjectionType=equirectangular", "-XMP-GPano:UsePanoramaViewer=False",
               "-XMP-GImage:ImageMimeType=image/jpeg", "-XMP-GImage:ImageData<=" + image_path_,
               "-XMP-GAudio:AudioMimeType=audio/mp4", "-XMP-GAudio:AudioData<=" + audio_path});
  const std::string photo = ExifToolWrite("exiftool.jpg", tags);

  // The shape this test is about: several Descriptions, a small Data in the
  // standard packet, the image in uppercase-GUID extended chunks.
  std::string bytes;
  ASSERT_TRUE(nelu_test::ReadFile(photo, &bytes));
  bool well_formed = false;
  std::string standard;
  int extended_segments = 0;
  for (const auto& segment : xmp_test::SplitJpeg(bytes, &well_formed)) {
    if (xmp_test::IsStandardXmp(segment)) standard = segment.payload;
    if (xmp_test::IsExtendedXmp(segment)) ++extended_segments;
  }
  EXPECT_GT(extended_segments, 1);
  // One Description each for the GUID, GPano, GImage and GAudio gives at least four.
  EXPECT_GT(xmp_test::CountOf(standard, "<rdf:Description"), 3);
  // 3000 bytes of audio become 4000 Base64 characters, few enough for ExifTool to keep them in the
  // standard packet, written as an element and not as an attribute.
  EXPECT_THAT(standard, HasSubstr("<GAudio:Data>"));

  std::unique_ptr<GPano> gpano = GPano::FromJpegFile(photo);
  ASSERT_NE(gpano, nullptr);
  // The arguments are full width and height, crop width and height, left, top and heading. The
  // pose heading and the viewer flag are not among them and are set separately.
  PanoMetaData want = nelu_test::Pano(4000, 2000, 100, 200, 10, 20, 30);
  want.pose_heading_degrees = -5;
  want.use_panorama_viewer = false;
  EXPECT_EQ(gpano->GetPanoMetaData(), want);

  EXPECT_TRUE(GImage::IsPresent(photo));
  std::unique_ptr<GImage> gimage = GImage::FromJpegFile(photo);
  ASSERT_NE(gimage, nullptr);
  EXPECT_EQ(gimage->GetMime(), "image/jpeg");
  // Comparing inside EXPECT_TRUE keeps a failure from printing more than 100000 binary bytes, as
  // EXPECT_EQ would.
  EXPECT_TRUE(gimage->GetData() == image_);
  EXPECT_TRUE(GAudio::IsPresent(photo));
  std::unique_ptr<GAudio> gaudio = GAudio::FromJpegFile(photo);
  ASSERT_NE(gaudio, nullptr);
  EXPECT_EQ(gaudio->GetMime(), "audio/mp4");
  EXPECT_TRUE(gaudio->GetData() == audio);
}

TEST_F(ExifToolInteropTest, ReadsLargeAudioAndChunksOutOfFileOrder) {
  // 90000 bytes become 120000 Base64 characters, far over what ExifTool keeps in the standard
  // packet, so the audio shares the extended packet with the image.
  const std::string audio = xmp_build::RandomBytes(90000, 3);
  const std::string audio_path = files_.Write("audio.bin", audio);
  std::vector<std::string> tags = GPanoTags();
  tags.insert(tags.end(),
              {"-XMP-GImage:ImageMimeType=image/jpeg", "-XMP-GImage:ImageData<=" + image_path_,
               "-XMP-GAudio:AudioMimeType=audio/mp4", "-XMP-GAudio:AudioData<=" + audio_path});
  const std::string photo = ExifToolWrite("large_audio.jpg", tags);
  std::string bytes;
  ASSERT_TRUE(nelu_test::ReadFile(photo, &bytes));

  // The same file with its extended segments in reverse order.
  bool well_formed = false;
  std::vector<xmp_test::RawSegment> segments = xmp_test::SplitJpeg(bytes, &well_formed);
  ASSERT_TRUE(well_formed);
  std::vector<size_t> extended;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (xmp_test::IsExtendedXmp(segments[i])) extended.push_back(i);
  }
  ASSERT_GT(extended.size(), 2u);
  std::vector<xmp_test::RawSegment> reordered = segments;
  for (size_t k = 0; k < extended.size(); ++k) {
    // Only the places that held extended segments change. With extended = {2, 3, 4}, place 2 gets
    // segment 4, place 3 keeps its own and place 4 gets segment 2. The source is the untouched
    // list; reading from the one being changed would put already moved segments back.
    reordered[extended[k]] = segments[extended[extended.size() - 1 - k]];
  }
  std::string shuffled = "\xFF\xD8";
  for (const auto& segment : reordered) {
    // Compressed image data follows the start-of-scan header and no length field covers it, so
    // this part is written back as it was, without building a new length.
    if (segment.marker == 0xDA) {
      shuffled += "\xFF\xDA" + segment.payload;
    } else {
      shuffled += nelu_test::Segment(segment.marker, segment.payload);
    }
  }
  const std::string shuffled_path = files_.Write("shuffled.jpg", shuffled);

  // Both files must give the same data, since a chunk's place in the packet comes from the offset
  // in its header and not from its position in the file.
  for (const std::string& path : {photo, shuffled_path}) {
    SCOPED_TRACE(path);
    std::unique_ptr<GAudio> gaudio = GAudio::FromJpegFile(path);
    ASSERT_NE(gaudio, nullptr);
    EXPECT_TRUE(gaudio->GetData() == audio);
    std::unique_ptr<GImage> gimage = GImage::FromJpegFile(path);
    ASSERT_NE(gimage, nullptr);
    EXPECT_TRUE(gimage->GetData() == image_);
  }
  // ExifTool agrees about the reordered file.
  EXPECT_TRUE(ExifToolRead({"-XMP-GAudio:AudioData"}, shuffled_path) == audio);
}

// TEM or RST0 right after the SOI: ExifTool reads the photo's GPano and
// right eye, and so do we.
TEST_F(ExifToolInteropTest, StandaloneMarkerAfterTheSoiReadsAsExifToolReadsIt) {
  std::vector<std::string> tags = GPanoTags();
  tags.insert(tags.end(),
              {"-XMP-GImage:ImageMimeType=image/jpeg", "-XMP-GImage:ImageData<=" + image_path_});
  std::string bytes;
  ASSERT_TRUE(nelu_test::ReadFile(ExifToolWrite("plain.jpg", tags), &bytes));
  // These two markers stand alone, with no length field after them. A parser that expected one
  // would take the next marker's bytes as a length and lose its place.
  for (const std::string marker : {"\xFF\x01", "\xFF\xD0"}) {
    std::string changed = bytes;
    // Offset 2 is just past the two bytes of the SOI. Each turn starts from a fresh copy, so the
    // file holds one added marker, not both.
    changed.insert(2, marker);
    const std::string path = files_.Write("standalone.jpg", changed);
    // The cast through unsigned char makes RST0 show as 208; where char is signed it would show as
    // -48.
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(marker[1])));
    EXPECT_EQ(ExifToolRead({"-XMP-GPano:FullPanoWidthPixels"}, path), "4000");
    EXPECT_TRUE(ExifToolRead({"-XMP-GImage:ImageData"}, path) == image_);
    std::unique_ptr<GPano> gpano = GPano::FromJpegFile(path);
    ASSERT_NE(gpano, nullptr);
    // No heading was written, so it is derived from the crop's centre: (10 + 100 / 2) * 360 / 4000
    // is 5.4, cut to 5 by integer division.
    EXPECT_EQ(gpano->GetPanoMetaData(), nelu_test::Pano(4000, 2000, 100, 200, 10, 20, 5));
    std::unique_ptr<GImage> gimage = GImage::FromJpegFile(path);
    ASSERT_NE(gimage, nullptr);
    EXPECT_TRUE(gimage->GetData() == image_);
  }
}

// Extended segments besides the chunks of one packet: a segment of the GUID
// too short for the chunk header (ignored), and identical copies of the
// chunks (passed over). We read the right eye from these as ExifTool does.
TEST_F(ExifToolInteropTest, ShortSegmentsAndChunkCopiesReadAsExifToolReadsThem) {
  std::vector<std::string> tags = GPanoTags();
  tags.insert(tags.end(),
              {"-XMP-GImage:ImageMimeType=image/jpeg", "-XMP-GImage:ImageData<=" + image_path_});
  const std::string photo = ExifToolWrite("chunks.jpg", tags);
  std::string bytes;
  ASSERT_TRUE(nelu_test::ReadFile(photo, &bytes));
  bool well_formed = false;
  const std::vector<xmp_test::RawSegment> segments = xmp_test::SplitJpeg(bytes, &well_formed);
  ASSERT_TRUE(well_formed);
  std::vector<xmp_test::RawSegment> chunks;
  size_t first_chunk = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (!xmp_test::IsExtendedXmp(segments[i])) continue;
    // Remembers where the first chunk stands. Later, first_chunk + chunks.size() means the place
    // after the last chunk, which holds only while the chunks stand side by side.
    if (chunks.empty()) first_chunk = i;
    chunks.push_back(segments[i]);
  }
  ASSERT_GT(chunks.size(), 1u);
  // Signature, NUL, GUID and 2 bytes: 6 short of the chunk header.
  const xmp_test::RawSegment short_segment = {0xE1, 0, chunks[0].payload.substr(0, 35 + 32 + 2)};

  // Inserts the segments before index `at` in a copy of the photo's list, so each case differs
  // from the original by its own addition only.
  const auto with = [&](size_t at, const std::vector<xmp_test::RawSegment>& added) {
    std::vector<xmp_test::RawSegment> edited = segments;
    edited.insert(edited.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    return xmp_test::JoinJpeg(edited);
  };
  // Put before the originals, these make a reader meet the highest offset first and every chunk a
  // second time later.
  std::vector<xmp_test::RawSegment> reversed(chunks.rbegin(), chunks.rend());
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a short segment before the chunks", with(first_chunk, {short_segment})},
      {"a short segment after the chunks", with(first_chunk + chunks.size(), {short_segment})},
      {"the first chunk twice", with(first_chunk + 1, {chunks[0]})},
      {"every chunk twice, the copies first, in reverse order", with(first_chunk, reversed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = files_.Write("edited.jpg", c.bytes);
    std::unique_ptr<GImage> gimage = GImage::FromJpegFile(path);
    // The null check is part of the expectation, so a photo that can't be read fails its own case
    // and the loop goes on to the others.
    EXPECT_TRUE(gimage != nullptr && gimage->GetData() == image_);
    EXPECT_TRUE(ExifToolRead({"-XMP-GImage:ImageData"}, path) == image_);
  }
}

TEST_F(ExifToolInteropTest, AlternativeFullSizeNamesWithoutHeading) {
  // ExifTool can write only tags it knows, so this config adds the two alternative names to its
  // GPano table. It is Perl code, and the closing 1; gives the true value that loading it
  // requires.
  const std::string config =
      files_.Write("gpano.cfg",
                   "%Image::ExifTool::UserDefined = ('Image::ExifTool::XMP::GPano' => {\n"
                   "  FullPanoImageWidthPixels => { Writable => 'integer' },\n"
                   "  FullPanoImageHeightPixels => { Writable => 'integer' },\n});\n1;\n");
  const std::string photo = ExifToolWrite(
      "alternative.jpg",
      {"-XMP-GPano:CroppedAreaLeftPixels=10", "-XMP-GPano:CroppedAreaTopPixels=20",
       "-XMP-GPano:CroppedAreaImageWidthPixels=100", "-XMP-GPano:CroppedAreaImageHeightPixels=200",
       "-XMP-GPano:FullPanoImageWidthPixels=800", "-XMP-GPano:FullPanoImageHeightPixels=400"},
      {"-config", config});
  std::unique_ptr<GPano> gpano = GPano::FromJpegFile(photo);
  ASSERT_NE(gpano, nullptr);
  const PanoMetaData& pano = gpano->GetPanoMetaData();
  // The usual FullPanoWidthPixels and FullPanoHeightPixels were not written, so 800 and 400 can
  // only come from the alternative names.
  EXPECT_EQ(pano.full_pano_width_pixels, 800);
  EXPECT_EQ(pano.full_pano_height_pixels, 400);
  // Works out to 60 * 360 / 800 = 27, so the derived heading must use the alternative full width
  // too.
  EXPECT_EQ(pano.initial_view_heading_degrees, (10 + 100 / 2) * 360 / 800);
  // The photo has no UsePanoramaViewer tag, so this is the value given when it is absent.
  EXPECT_TRUE(pano.use_panorama_viewer);
  EXPECT_FALSE(GImage::IsPresent(photo));
}

TEST_F(ExifToolInteropTest, ExifToolReadsOurPhotos) {
  // The heading agrees with the crop's centre: (754 + 3016 / 2) * 360 / 6032 is exactly 135.
  std::unique_ptr<GPano> gpano =
      GPano::CreateFromData(nelu_test::Pano(6032, 3016, 3016, 3016, 754, 0, 135));
  std::unique_ptr<GImage> gimage = GImage::CreateFromData(image_, "image/jpeg");
  const std::string audio = xmp_build::RandomBytes(5000, 4);
  std::unique_ptr<GAudio> gaudio = GAudio::CreateFromData(audio, "audio/mp4");
  std::unique_ptr<XmpData> xmp = CreateXmpData(true);
  // The metadata must be in xmp before AddXmpMetaToJpegStream serializes it into the JPEG below.
  ASSERT_TRUE(WriteVrPhotoMetaToXmp(*gimage, *gpano, gaudio.get(), xmp.get()));
  std::istringstream in(nelu_test::MakeJpeg());
  std::ostringstream out;
  ASSERT_TRUE(AddXmpMetaToJpegStream(&in, *xmp, &out));
  const std::string photo = files_.Write("ours.jpg", out.str());

  EXPECT_TRUE(ExifToolRead({"-XMP-GImage:ImageData"}, photo) == image_);
  EXPECT_TRUE(ExifToolRead({"-XMP-GAudio:AudioData"}, photo) == audio);
  EXPECT_EQ(ExifToolRead({"-XMP-GPano:InitialViewHeadingDegrees"}, photo), "135");
  EXPECT_EQ(ExifToolRead({"-XMP-GImage:ImageMimeType"}, photo), "image/jpeg");
}

TEST_F(ExifToolInteropTest, PeersLayoutsReadAsExifToolReadsThem) {
  // ExifTool's layout for a full standard packet: namespaces of about 9 KB
  // each fill it, GPano (the largest) goes to the extended packet.
  std::vector<std::string> tags = GPanoTags();
  // 9500 characters make GPano larger than any filler of 9000. The seven fillers and this value
  // come to 72500 characters, more than one segment holds, while the fillers alone, at 63000,
  // still fit.
  tags.push_back("-XMP-GPano:StitchingSoftware=" + std::string(9500, 's'));
  // One property from each of seven namespaces, because ExifTool moves a namespace as a whole.
  const char* fillers[] = {"XMP-dc:Description",
                           "XMP-xmp:Label",
                           "XMP-photoshop:Headline",
                           "XMP-exif:UserComment",
                           "XMP-tiff:ImageDescription",
                           "XMP-xmpRights:UsageTerms",
                           "XMP-iptcCore:IntellectualGenre"};
  char letter = 'a';
  for (const char* filler : fillers) {
    tags.push_back(std::string("-") + filler + "=" + std::string(9000, letter++));
  }
  const std::string full = ExifToolWrite("full.jpg", tags);
  std::string bytes;
  ASSERT_TRUE(nelu_test::ReadFile(full, &bytes));
  bool well_formed = false;
  std::string standard;
  std::string extended;
  for (const auto& segment : xmp_test::SplitJpeg(bytes, &well_formed)) {
    if (xmp_test::IsStandardXmp(segment)) standard = segment.payload;
    // The payloads are joined with their chunk headers still in them, which is enough for a text
    // search but would not parse as a packet.
    if (xmp_test::IsExtendedXmp(segment)) extended += segment.payload;
  }
  EXPECT_THAT(standard, ::testing::Not(HasSubstr("GPano:")));
  EXPECT_THAT(extended, HasSubstr("GPano:CroppedAreaLeftPixels"));

  // Hand-made files.
  using xmp_build::Description;
  using xmp_build::Packet;
  using xmp_build::Xmlns;
  // The standard packet's HasExtendedXMP and the chunks carry this same value, which is what ties
  // them together. It is a fixed text and not a digest of the packet, so reading the photo must
  // not depend on a matching digest.
  const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
  std::string image_base64;
  ASSERT_TRUE(EncodeBase64(image_, &image_base64));
  // Writes the values of GPanoTags as attributes. Prefix and URI are separate arguments so that
  // the cases below can pair them in unusual ways.
  auto gpano = [](const std::string& prefix, const std::string& uri) {
    return "xmlns:" + prefix + "=\"" + uri + "\" " + prefix + ":CroppedAreaLeftPixels=\"10\" " +
           prefix + ":CroppedAreaTopPixels=\"20\" " + prefix +
           ":CroppedAreaImageWidthPixels=\"100\" " + prefix +
           ":CroppedAreaImageHeightPixels=\"200\" " + prefix + ":FullPanoWidthPixels=\"4000\" " +
           prefix + ":FullPanoHeightPixels=\"2000\"";
  };
  // The two packets are separate XML documents, so each declares gi itself. The MIME type stands
  // in the standard packet and the data in the extended one, and a reader has to join them by URI.
  const std::string other_prefixes =
      xmp_build::Photo(Packet(Description(std::string("xmlns:note=\"") + xmp_build::kNoteNs +
                                          "\" note:HasExtendedXMP=\"" + guid + "\"") +
                              Description(gpano("gp", xmp_build::kGPanoNs)) +
                              Description(std::string("xmlns:gi=\"") + xmp_build::kGImageNs +
                                          "\" gi:Mime=\"image/jpeg\"")),
                       Packet(Description(std::string("xmlns:gi=\"") + xmp_build::kGImageNs +
                                          "\" gi:Data=\"" + image_base64 + "\"")),
                       guid);
  // An XML name is its namespace URI plus its local name, so under this URI the familiar GPano
  // prefix means nothing.
  const std::string wrong_uri =
      xmp_build::Photo(Packet(Description(gpano("GPano", "http://example.com/not-gpano/"))));
  // Here the URI is right and all six values are present, but they are fields of the exif:Flash
  // struct and not properties of the photo itself.
  const std::string nested = xmp_build::Photo(Packet(
      Description("xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" " + Xmlns("GPano"),
                  "<exif:Flash rdf:parseType=\"Resource\"><exif:Fired>False</exif:Fired>"
                  "<GPano:CroppedAreaLeftPixels>10</GPano:CroppedAreaLeftPixels>"
                  "<GPano:CroppedAreaTopPixels>20</GPano:CroppedAreaTopPixels>"
                  "<GPano:CroppedAreaImageWidthPixels>100</GPano:CroppedAreaImageWidthPixels>"
                  "<GPano:CroppedAreaImageHeightPixels>200</GPano:CroppedAreaImageHeightPixels>"
                  "<GPano:FullPanoWidthPixels>4000</GPano:FullPanoWidthPixels>"
                  "<GPano:FullPanoHeightPixels>2000</GPano:FullPanoHeightPixels></exif:Flash>")));

  // `gpano` and `image` say whether a reader should find each kind of metadata in the file at
  // `path`.
  struct Case {
    const char* name;
    std::string path;
    bool gpano;
    bool image;
  };
  const Case cases[] = {
      {"GPano in ExifTool's extended packet", full, true, false},
      {"gp:, gi: and note: prefixes", files_.Write("other.jpg", other_prefixes), true, true},
      {"GPano prefix bound to another URI", files_.Write("wrong.jpg", wrong_uri), false, false},
      {"GPano elements in an exif:Flash struct", files_.Write("nested.jpg", nested), false, false},
  };
  // The order must match the list of values in the loop below, since the two outputs are compared
  // as text.
  const std::vector<std::string> gpano_tags = {
      "-XMP-GPano:CroppedAreaLeftPixels",       "-XMP-GPano:CroppedAreaTopPixels",
      "-XMP-GPano:CroppedAreaImageWidthPixels", "-XMP-GPano:CroppedAreaImageHeightPixels",
      "-XMP-GPano:FullPanoWidthPixels",         "-XMP-GPano:FullPanoHeightPixels"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ExifTool's values, one per line, in the order asked for; none when
    // it finds no GPano.
    std::vector<std::string> argv = {"exiftool", "-s3"};
    argv.insert(argv.end(), gpano_tags.begin(), gpano_tags.end());
    argv.push_back(c.path);
    const nelu_test::CommandResult run = nelu_test::RunCommand(argv);
    std::string ours;
    // A null result leaves `ours` empty, which matches ExifTool printing nothing when it finds
    // none of the tags.
    if (std::unique_ptr<GPano> read = GPano::FromJpegFile(c.path)) {
      const PanoMetaData& pano = read->GetPanoMetaData();
      for (int value : {pano.cropped_area_left_pixels, pano.cropped_area_top_pixels,
                        pano.cropped_area_image_width_pixels, pano.cropped_area_image_height_pixels,
                        pano.full_pano_width_pixels, pano.full_pano_height_pixels}) {
        ours += std::to_string(value) + "\n";
      }
    }
    // For a photo with GPano both sides are "10\n20\n100\n200\n4000\n2000\n".
    EXPECT_EQ(ours, run.out);
    // Without this check a case would also pass when both readers wrongly found nothing.
    EXPECT_EQ(!ours.empty(), c.gpano);

    std::unique_ptr<GImage> gimage = GImage::FromJpegFile(c.path);
    EXPECT_EQ(gimage != nullptr, c.image);
    const std::string exiftool_image = ExifToolRead({"-XMP-GImage:ImageData"}, c.path);
    // A missing image counts as an empty string, the same as ExifTool's output for an absent tag.
    EXPECT_TRUE((gimage == nullptr ? std::string() : gimage->GetData()) == exiftool_image);
  }
}

}  // namespace
}  // namespace xmpmeta
