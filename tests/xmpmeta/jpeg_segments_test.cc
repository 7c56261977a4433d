// The walk over a JPEG's segments: what libjpeg takes before the scan
// (fill bytes, TEM and RST0-RST7 anywhere) walks to the scan with the
// segments of the file without them, and what libjpeg refuses or reports
// as corrupt ends the walk; each case is decoded by libjpeg too. The ways
// and places a walk ends, the payload read in parts, and the SOS header;
// memory and stream sources walk alike. The walk from the SOS over the
// scans to the image's end.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "imageio/jpeg_pixels.h"
#include "support/jpeg_fixtures.h"
#include "xmpmeta/jpeg_segments_internal.h"

namespace xmpmeta {
namespace {

using nelu_test::Segment;

// The length is passed so the literal's bytes are taken as counted. This string and kApp0 have to
// stay above kStopCases: objects in one file are initialised in the order they are defined, and
// the table builds its inputs from both.
const std::string kSoi("\xFF\xD8", 2);

// A copy of what a walker reported, so that results can be compared after the walker and its
// source are gone. The defaults are overwritten once the walk has ended.
struct Walk {
  std::vector<JpegSegment> segments;  // standalone markers included
  JpegWalkStop stop = JpegWalkStop::kWalking;
  uint64_t stop_offset = 0;
  int stop_byte = -1;
  size_t stop_length = 0;
  uint64_t stop_available = 0;

  // Marker and length of each segment with a length.
  std::vector<std::pair<int, size_t>> LengthSegments() const {
    // Offsets are left out on purpose, since bytes put in front of a segment move it. Standalone
    // markers are left out too, because an inserted TEM or RST adds one to the list. What remains
    // must be equal with and without the inserted bytes.
    std::vector<std::pair<int, size_t>> out;
    for (const JpegSegment& s : segments) {
      if (!s.standalone()) out.emplace_back(s.marker, s.length);
    }
    return out;
  }
};

Walk WalkSource(JpegByteSource* source) {
  JpegSegmentWalker walker(source);
  Walk walk;
  JpegSegment segment;
  while (walker.Next(&segment)) walk.segments.push_back(segment);
  // The stop values are read only after Next() has returned false; until then the walk is still
  // going on and they describe no end.
  walk.stop = walker.stop();
  walk.stop_offset = walker.stop_offset();
  walk.stop_byte = walker.stop_byte();
  walk.stop_length = walker.stop_length();
  walk.stop_available = walker.stop_available();
  return walk;
}

// The walk over `bytes` in memory, checked to be the walk over a stream of
// them.
Walk WalkBytes(const std::string& bytes) {
  JpegMemorySource memory(bytes.data(), bytes.size());
  const Walk walk = WalkSource(&memory);
  std::istringstream in(bytes);
  JpegStreamSource stream(&in);
  // Each source gets a walker of its own, started from the first byte, so the second walk owes
  // nothing to the first.
  const Walk streamed = WalkSource(&stream);
  EXPECT_EQ(streamed.stop, walk.stop);
  EXPECT_EQ(streamed.stop_offset, walk.stop_offset);
  EXPECT_EQ(streamed.stop_byte, walk.stop_byte);
  EXPECT_EQ(streamed.stop_length, walk.stop_length);
  EXPECT_EQ(streamed.stop_available, walk.stop_available);
  EXPECT_EQ(streamed.segments.size(), walk.segments.size());
  // A differing count is only an EXPECT and does not leave the function, so the loop is bounded by
  // both sizes to keep the indexing in range.
  for (size_t i = 0; i < walk.segments.size() && i < streamed.segments.size(); ++i) {
    EXPECT_EQ(streamed.segments[i].marker, walk.segments[i].marker) << i;
    EXPECT_EQ(streamed.segments[i].offset, walk.segments[i].offset) << i;
    EXPECT_EQ(streamed.segments[i].length, walk.segments[i].length) << i;
  }
  return walk;
}

// libjpeg's verdict on the whole file: decoded without a warning.
bool LibjpegDecodesCleanly(const std::string& jpeg, std::string* message) {
  imageio::DecodedJpeg decoded;
  const imageio::JpegDecodeResult result =
      imageio::DecodeJpeg(jpeg, imageio::JpegDecodeOptions(), &decoded, message);
  // There are two ways to fail. On a refusal the message is what DecodeJpeg left in it; on a
  // decode with a warning the warning replaces it. A clean decode therefore leaves the message
  // empty.
  if (result != imageio::JpegDecodeResult::kDecoded) return false;
  *message = decoded.warning;
  return decoded.warning.empty();
}

// --- Bytes put into a real file, against libjpeg -------------------------------

enum class Place { kAfterSoi, kBetweenSegments, kBeforeSos };

struct InsertCase {
  std::string name;
  std::string bytes;
  Place place;
  JpegWalkStop stop;   // kScan: libjpeg takes the bytes and the walk passes them
  // For RstWithALength the inserted bytes are FF D0 00 02: the walk passes FF D0 as a standalone
  // marker and stops at the 00, which is 2 bytes into the insertion. The other refused cases stop
  // at the first inserted byte and keep the default 0.
  size_t stop_at = 0;  // else: where it stops, from the first byte put in
};

// Built by a function rather than as a constant table so that the eight restart markers can be
// appended in a loop.
std::vector<InsertCase> InsertCases() {
  std::vector<InsertCase> cases = {
      {"Tem", std::string("\xFF\x01", 2), Place::kAfterSoi, JpegWalkStop::kScan},
      {"TemBetweenSegments", std::string("\xFF\x01", 2), Place::kBetweenSegments,
       JpegWalkStop::kScan},
      {"TemBeforeSos", std::string("\xFF\x01", 2), Place::kBeforeSos, JpegWalkStop::kScan},
      {"FillThenTem", std::string("\xFF\xFF\xFF\x01", 4), Place::kAfterSoi, JpegWalkStop::kScan},
      {"SeveralStandalone", std::string("\xFF\x01\xFF\xD0\xFF\xFF\xD7\xFF\x01", 9),
       Place::kBetweenSegments, JpegWalkStop::kScan},
      {"FillBytesOnly", std::string("\xFF\xFF\xFF", 3), Place::kBeforeSos, JpegWalkStop::kScan},
      // What libjpeg reports as corrupt data (and decodes) or refuses.
      {"Garbage", std::string("\x12\x34", 2), Place::kAfterSoi, JpegWalkStop::kNotAMarker},
      {"StuffedZero", std::string("\xFF\x00", 2), Place::kBetweenSegments,
       JpegWalkStop::kZeroMarker},
      {"RstWithALength", std::string("\xFF\xD0\x00\x02", 4), Place::kAfterSoi,
       JpegWalkStop::kNotAMarker, 2},
      {"Eoi", std::string("\xFF\xD9", 2), Place::kBetweenSegments, JpegWalkStop::kEoi},
      {"SecondSoi", std::string("\xFF\xD8", 2), Place::kAfterSoi, JpegWalkStop::kSecondSoi},
  };
  // Gives FF D0 for n = 0 up to FF D7 for n = 7. The code byte is added as a single char, and
  // stop_at stays 0 because a case that reaches the scan does not use it.
  for (int n = 0; n < 8; ++n) {
    cases.push_back({"Rst" + std::to_string(n),
                     std::string("\xFF", 1) + static_cast<char>(0xD0 + n), Place::kAfterSoi,
                     JpegWalkStop::kScan});
  }
  return cases;
}

class JpegSegmentsInsert : public ::testing::TestWithParam<InsertCase> {};

TEST_P(JpegSegmentsInsert, WalksAsLibjpegDecodes) {
  const InsertCase& c = GetParam();
  nelu_test::JpegFixtureOptions options;
  options.exif = true;
  options.comments = {"a comment"};
  const std::string file = nelu_test::MakeJpeg(options);
  // The unchanged file is walked first, as its offsets decide where the bytes go in and its
  // segments are the expected result.
  const Walk plain = WalkBytes(file);
  ASSERT_EQ(plain.stop, JpegWalkStop::kScan);
  // With two segments or more, the end of the first one is a place between segments. An ASSERT is
  // needed because segments[0] is read below.
  ASSERT_GE(plain.segments.size(), 2u);

  // Offset 2 is just behind the SOI. The other two places come from the plain walk: the end of its
  // first segment, or its stop offset, which is where the SOS marker starts.
  size_t at = 2;
  if (c.place == Place::kBetweenSegments) at = static_cast<size_t>(plain.segments[0].end());
  if (c.place == Place::kBeforeSos) at = static_cast<size_t>(plain.stop_offset);
  std::string changed = file;
  changed.insert(at, c.bytes);

  const Walk walk = WalkBytes(changed);
  EXPECT_EQ(walk.stop, c.stop);
  std::string message;
  // libjpeg decodes the same changed bytes, so the expectation in the table is held against both
  // the walker and the library.
  const bool clean = LibjpegDecodesCleanly(changed, &message);
  if (c.stop == JpegWalkStop::kScan) {
    EXPECT_TRUE(clean) << message;
    EXPECT_EQ(walk.LengthSegments(), plain.LengthSegments());
    // The scan begins where it began, moved by the bytes put in.
    EXPECT_EQ(walk.stop_offset - c.bytes.size(), plain.stop_offset);
  } else {
    // Not clean covers both outcomes, a refused file and one decoded with a warning.
    EXPECT_FALSE(clean) << "libjpeg takes what the walk refuses";
    EXPECT_EQ(walk.stop_offset, at + c.stop_at);
  }
}

// The case names become part of the test names, so they must be unique and hold only letters and
// digits (googletest rejects spaces and punctuation).
INSTANTIATE_TEST_SUITE_P(Cases, JpegSegmentsInsert, ::testing::ValuesIn(InsertCases()),
                         [](const auto& info) { return info.param.name; });

// --- How and where a walk ends ---------------------------------------------------

struct StopCase {
  const char* name;
  std::string input;
  JpegWalkStop stop;
  // With fill bytes before a marker this is the last FF, the one next to the code: SOI then FF FF
  // FF DA gives 4, not 2. If the input ends inside the fill bytes it is the first of them, so
  // EndsInFillBytes gives 10.
  uint64_t offset;
  int markers;  // segments and standalone markers met before
};

// Two bytes of marker, two of length and four of payload. Behind the SOI it ends at offset 10, the
// stop offset of the cases that fail right after it.
const std::string kApp0 = Segment(0xE0, "JFIF");  // 8 bytes

// Inputs holding a zero byte are built with an explicit length, since a plain literal would be cut
// at the zero. In LengthPastTheEnd the length 0x66 is 102 and counts its own two bytes, so 100
// payload bytes are announced and three are there.
const StopCase kStopCases[] = {
    {"Empty", "", JpegWalkStop::kNoSoi, 0, 0},
    {"OneByte", "\xFF", JpegWalkStop::kNoSoi, 0, 0},
    {"SecondByteOnly", std::string("\x00\xD8", 2), JpegWalkStop::kNoSoi, 0, 0},
    {"OnlySoi", kSoi, JpegWalkStop::kEnd, 2, 0},
    {"EndsAfterASegment", kSoi + kApp0, JpegWalkStop::kEnd, 10, 1},
    {"EndsAfterTem", kSoi + "\xFF\x01", JpegWalkStop::kEnd, 4, 1},
    {"NotAMarker", kSoi + kApp0 + "A", JpegWalkStop::kNotAMarker, 10, 1},
    {"EndsInFillBytes", kSoi + kApp0 + "\xFF\xFF\xFF", JpegWalkStop::kEndInMarker, 10, 1},
    {"Sos", kSoi + kApp0 + "\xFF\xDA", JpegWalkStop::kScan, 10, 1},
    {"SosAfterFillBytes", kSoi + "\xFF\xFF\xFF\xDA", JpegWalkStop::kScan, 4, 0},
    {"EoiAfterFillBytes", kSoi + "\xFF\xFF\xD9", JpegWalkStop::kEoi, 3, 0},
    {"LengthCut", kSoi + kApp0 + "\xFF\xE1\x01", JpegWalkStop::kLengthCut, 10, 1},
    {"LengthZero", kSoi + std::string("\xFF\xE1\x00\x00xyz", 7), JpegWalkStop::kLengthTooSmall, 2,
     0},
    {"LengthPastTheEnd", kSoi + std::string("\xFF\xE1\x00\x66xyz", 7), JpegWalkStop::kLengthPastEnd,
     2, 0},
};

class JpegSegmentsStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(JpegSegmentsStop, EndsThereForThatReason) {
  const StopCase& c = GetParam();
  const Walk walk = WalkBytes(c.input);
  EXPECT_EQ(walk.stop, c.stop);
  EXPECT_EQ(walk.stop_offset, c.offset);
  EXPECT_EQ(walk.segments.size(), static_cast<size_t>(c.markers));
}

INSTANTIATE_TEST_SUITE_P(Cases, JpegSegmentsStop, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegSegments, TellsTheFaultOfTheStop) {
  EXPECT_EQ(WalkBytes(kSoi + "A").stop_byte, 'A');
  const struct {
    std::string input;
    int marker;
  } markers[] = {
      {kSoi + "\xFF\xE1\x01", 0xE1},   {kSoi + "\xFF\xFF\xD9", 0xD9},
      {kSoi + "\xFF\xDA", 0xDA},       {kSoi + kApp0, -1},
      {kSoi + kApp0 + "\xFF\xFF", -1}, {kSoi + "\xFF\x01" + "A", -1},
  };
  // These cases drive the walker directly because Walk does not keep stop_marker(). The value is
  // -1 where the walk ended without a marker code: at the end of the input, within fill bytes, or
  // at a byte that is not FF.
  for (const auto& m : markers) {
    JpegMemorySource source(m.input.data(), m.input.size());
    JpegSegmentWalker walker(&source);
    JpegSegment segment;
    while (walker.Next(&segment)) {
    }
    EXPECT_EQ(walker.stop_marker(), m.marker) << m.input.size();
  }
  const Walk zero = WalkBytes(kSoi + std::string("\xFF\xE1\x00\x01", 4));
  EXPECT_EQ(zero.stop_length, 1u);
  const Walk past = WalkBytes(kSoi + std::string("\xFF\xE1\x00\x66xyz", 7));
  // stop_length is the length as written in the file, its own two bytes included, while
  // stop_available counts only the bytes behind the length field, here "xyz".
  EXPECT_EQ(past.stop_length, 0x66u);
  EXPECT_EQ(past.stop_available, 3u);
}

TEST(JpegSegments, GivesOffsetsAndReadsPayloadsInParts) {
  // Offsets in this input: SOI 0, fill bytes 2, E1 segment 4, D3 marker 14, FE segment 16, SOS
  // marker 27, its length and header 29, "scan" 33, and the end at 37.
  const std::string input = kSoi + "\xFF\xFF" + Segment(0xE1, "abcdef") + "\xFF\xD3" +
                            Segment(0xFE, "comment") + "\xFF\xDA" + std::string("\x00\x04xy", 4) +
                            "scan";
  JpegMemorySource source(input.data(), input.size());
  JpegSegmentWalker walker(&source);
  JpegSegment segment;

  ASSERT_TRUE(walker.Next(&segment));
  EXPECT_EQ(segment.marker, 0xE1);
  EXPECT_EQ(segment.offset, 4u);  // the FF after the two fill bytes
  // The length counts its own two bytes and the six of payload. The payload starts at 4 + 2 + 2 =
  // 8 and the segment ends at 8 + 6 = 14.
  EXPECT_EQ(segment.length, 8u);
  EXPECT_EQ(segment.payload_offset(), 8u);
  EXPECT_EQ(segment.end(), 14u);
  char part[3];
  ASSERT_TRUE(walker.ReadPayload(part, 3));
  EXPECT_EQ(std::string(part, 3), "abc");
  EXPECT_EQ(walker.payload_left(), 3u);
  // A request larger than the remaining payload is refused without ending the walk: the Next()
  // that follows still finds the marker at 14.
  EXPECT_FALSE(walker.ReadPayload(part, 4)) << "more than is left";

  // The rest of the payload is passed over.
  ASSERT_TRUE(walker.Next(&segment));
  EXPECT_EQ(segment.marker, 0xD3);
  EXPECT_TRUE(segment.standalone());
  EXPECT_EQ(segment.offset, 14u);
  EXPECT_EQ(segment.end(), 16u);

  ASSERT_TRUE(walker.Next(&segment));
  EXPECT_EQ(segment.marker, 0xFE);
  ASSERT_TRUE(walker.SkipPayload());

  EXPECT_FALSE(walker.Next(&segment));
  EXPECT_EQ(walker.stop(), JpegWalkStop::kScan);
  // The 8 bytes left are the four of the scan header and the four of "scan". Next() does not read
  // the SOS length itself, which leaves the source in place for ReadScanHeader().
  EXPECT_EQ(source.offset(), input.size() - 8) << "just after the SOS marker";
  ASSERT_TRUE(walker.ReadScanHeader(&segment));
  EXPECT_EQ(segment.marker, 0xDA);
  EXPECT_EQ(segment.length, 4u);
  ASSERT_TRUE(walker.ReadPayload(part, 2));
  EXPECT_EQ(std::string(part, 2), "xy");
  // Reading the scan header does not restart the walk. The stop stays kScan and Next() keeps
  // returning false, so scan data is not taken for segments.
  EXPECT_EQ(walker.stop(), JpegWalkStop::kScan);
  EXPECT_FALSE(walker.Next(&segment));
}

TEST(JpegSegments, ScanHeaderLengthFollowsTheRule) {
  const struct {
    std::string after_sos;
    JpegWalkStop stop;
  } cases[] = {
      {"", JpegWalkStop::kLengthCut},
      {std::string("\x00\x01", 2), JpegWalkStop::kLengthTooSmall},
      {std::string("\x00\x09xy", 4), JpegWalkStop::kLengthPastEnd},
  };
  for (const auto& c : cases) {
    const std::string input = kSoi + "\xFF\xDA" + c.after_sos;
    JpegMemorySource source(input.data(), input.size());
    JpegSegmentWalker walker(&source);
    JpegSegment segment;
    // Next() has to reach the SOS first; ReadScanHeader() then replaces kScan with the fault of
    // the length, and the offset still names the FF of the SOS at 2.
    EXPECT_FALSE(walker.Next(&segment));
    EXPECT_FALSE(walker.ReadScanHeader(&segment));
    EXPECT_EQ(walker.stop(), c.stop);
    EXPECT_EQ(walker.stop_offset(), 2u);
  }
  // Only at the scan.
  const std::string input = kSoi + kApp0;
  JpegMemorySource source(input.data(), input.size());
  JpegSegmentWalker walker(&source);
  JpegSegment segment;
  // Next() has not been called here, so the walk has not stopped at a scan and there is no header
  // to read.
  EXPECT_FALSE(walker.ReadScanHeader(&segment));
}

TEST(JpegSegments, AStreamThatFailsEndsTheWalk) {
  const std::string input = kSoi + Segment(0xE1, std::string(100, 'x')) + "\xFF\xDA";
  std::istringstream in(input);
  JpegStreamSource source(&in);
  JpegSegmentWalker walker(&source);
  JpegSegment segment;
  ASSERT_TRUE(walker.Next(&segment));
  // The bytes of the payload are all present, so the failure set by hand is the only reason the
  // read can fail. It must be reported as kReadFailed and not as a cut file.
  in.setstate(std::ios::failbit);
  char byte;
  EXPECT_FALSE(walker.ReadPayload(&byte, 1));
  EXPECT_EQ(walker.stop(), JpegWalkStop::kReadFailed);
  EXPECT_FALSE(walker.Next(&segment));
}

// The end of an image from its SOS: what the scans may hold, and where the
// walk gives up. `end` counts from the start of `tail`, 0 for none.
struct ImageEndCase {
  const char* name;
  std::string tail;  // after an SOS segment without a header (FF DA 00 02)
  size_t end;
};

TEST(JpegSegments, FindsTheEndOfTheImageAfterItsScans) {
  // Segments between scans are passed by their length. In "a segment holding FF D9" the first FF
  // D9 is payload, so the end is 10 and not 7. In "a second scan" the length 3 covers one header
  // byte, the FF, which must not be joined with the "b" behind it into a marker. Literals are
  // split where a following letter would be read as part of the hex escape.
  const ImageEndCase cases[] = {
      {"stuffed zero",
       std::string("ab\xFF\x00"
                   "cd\xFF\xD9",
                   8),
       8},
      {"restart marker",
       "a\xFF\xD0"
       "b\xFF\xD9",
       6},
      {"fill bytes before the EOI", "a\xFF\xFF\xFF\xD9", 5},
      {"TEM between scans", "a\xFF\x01\xFF\xD9", 5},
      {"a segment holding FF D9",
       std::string("a\xFF\xC4\x00\x04\xFF\xD9"
                   "b\xFF\xD9",
                   10),
       10},
      {"bytes after a segment", std::string("\xFF\xC4\x00\x02xyz\xFF\xD9", 9), 9},
      {"a second scan",
       std::string("a\xFF\xDA\x00\x03\xFF"
                   "b\xFF\xD9",
                   9),
       9},
      {"bytes after the EOI", "a\xFF\xD9\xFF\xD8", 3},
      {"no EOI", "abc", 0},
      {"ends after FF", "a\xFF", 0},
      {"length cut", std::string("a\xFF\xC4\x00", 4), 0},
      {"length below 2", std::string("a\xFF\xC4\x00\x01\xFF\xD9", 7), 0},
      {"length past the end", std::string("a\xFF\xC4\x00\x10\xFF\xD9", 7), 0},
  };
  const std::string sos("\xFF\xDA\x00\x02", 4);
  for (const ImageEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The two bytes in front put the SOS at offset 2, the start passed to FindJpegImageEnd. The
    // end it gives counts from the start of the data: for "stuffed zero" it is 2 + 4 + 8 = 14,
    // just behind the EOI.
    const std::string jpeg = "xy" + sos + c.tail;
    size_t end = 0;
    const bool found = FindJpegImageEnd(jpeg.data(), jpeg.size(), 2, &end);
    EXPECT_EQ(found, c.end != 0);
    if (found) {
      EXPECT_EQ(end, 2 + sos.size() + c.end);
    }
  }
}

}  // namespace
}  // namespace xmpmeta
