// VR photo composition: the panorama geometry table, the photo that
// XMPMetaWriter writes, its log lines and its failures.
#include "nelu/vr_photo_composition.h"

#include <android/log.h>
#include <android/log_capture_internal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/vr_photo_composition_internal.h"
#include "support/jpeg_fixtures.h"
#include "support/log_matchers.h"
#include "support/pano_util.h"
#include "xmpmeta/external/strings/escaping.h"
#include "xmpmeta/xmp_segments_util.h"
#include "xmpmeta/xmp_writer.h"

namespace nelu {
namespace {

using ::testing::ElementsAre;

// Expected log lines are compared as whole texts, so this string must equal the signature that the
// writer's log lines carry, down to the spaces. A change of the writer's parameters has to be
// repeated here.
constexpr char kSignature[] =
    "int XMPMetaWriter(const string &, const string &, nelu::recorder::MetaData, std::ostream *)";

std::string Line(const std::string& message) {
  return nelu_test::CaptureLine("[CaptureImage]", kSignature, message);
}

// Value-initialised first, so the fields a test does not set are zero rather than stack garbage.
recorder::MetaData Meta(uint32_t width, uint32_t height) {
  recorder::MetaData meta{};
  meta.frame_width = width;
  meta.frame_height = height;
  return meta;
}

TEST(PanoGeometryTest, MatchesTheTableForTypicalOddAndWrappingSizes) {
  const struct {
    uint32_t w, h;
    // With 6032 x 3016 the crop is half the width, 3016. The left edge is (6032 - 3016) / 4 = 754,
    // and the heading is (3016 / 2 + 754) * 360 / 6032 = 135. Integer division shows in the odd
    // sizes: width 6033 gives 814320 / 6033 = 134, and width 6 gives left 3 / 4 = 0 and heading 1
    // * 360 / 6 = 60.
    int32_t full_w, full_h, crop_w, crop_h, left, top, heading;
  } rows[] = {
      {6032, 3016, 6032, 3016, 3016, 3016, 754, 0, 135},
      {640, 320, 640, 320, 320, 320, 80, 0, 135},
      {6, 3, 6, 3, 3, 3, 0, 0, 60},
      {6033, 3016, 6033, 3016, 3016, 3016, 754, 0, 134},
      {1, 1, 1, 1, 0, 1, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 0},
      // Largest sizes whose products do not wrap.
      {11930464, 23860929, 11930464, 23860929, 5965232, 23860929, 1491308, 0, 135},
      // W * 360 and H * 180 wrap to small values: full sizes 0, heading 0.
      {11930465, 23860930, 0, 0, 5965232, 23860930, -1491308, -11930465, 0},
      // The signed steps wrap around at 32 bits instead of overflowing.
      {0xFFFFFFFFu, 0xFFFFFFFFu, 11930463, 23860928, 2147483647, -1, -533888296, 11930464, 89},
      {2, 0x80000000u, 2, 0, 1, INT32_MIN, 0, -1073741824, 0},
  };
  // The rows pin 32-bit wrapping, so widening the arithmetic would break them. For width 11930465,
  // W * 360 wraps to 104 and 104 / 360 gives a full width of 0; the left edge is then (0 -
  // 5965232) / 4 = -1491308. For height 0x80000000 the full height is 0, and 0 - INT32_MIN wraps
  // back to INT32_MIN, whose half is the expected top.
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + " x " + std::to_string(r.h));
    EXPECT_EQ(PanoGeometryFromFrame(r.w, r.h),
              nelu_test::Pano(r.full_w, r.full_h, r.crop_w, r.crop_h, r.left, r.top, r.heading));
  }
}

// Segments stay in file order. The two packets hold the XMP text alone, without the headers that
// precede it in each segment.
struct Photo {
  std::vector<xmp_test::RawSegment> segments;
  std::string standard_packet;
  std::string extended_packet;
};

// Takes a written VR photo apart; fails the test when its layout is broken.
Photo TakeApart(const std::string& bytes) {
  Photo photo;
  bool ok = false;
  photo.segments = xmp_test::SplitJpeg(bytes, &ok);
  EXPECT_TRUE(ok);
  std::string guid;
  for (const auto& s : photo.segments) {
    // The packet text starts after the 29-byte identifier that opens a standard XMP segment.
    if (xmp_test::IsStandardXmp(s)) photo.standard_packet = s.payload.substr(29);
    if (xmp_test::IsExtendedXmp(s)) {
      const xmp_test::Chunk chunk = xmp_test::ParseChunk(s);
      // Each chunk must start exactly where the bytes gathered so far end: the first at 0, the
      // next at the length of the first. A gap, an overlap or a swapped pair therefore fails here.
      EXPECT_EQ(chunk.offset, photo.extended_packet.size());
      photo.extended_packet += chunk.data;
      guid = chunk.guid;
    }
  }
  // The identifier in the chunks is the MD5 of the whole reassembled packet, so it can be checked
  // only after the loop. The standard packet must name the same value, since a reader uses it to
  // tie the two packets together.
  EXPECT_EQ(guid, xmpmeta::MD5Hash(photo.extended_packet));
  EXPECT_EQ(xmp_test::AttributeValue(photo.standard_packet, "xmpNote:HasExtendedXMP"), guid);
  return photo;
}

TEST(XMPMetaWriterTest, WritesTheLeftEyeWithGPanoAndTheRightEyeInside) {
  nelu_test::JpegFixtureOptions left_options, right_options;
  // The eyes get different sizes, so their bytes differ and a writer that swapped them would fail
  // the comparisons below.
  left_options.width = 48;
  right_options.width = 40;
  right_options.height = 24;
  const std::string left = nelu_test::MakeJpeg(left_options);
  const std::string right = nelu_test::MakeJpeg(right_options);

  std::ostringstream out;
  android_host::ScopedLogCapture capture;
  ASSERT_EQ(XMPMetaWriter(left, right, Meta(6032, 3016), &out), 0);
  // The list must match in full, so a successful call may log nothing between entering and
  // leaving.
  EXPECT_THAT(nelu_test::Texts(capture.Stop()), ElementsAre(Line("Enter"), Line("Exit")));

  const Photo photo = TakeApart(out.str());
  const struct {
    const char* name;
    const char* value;
  } gpano[] = {
      {"GPano:CroppedAreaLeftPixels", "754"},        {"GPano:CroppedAreaTopPixels", "0"},
      {"GPano:CroppedAreaImageWidthPixels", "3016"}, {"GPano:CroppedAreaImageHeightPixels", "3016"},
      {"GPano:FullPanoWidthPixels", "6032"},         {"GPano:FullPanoHeightPixels", "3016"},
      {"GPano:InitialViewHeadingDegrees", "135"},    {"GImage:Mime", "image/jpeg"}};
  for (const auto& p : gpano) {
    EXPECT_EQ(xmp_test::AttributeValue(photo.standard_packet, p.name), p.value) << p.name;
  }
  EXPECT_EQ(photo.standard_packet.find("PoseHeadingDegrees"), std::string::npos);
  // The image bytes belong in the extended packet; the standard one carries only the MIME type and
  // the panorama values.
  EXPECT_EQ(photo.standard_packet.find("GImage:Data"), std::string::npos);

  std::string right_back;
  // Decoding must succeed before the comparison, which then checks the right eye byte for byte,
  // with no re-encoding allowed.
  ASSERT_TRUE(xmpmeta::DecodeBase64(xmp_test::AttributeValue(photo.extended_packet, "GImage:Data"),
                                    &right_back));
  EXPECT_EQ(right_back, right);
  EXPECT_EQ(photo.extended_packet.find("GPano"), std::string::npos);

  // Apart from the XMP segments, the photo is the left-eye JPEG.
  bool ok = false;
  const std::vector<xmp_test::RawSegment> left_segments = xmp_test::SplitJpeg(left, &ok);
  std::vector<xmp_test::RawSegment> rest;
  for (const auto& s : photo.segments) {
    if (!xmp_test::IsStandardXmp(s) && !xmp_test::IsExtendedXmp(s)) rest.push_back(s);
  }
  // Stops the test on a different count, because the loop below indexes both lists with the same
  // i.
  ASSERT_EQ(rest.size(), left_segments.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    EXPECT_EQ(rest[i].marker, left_segments[i].marker);
    EXPECT_EQ(rest[i].payload, left_segments[i].payload);
  }
}

TEST(XMPMetaWriterTest, EmptyRightEyeIsAnErrorNotACrash) {
  std::ostringstream out;
  android_host::ScopedLogCapture capture;
  EXPECT_EQ(XMPMetaWriter(nelu_test::MakeJpeg(), "", Meta(6032, 3016), &out), -1);
  const auto records = capture.Stop();
  // The missing "Exit" line matters too: the failing call leaves early, and the matcher accepts no
  // extra record.
  EXPECT_THAT(nelu_test::Texts(records),
              ElementsAre(Line("Enter"), Line("Could not create GImage from the right eye JPEG")));
  EXPECT_TRUE(nelu_test::HasLine(records, ANDROID_LOG_ERROR,
                                 Line("Could not create GImage from the right eye JPEG")));
  EXPECT_TRUE(out.str().empty());
}

// A left eye that is not a whole JPEG image would give a photo without it:
// refused, and nothing is written.
TEST(XMPMetaWriterTest, LeftEyeThatIsNotAJpegImageFailsAndWritesNothing) {
  const std::string jpeg = nelu_test::MakeJpeg();
  // The fixture's first DQT segment, cut in its table.
  const std::size_t dqt = jpeg.find("\xFF\xDB");
  // The cut at dqt + 10 keeps the marker (2 bytes), the length (2), the table's precision and id
  // byte (1) and 5 table entries, so the segment promises more than the file holds.
  ASSERT_NE(dqt, std::string::npos);
  // The cut at sos + 5 ends after the marker, the length and the component count. The last case
  // joins SOI directly to this marker, which drops the tables and the frame header in between.
  const std::size_t sos = jpeg.find("\xFF\xDA");
  ASSERT_NE(sos, std::string::npos);
  const struct {
    const char* name;
    std::string left;
  } cases[] = {
      {"empty", ""},
      {"text", "hello"},
      {"SOI only", "\xFF\xD8"},
      {"cut inside DQT", jpeg.substr(0, dqt + 10)},
      {"cut inside the SOS header", jpeg.substr(0, sos + 5)},
      {"no frame header", "\xFF\xD8" + jpeg.substr(sos)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    android_host::ScopedLogCapture capture;
    // The right eye is a whole JPEG in each case, so the failure can only come from the left one.
    EXPECT_EQ(XMPMetaWriter(c.left, jpeg, Meta(64, 32), &out), -1);
    const auto records = capture.Stop();
    EXPECT_TRUE(nelu_test::HasLine(records, ANDROID_LOG_ERROR, Line("Could not write XmpData")));
    EXPECT_EQ(nelu_test::CountLines(records, Line("Exit")), 0);
    EXPECT_EQ(out.str(), "");
  }
}

TEST(XMPMetaWriterTest, UnwritableOutputFailsWithCouldNotWriteXmpData) {
  const std::string jpeg = nelu_test::MakeJpeg();
  {
    android_host::ScopedLogCapture capture;
    EXPECT_EQ(XMPMetaWriter(jpeg, jpeg, Meta(64, 32), nullptr), -1);
    const auto records = capture.Stop();
    EXPECT_TRUE(nelu_test::HasLine(records, ANDROID_LOG_ERROR, Line("Could not write XmpData")));
    EXPECT_EQ(nelu_test::CountLines(records, Line("Exit")), 0);
  }
  {
    std::ostringstream bad;
    // With failbit set beforehand, insertions into the stream do nothing, so the writer has to
    // look at the stream's state to notice the failure.
    bad.setstate(std::ios::failbit);
    EXPECT_EQ(XMPMetaWriter(jpeg, jpeg, Meta(64, 32), &bad), -1);
  }
}

TEST(XMPMetaWriterTest, ConcurrentCallsOnSeparateStreamsGiveTheSamePhoto) {
  const std::string left = nelu_test::MakeJpeg();
  nelu_test::JpegFixtureOptions right_options;
  // A different quality keeps the two eyes from being the same bytes.
  right_options.quality = 50;
  const std::string right = nelu_test::MakeJpeg(right_options);
  std::ostringstream reference;
  ASSERT_EQ(XMPMetaWriter(left, right, Meta(32, 16), &reference), 0);

  std::vector<std::ostringstream> outs(4);
  // Starts at 1, a value that is not success, so a thread that stored no result would be noticed.
  std::vector<int> results(outs.size(), 1);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < outs.size(); ++i) {
    // The index is captured by value because the loop changes it while threads run. Each thread
    // writes only its own stream and result, and neither vector is resized until the joins are
    // done.
    threads.emplace_back(
        [&, i] { results[i] = XMPMetaWriter(left, right, Meta(32, 16), &outs[i]); });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < outs.size(); ++i) {
    EXPECT_EQ(results[i], 0);
    EXPECT_EQ(outs[i].str(), reference.str());
  }
}

}  // namespace
}  // namespace nelu
