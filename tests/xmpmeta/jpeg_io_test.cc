// JPEG marker segments: byte-exact round trips of real files, the warnings
// and early stops on malformed input, the reading options, and streams that
// lie about their size, cannot seek or throw.
#include "xmpmeta/jpeg_io.h"

#include <android/log.h>
#include <android/log_capture_internal.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "support/jpeg_fixtures.h"

namespace xmpmeta {
namespace {

using nelu_test::JpegFixtureOptions;
using nelu_test::MakeJpeg;
using nelu_test::Segment;

// The start-of-image marker. Parse expects it first and WriteSections puts it first, so inputs and
// expected outputs below begin with it.
const std::string kSoi("\xFF\xD8", 2);

// Messages of this file's warnings, after checking each record's tag,
// priority and the "jpeg_io.cc:<line> " ... "\n" frame.
std::vector<std::string> Warnings(const std::vector<android_host::LogRecord>& records) {
  // A record with a wrong frame is reported as a failure and left out, so the caller's comparison
  // also sees a missing message. Any captured line from another source file fails here too.
  const std::string kBase = "jpeg_io.cc:";
  std::vector<std::string> out;
  for (const auto& r : records) {
    EXPECT_EQ(r.tag, "native");
    EXPECT_EQ(r.priority, ANDROID_LOG_WARN) << r.text;
    const std::string& t = r.text;
    size_t digits_end = kBase.size();
    while (digits_end < t.size() && t[digits_end] >= '0' && t[digits_end] <= '9') ++digits_end;
    // The checks run in this order so that `t[digits_end]` and `t.back()` are reached only when
    // the line is long enough. The second one demands at least one digit in the line number.
    if (t.compare(0, kBase.size(), kBase) != 0 || digits_end == kBase.size() ||
        digits_end >= t.size() || t[digits_end] != ' ' || t.back() != '\n') {
      ADD_FAILURE() << "unexpected log line: " << t;
      continue;
    }
    // Drops the space and the final newline: in "jpeg_io.cc:42 abc\n" the digits end at 13 and the
    // size is 18, so 3 characters are taken from position 14, giving "abc".
    out.push_back(t.substr(digits_end + 1, t.size() - digits_end - 2));
  }
  return out;
}

// Reduces sections to their marker bytes, so one comparison checks the number, the kind and the
// order of the sections.
std::vector<int> Markers(const std::vector<Section>& sections) {
  std::vector<int> out;
  for (const Section& s : sections) out.push_back(s.marker);
  return out;
}

std::string Write(const std::vector<Section>& sections) {
  std::ostringstream out;
  WriteSections(sections, &out);
  return out.str();
}

struct ParseResult {
  std::vector<Section> sections;
  std::vector<std::string> warnings;
};

// The capture begins before Parse and is stopped right after it, so `warnings` holds what this one
// call logged.
ParseResult ParseBytes(const std::string& bytes, const ParseOptions& options = {}) {
  std::istringstream in(bytes);
  android_host::ScopedLogCapture capture;
  ParseResult result;
  result.sections = Parse(options, &in);
  result.warnings = Warnings(capture.Stop());
  return result;
}

// --- Round trips of files made by libjpeg -----------------------------------

struct RoundTripCase {
  // Becomes part of the GoogleTest test name, so it must be unique in the table and use only
  // letters and digits.
  const char* name;
  JpegFixtureOptions options;
};

// Starts from the default options, so a case differs from the plain file only in what its lambda
// sets. The lambdas must not capture anything, or they would not convert to a function pointer.
JpegFixtureOptions With(void (*edit)(JpegFixtureOptions*)) {
  JpegFixtureOptions o;
  edit(&o);
  return o;
}

const RoundTripCase kRoundTripCases[] = {
    {"Jfif", JpegFixtureOptions{}},
    {"NoJfif", With([](JpegFixtureOptions* o) { o->jfif = false; })},
    {"Exif", With([](JpegFixtureOptions* o) { o->exif = true; })},
    {"Xmp", With([](JpegFixtureOptions* o) { o->xmp_packet = "<x:xmpmeta/>"; })},
    {"IccOneSegment", With([](JpegFixtureOptions* o) { o->icc_size = 3000; })},
    {"IccThreeSegments", With([](JpegFixtureOptions* o) { o->icc_size = 140000; })},
    {"Comments", With([](JpegFixtureOptions* o) {
       // The length of 10 is needed because the text contains a NUL byte, at which a plain literal
       // would end. The empty third comment gives a segment whose length field is 2.
       o->comments = {"first", std::string("with\0nul\xFF\xFF", 10), ""};
     })},
    {"RestartMarkers", With([](JpegFixtureOptions* o) {
       // The image must span several restart intervals, because the test looks for the second
       // restart marker, FF D1.
       o->width = 64;
       o->height = 48;
       o->restart_interval = 1;
     })},
    {"Progressive", With([](JpegFixtureOptions* o) { o->progressive = true; })},
    {"Grayscale", With([](JpegFixtureOptions* o) { o->grayscale = true; })},
    {"BytesAfterEoi", With([](JpegFixtureOptions* o) {
       // These 16 bytes look like the start of another JPEG with an empty APP1 segment. They must
       // stay plain data at the end of the scan section and not be read as a segment.
       o->trailer = std::string("\xFF\xD8\xFF\xE1\x00\x02trailing\0\xFF", 16);
     })},
    {"Everything", With([](JpegFixtureOptions* o) {
       o->width = 33;
       o->height = 17;
       o->exif = true;
       o->xmp_packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
       o->icc_size = 70000;
       o->comments = {"a comment"};
       o->restart_interval = 2;
       o->progressive = true;
       o->trailer = "after the end";
     })},
};

class JpegRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Checks the parsed sections against the options the file was made with, then writes them back and
// compares the bytes. The checks before the last line show where a difference comes from.
TEST_P(JpegRoundTrip, ParseThenWriteReproducesTheFile) {
  const JpegFixtureOptions& options = GetParam().options;
  const std::string file = MakeJpeg(options);
  const ParseResult parsed = ParseBytes(file);
  EXPECT_TRUE(parsed.warnings.empty());
  ASSERT_FALSE(parsed.sections.empty());

  // Exactly one scan section, the last one, holding everything after SOS.
  const Section& scan = parsed.sections.back();
  EXPECT_EQ(scan.marker, 0xDA);
  EXPECT_TRUE(scan.is_scan_data);
  for (size_t i = 0; i + 1 < parsed.sections.size(); ++i) {
    EXPECT_FALSE(parsed.sections[i].is_scan_data) << i;
  }
  // The scan payload runs to the end of the input, so it ends with the end-of-image marker
  // followed by whatever trailer the case added.
  const std::string tail = options.trailer.empty() ? std::string("\xFF\xD9", 2)
                                                   : std::string("\xFF\xD9", 2) + options.trailer;
  ASSERT_GE(scan.payload.size(), tail.size());
  EXPECT_EQ(scan.payload.substr(scan.payload.size() - tail.size()), tail);
  // Restart markers and later scans stay inside the scan section.
  if (options.restart_interval > 0) {
    // Coded image data writes a data byte FF as FF 00, so FF D1 there is a restart marker.
    EXPECT_NE(scan.payload.find("\xFF\xD1"), std::string::npos);
  }
  if (options.progressive) {
    EXPECT_NE(scan.payload.find("\xFF\xDA"), std::string::npos);
  }

  // The segments libjpeg was asked to write are there, in order.
  int app0 = 0, app2 = 0;
  std::vector<std::string> app1, comments;
  for (const Section& s : parsed.sections) {
    if (s.marker == 0xE0) ++app0;
    if (s.marker == 0xE1) app1.push_back(s.payload);
    if (s.marker == 0xE2) ++app2;
    if (s.marker == 0xFE) comments.push_back(s.payload);
  }
  EXPECT_EQ(app0, options.jfif ? 1 : 0);
  // EXIF comes before XMP when both are present, which is why the checks below look at the front
  // for the one and at the back for the other. With a single APP1 both are the same element.
  EXPECT_EQ(app1.size(), (options.exif ? 1u : 0u) + (options.xmp_packet.empty() ? 0u : 1u));
  if (options.exif) {
    EXPECT_EQ(app1.front().substr(0, 6), std::string("Exif\0\0", 6));
  }
  if (!options.xmp_packet.empty()) {
    EXPECT_EQ(app1.back(), nelu_test::XmpSignature() + options.xmp_packet);
  }
  // An APP2 payload of 65,533 bytes loses 14 to the ICC header, leaving 65,519 for the profile.
  // The division rounds up: 0 bytes need 0 segments, 3000 need 1, 70,000 need 2 and 140,000 need
  // 3.
  EXPECT_EQ(app2, static_cast<int>((options.icc_size + 65518) / 65519));
  EXPECT_EQ(comments, options.comments);

  EXPECT_EQ(Write(parsed.sections), file);
}

INSTANTIATE_TEST_SUITE_P(LibjpegFiles, JpegRoundTrip, ::testing::ValuesIn(kRoundTripCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegParse, ReadsFromTheCurrentPosition) {
  const std::string file = MakeJpeg({});
  std::istringstream in("leading junk" + file);
  // The junk is 12 bytes long, so reading begins exactly at the SOI marker. A Parse that went back
  // to the start of the stream would find the junk and return nothing.
  in.seekg(12);
  const std::vector<Section> sections = Parse(ParseOptions(), &in);
  EXPECT_EQ(Write(sections), file);
}

// --- Malformed input: warnings and early stops -------------------------------

struct MalformedCase {
  const char* name;
  std::string input;
  std::vector<int> markers;  // of the sections returned
  std::string warning;       // the one message expected, or "" for none
};

// The payloads are only long enough to tell the sections apart; Parse is not expected to look into
// them.
const std::string kApp0 = Segment(0xE0, "JFIF");
const std::string kApp1 = Segment(0xE1, std::string("Exif\0\0", 6));
// The first warning ends in the byte 0xFF and the decimal text 216.
const std::string kBadStart =
    std::string("File's first two bytes does not match the sequence \xFF") + "216";

// A length field counts its own two bytes. In LengthPastTheEnd, 0x66 is 102 and so claims 100
// payload bytes where 3 remain; LongestLengthPastTheEnd claims 65,533 and is short by a single
// byte. A length that is cut off is reported as 0. An SOS marker takes whatever follows as its
// payload, even nothing or something that looks like a segment.
const MalformedCase kMalformedCases[] = {
    {"Empty", "", {}, kBadStart},
    {"OneByte", "\xFF", {}, kBadStart},
    {"NoSoi", "\xFF\xD9\xFF\xE0", {}, kBadStart},
    {"SoiSecondByteOnly", std::string("\x00\xD8", 2), {}, kBadStart},
    {"OnlySoi", kSoi, {}, ""},
    {"EndsAfterASegment", kSoi + kApp0 + kApp1, {0xE0, 0xE1}, ""},
    {"EmptyPayload", kSoi + Segment(0xE1, "") + kApp0, {0xE1, 0xE0}, ""},
    {"LengthZero",
     kSoi + kApp0 + std::string("\xFF\xE1\x00\x00xyz", 7),
     {0xE0},
     "No sections to read; section length is 0"},
    {"LengthOne",
     kSoi + kApp0 + std::string("\xFF\xE1\x00\x01xyz", 7),
     {0xE0},
     "No sections to read; section length is 1"},
    {"LengthCutShort",
     kSoi + kApp0 + "\xFF\xE1\x01",
     {0xE0},
     "No sections to read; section length is 0"},
    {"EoiBeforeSos", kSoi + kApp0 + "\xFF\xD9", {0xE0}, "No sections to read; section length is 0"},
    {"LengthPastTheEnd",
     kSoi + kApp0 + std::string("\xFF\xE1\x00\x66xyz", 7),
     {0xE0},
     "Invalid section length = 102 total bytes available = 3"},
    {"LongestLengthPastTheEnd",
     kSoi + std::string("\xFF\xE1\xFF\xFF", 4) + std::string(65532, 'x'),
     {},
     "Invalid section length = 65535 total bytes available = 65532"},
    {"ZeroWhereMarkerExpected",
     kSoi + kApp0 + std::string("\x00\xFF\xE1", 3),
     {0xE0},
     "Read non-padding byte: 0"},
    {"LetterWhereMarkerExpected", kSoi + "A", {}, "Read non-padding byte: 65"},
    {"EndsAfterFF", kSoi + kApp0 + "\xFF", {0xE0}, "No more bytes in file available to be read."},
    {"EndsInFillBytes", kSoi + "\xFF\xFF\xFF", {}, "No more bytes in file available to be read."},
    {"SosIsTheLastByte", kSoi + kApp0 + "\xFF\xDA", {0xE0, 0xDA}, ""},
    {"NoSegmentAfterSos", kSoi + "\xFF\xDA" + kApp0, {0xDA}, ""},
    // Markers that carry no length end the walk where no length is read.
    {"EoiThenASegment",
     kSoi + kApp0 + "\xFF\xD9" + kApp1,
     {0xE0},
     "No sections to read; section length is 0"},
    {"SecondSoi",
     kSoi + kApp0 +
         std::string("\xFF\xD8\x00\x04"
                     "ab",
                     6),
     {0xE0},
     "Unexpected marker before the image data: 216"},
    {"StuffedZero",
     kSoi + kApp0 +
         std::string("\xFF\x00\x00\x04"
                     "ab",
                     6),
     {0xE0},
     "Unexpected marker before the image data: 0"},
    {"TemThenNotAMarker", kSoi + "\xFF\x01" + "A", {}, "Read non-padding byte: 65"},
};

class JpegMalformed : public ::testing::TestWithParam<MalformedCase> {};

// Malformed input is not an error to the caller: the sections read before the fault are returned.
// The vector comparison also fails if a second warning is logged.
TEST_P(JpegMalformed, StopsWithTheSectionsSoFarAndOneWarning) {
  const MalformedCase& c = GetParam();
  const ParseResult parsed = ParseBytes(c.input);
  EXPECT_EQ(Markers(parsed.sections), c.markers);
  if (c.warning.empty()) {
    EXPECT_TRUE(parsed.warnings.empty());
  } else {
    EXPECT_EQ(parsed.warnings, std::vector<std::string>{c.warning});
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, JpegMalformed, ::testing::ValuesIn(kMalformedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A marker may be preceded by extra FF bytes. Three stand before APP1 and one before SOS, and the
// sections do not record them, so the written file is 4 bytes shorter than the input.
TEST(JpegParse, FillBytesBeforeAMarkerAreDropped) {
  const std::string input = kSoi + "\xFF\xFF\xFF" + kApp1 + "\xFF\xFF\xDA" + "scan";
  const ParseResult parsed = ParseBytes(input);
  EXPECT_TRUE(parsed.warnings.empty());
  ASSERT_EQ(Markers(parsed.sections), (std::vector<int>{0xE1, 0xDA}));
  EXPECT_EQ(parsed.sections[0].payload, std::string("Exif\0\0", 6));
  EXPECT_EQ(parsed.sections[1].payload, "scan");
  EXPECT_EQ(Write(parsed.sections), kSoi + kApp1 + "\xFF\xDA" + "scan");
}

// TEM and RST0-RST7 stand without a length anywhere before the scan, as
// libjpeg reads them: the sections are those of the file without them.
TEST(JpegParse, StandaloneMarkersBeforeTheScanAreReadPast) {
  JpegFixtureOptions fixture;
  fixture.exif = true;
  fixture.xmp_packet = "<x:xmpmeta/>";
  const std::string file = MakeJpeg(fixture);
  const ParseResult plain = ParseBytes(file);
  ASSERT_GE(plain.sections.size(), 3u);
  // Three insertion points: right after SOI, after the first segment, and right before SOS. The
  // second is the 2 bytes of SOI, the 4 of the segment's marker and length, and its payload.
  const size_t places[] = {2, 2 + 4 + plain.sections[0].payload.size(), file.find("\xFF\xDA")};
  ParseOptions xmp_only;
  xmp_only.metadata_only = true;
  xmp_only.required_prefix = nelu_test::XmpSignature();
  xmp_only.first_match_only = true;
  for (const int marker : {0x01, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7}) {
    for (const size_t place : places) {
      SCOPED_TRACE("marker " + std::to_string(marker) + " at " + std::to_string(place));
      std::string changed = file;
      // Inserts a fill byte together with the marker, so both kinds of skipping are tested at
      // once.
      changed.insert(place, std::string("\xFF\xFF", 2) + static_cast<char>(marker));
      const ParseResult parsed = ParseBytes(changed);
      EXPECT_TRUE(parsed.warnings.empty());
      // Equality with the unchanged file shows that the inserted marker left no section behind and
      // did not shift the reading of the next one.
      EXPECT_EQ(Write(parsed.sections), file);
      // The same input with the options that look for XMP only. Filtering and stopping early must
      // not change how the standalone markers are passed over.
      const ParseResult xmp = ParseBytes(changed, xmp_only);
      EXPECT_TRUE(xmp.warnings.empty());
      ASSERT_EQ(xmp.sections.size(), 1u);
      EXPECT_EQ(xmp.sections[0].payload, nelu_test::XmpSignature() + "<x:xmpmeta/>");
    }
  }
}

TEST(JpegParse, ScanPayloadStartsAfterTheSosMarker) {
  // The first 8 bytes are a real scan header, with its own length field of 8. Parse does not
  // interpret it, so the header stays at the front of the payload and is written back unchanged.
  const std::string after_sos = std::string("\x00\x08\x01\x01\x00\x00\x3F\x00", 8) + "data\xFF\xD9";
  const ParseResult parsed = ParseBytes(kSoi + kApp0 + "\xFF\xDA" + after_sos);
  ASSERT_EQ(parsed.sections.size(), 2u);
  EXPECT_EQ(parsed.sections[1].payload, after_sos);
  EXPECT_EQ(parsed.sections[0].payload, "JFIF");
}

// --- Reading options ----------------------------------------------------------

std::string XmpPayload(const std::string& packet) { return nelu_test::XmpSignature() + packet; }

// SOI, APP0, DQT-like segment, EXIF APP1, two XMP APP1, COM, then a scan.
std::string MetadataFile() {
  // The scan holds the bytes FF E1 on purpose: a reader that went on looking for segments inside
  // image data would take them for an APP1 marker.
  return kSoi + kApp0 + Segment(0xDB, std::string(65, '\x01')) + kApp1 +
         Segment(0xE1, XmpPayload("<first/>")) + Segment(0xE1, XmpPayload("<second/>")) +
         Segment(0xFE, "comment") + "\xFF\xDA" + "scan data \xFF\xE1 not a segment";
}

TEST(JpegParseOptions, MetadataOnlyKeepsApp1AndStopsAtSos) {
  const std::string file = MetadataFile();
  std::istringstream in(file);
  ParseOptions options;
  options.metadata_only = true;
  android_host::ScopedLogCapture capture;
  const std::vector<Section> sections = Parse(options, &in);
  EXPECT_TRUE(Warnings(capture.Stop()).empty());
  // The three are EXIF and both XMP segments. The metadata option selects by marker alone; telling
  // XMP from EXIF is left to the required prefix.
  EXPECT_EQ(Markers(sections), (std::vector<int>{0xE1, 0xE1, 0xE1}));
  EXPECT_EQ(sections[2].payload, XmpPayload("<second/>"));
  // Reading stopped right after the SOS marker: the scan data was not read.
  EXPECT_EQ(static_cast<size_t>(in.tellg()), file.find("scan data"));

  // A real file too: only its APP1 segments, never a scan section.
  JpegFixtureOptions fixture;
  fixture.exif = true;
  fixture.icc_size = 100;
  fixture.comments = {"c"};
  const ParseResult real = ParseBytes(MakeJpeg(fixture), options);
  EXPECT_EQ(Markers(real.sections), std::vector<int>{0xE1});
}

TEST(JpegParseOptions, RequiredPrefixWithFirstMatchStopsAfterTheFirstXmp) {
  const std::string file = MetadataFile();
  // Leaves out the NUL that ends the 29-byte signature, so a prefix shorter than the full
  // signature must match as well.
  const std::string prefix = nelu_test::XmpSignature().substr(0, 28);
  ParseOptions options;
  options.metadata_only = true;
  options.required_prefix = prefix;
  options.first_match_only = true;
  std::istringstream in(file);
  const std::vector<Section> sections = Parse(options, &in);
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].payload, XmpPayload("<first/>"));
  const std::string first_xmp = Segment(0xE1, XmpPayload("<first/>"));
  // The stream must stand right behind the first XMP segment, which shows that nothing after the
  // match was read.
  EXPECT_EQ(static_cast<size_t>(in.tellg()), file.find(first_xmp) + first_xmp.size());

  options.first_match_only = false;
  const ParseResult all = ParseBytes(file, options);
  ASSERT_EQ(all.sections.size(), 2u);
  EXPECT_EQ(all.sections[1].payload, XmpPayload("<second/>"));
}

// "ab" is shorter than the prefix and "abC" differs in case, so both are dropped. "abc", NUL, "d"
// and "abcd" both begin with it and are kept.
TEST(JpegParseOptions, RequiredPrefixComparesBytesAndNeedsTheWholePrefix) {
  // Default options otherwise: non-APP1 segments that match are kept too.
  const std::string input = kSoi + Segment(0xE1, "ab") + Segment(0xE2, std::string("abc\0d", 5)) +
                            Segment(0xE1, "abC") + Segment(0xE1, "abcd");
  ParseOptions options;
  options.required_prefix = "abc";
  const ParseResult parsed = ParseBytes(input, options);
  EXPECT_TRUE(parsed.warnings.empty());
  EXPECT_EQ(Markers(parsed.sections), (std::vector<int>{0xE2, 0xE1}));
  EXPECT_EQ(parsed.sections[1].payload, "abcd");

  // With the NUL as fourth byte only the APP2 segment matches. A comparison that stopped at the
  // NUL would accept "abcd" as well.
  options.required_prefix = std::string("abc\0", 4);
  EXPECT_EQ(Markers(ParseBytes(input, options).sections), std::vector<int>{0xE2});
}

// Without a prefix, the first section that passes the marker filter is the match: APP0 by default.
// With metadata_only, APP0 and the 0xDB segment are passed over without counting as the match, and
// the EXIF segment is returned.
TEST(JpegParseOptions, FirstMatchOnlyWithoutPrefixReturnsTheFirstSection) {
  ParseOptions options;
  options.first_match_only = true;
  EXPECT_EQ(Markers(ParseBytes(MetadataFile(), options).sections), std::vector<int>{0xE0});
  options.metadata_only = true;
  EXPECT_EQ(Markers(ParseBytes(MetadataFile(), options).sections), std::vector<int>{0xE1});
}

// --- Writing ---------------------------------------------------------------------

TEST(JpegWrite, WritesSoiLengthsAndScanWithoutLength) {
  // This constructor sets the APP1 marker by itself. The default constructor used below leaves the
  // marker to be filled in.
  Section app1(std::string("Exif\0\0", 6));
  EXPECT_EQ(app1.marker, 0xE1);
  EXPECT_FALSE(app1.is_scan_data);
  EXPECT_TRUE(app1.IsMarkerApp1());

  Section odd;
  odd.marker = 0x1FE;  // only the low 8 bits are written
  odd.payload = "x";
  EXPECT_FALSE(odd.IsMarkerApp1());
  Section scan;
  scan.marker = 0xDA;
  scan.is_scan_data = true;
  scan.payload = "raw\xFF\xD9";
  // The lengths are the payload plus two: 6 bytes give 00 08 and 1 byte gives 00 03. The scan gets
  // its marker and then its raw bytes, including the end-of-image marker it already contains.
  std::string expected = kSoi;
  expected += std::string("\xFF\xE1\x00\x08", 4) + std::string("Exif\0\0", 6);
  expected += std::string("\xFF\xFE\x00\x03", 4) + "x";
  expected += std::string("\xFF\xDA", 2) + "raw\xFF\xD9";
  EXPECT_EQ(Write({app1, odd, scan}), expected);
  // No sections give the bare SOI; the writer adds no end-of-image marker of its own.
  EXPECT_EQ(Write({}), kSoi);
}

TEST(JpegWrite, LargestPayloadFitsAndALargerOneFailsTheStream) {
  // The largest payload the 16-bit length allows, since 65,533 plus 2 is 65,535, or FF FF. The
  // file then has 6 more bytes: SOI, the marker and the length.
  Section largest(std::string(65533, 'p'));
  const std::string written = Write({largest});
  EXPECT_EQ(written.substr(0, 6), kSoi + "\xFF\xE1\xFF\xFF");
  EXPECT_EQ(written.size(), 6u + 65533u);
  EXPECT_EQ(ParseBytes(written).sections.at(0).payload, largest.payload);

  // A length that does not fit 16 bits would corrupt the file: nothing is
  // written and the stream reports the failure.
  Section too_large(std::string(65534, 'p'));
  std::ostringstream out;
  // The valid section comes first on purpose. The output must still be empty, even without SOI, so
  // the sizes have to be checked before the first byte is written.
  WriteSections({Section("ok"), too_large}, &out);
  EXPECT_TRUE(out.fail());
  EXPECT_TRUE(out.str().empty());

  // A scan section has no length field and no such limit.
  Section scan;
  scan.marker = 0xDA;
  scan.is_scan_data = true;
  scan.payload.assign(200000, 's');
  std::ostringstream scan_out;
  WriteSections({scan}, &scan_out);
  EXPECT_TRUE(scan_out.good());
  // The 4 extra bytes are SOI and the SOS marker.
  EXPECT_EQ(scan_out.str().size(), 4u + 200000u);
}

// --- Hostile and unusual streams --------------------------------------------------

// A read-only buffer over `data` that reports `claimed_size` as the end
// position, as a stream over a file that shrank (or a hostile stream) might.
class LyingBuf : public std::streambuf {
 public:
  // Keeps its own copy of the bytes and makes it the whole get area. Underflow is not overridden,
  // so reading past the real data simply reports the end, whatever size is claimed.
  LyingBuf(const std::string& data, int64_t claimed_size, bool seekable)
      : data_(data), claimed_size_(claimed_size), seekable_(seekable) {
    char* p = &data_[0];
    setg(p, p, p + data_.size());
  }

 protected:
  // Supports the calls that measure a stream: going to the end, going to the beginning and asking
  // for the position, each with offset 0. Any other offset fails, as does every seek when the
  // buffer is not seekable.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    if (!seekable_ || off != 0) return pos_type(off_type(-1));
    // Only the flag changes; the get pointer stays where it was. Until seekpos clears the flag, a
    // position query returns the claimed size.
    if (dir == std::ios_base::end) at_claimed_end_ = true;
    if (dir == std::ios_base::beg) return seekpos(0, std::ios_base::in);
    return at_claimed_end_ ? pos_type(claimed_size_) : pos_type(gptr() - eback());
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
    // Positions are checked against the real data, not the claimed size, so the pointer cannot
    // leave the buffer. The position just past the last byte is allowed.
    if (!seekable_ || pos < 0 || pos > static_cast<off_type>(data_.size())) {
      return pos_type(off_type(-1));
    }
    at_claimed_end_ = false;
    setg(eback(), eback() + static_cast<off_type>(pos), egptr());
    return pos;
  }

 private:
  std::string data_;
  int64_t claimed_size_;
  bool seekable_;
  bool at_claimed_end_ = false;
};

TEST(JpegHostileStreams, AClaimedHugeSizeNeverAllocatesIt) {
  const std::string file = MakeJpeg({});
  // 2^50 bytes claimed: the scan read must fail without asking for them.
  LyingBuf buf(file, int64_t{1} << 50, /*seekable=*/true);
  std::istream in(&buf);
  android_host::ScopedLogCapture capture;
  const std::vector<Section> sections = Parse(ParseOptions(), &in);
  EXPECT_TRUE(Warnings(capture.Stop()).empty());
  ASSERT_FALSE(sections.empty());
  // The scan that could not be read in full is left out altogether, not returned shortened, and no
  // warning is logged. The segments before it are kept.
  for (const Section& s : sections) EXPECT_FALSE(s.is_scan_data);
  EXPECT_EQ(sections.back().marker, 0xC4);  // the last table before the scan
}

TEST(JpegHostileStreams, AStreamThatCannotSeekEndsAtTheFirstPayload) {
  // The marker and the length are read in sequence and need no seek, but the bytes left cannot be
  // measured and count as 0. The 16 in the warning is the length field of the JFIF segment, so
  // even the first segment is refused.
  LyingBuf buf(MakeJpeg({}), 0, /*seekable=*/false);
  std::istream in(&buf);
  android_host::ScopedLogCapture capture;
  EXPECT_TRUE(Parse(ParseOptions(), &in).empty());
  EXPECT_EQ(Warnings(capture.Stop()),
            std::vector<std::string>{"Invalid section length = 16 total bytes available = 0"});
}

TEST(JpegHostileStreams, FailedAndThrowingStreamsEndTheRead) {
  const std::string file = MakeJpeg({});
  {
    std::istringstream in(file);
    // The stream has failed before the first read, so the start marker cannot be read; one warning
    // and an empty result are expected.
    in.setstate(std::ios::badbit);
    android_host::ScopedLogCapture capture;
    EXPECT_TRUE(Parse(ParseOptions(), &in).empty());
    EXPECT_EQ(Warnings(capture.Stop()).size(), 1u);
  }
  {
    // A stream set to throw on failure: Parse returns what it read.
    std::istringstream in(kSoi + kApp0 + "\xFF\xE1\x00");
    in.exceptions(std::ios::failbit | std::ios::badbit | std::ios::eofbit);
    android_host::ScopedLogCapture capture;
    std::vector<Section> sections;
    EXPECT_NO_THROW(sections = Parse(ParseOptions(), &in));
    EXPECT_EQ(Markers(sections), std::vector<int>{0xE0});
  }
  {
    std::ostringstream out;
    out.exceptions(std::ios::failbit | std::ios::badbit);
    // 70,000 bytes exceed the 65,533 limit. Setting the fail bit throws on this stream; the
    // exception must not reach the caller, who learns of the failure from the stream's state.
    EXPECT_NO_THROW(WriteSections({Section(std::string(70000, 'x'))}, &out));
    EXPECT_TRUE(out.fail());
  }
}

}  // namespace
}  // namespace xmpmeta
