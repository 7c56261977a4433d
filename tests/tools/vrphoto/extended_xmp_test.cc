// The extended XMP scan: the chunks of the named GUID, whole GUIDs only,
// and the packet's digest against its GUID.
#include "extended_xmp.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/image_util.h"
#include "tools/vrphoto/vr_photo_fixture.h"
#include "xmpmeta/xmp_segments_util.h"

namespace vrphoto {
namespace {

using xmp_test::RawSegment;

// A VR photo whose right eye takes three extended chunks, and its segments.
std::vector<RawSegment> ThreeChunkPhoto(std::string* guid) {
  // The fixed seed gives the same right-eye bytes, and so the same GUID and chunk offsets, on
  // every run.
  std::mt19937 random(7);
  // 120000 bytes become 160000 Base64 characters. At 65383 packet bytes a chunk, that takes two
  // full chunks and a shorter third.
  std::string right(120000, '\0');
  for (char& c : right) c = static_cast<char>(random());
  const std::string left = nelu_test::EncodeJpeg(nelu_test::MakeRgbPattern(64, 32, 0), 95);
  bool ok = false;
  std::vector<RawSegment> segments =
      xmp_test::SplitJpeg(vrphoto_test::VrPhoto(left, right, "x", false), &ok);
  EXPECT_TRUE(ok);
  for (const RawSegment& s : segments) {
    // The GUID follows the 35-byte signature, whose terminating NUL is counted. Without an
    // extended segment *guid stays as the caller passed it, so callers check what they got.
    if (xmp_test::IsExtendedXmp(s)) *guid = s.payload.substr(35, kGuidSize);
  }
  return segments;
}

ExtendedXmpScan Scan(const std::vector<RawSegment>& segments, const std::string& guid) {
  std::istringstream in(xmp_test::JoinJpeg(segments));
  ExtendedXmpScan scan;
  // Damaged chunks do not make the scan return false: the cases below with gaps and overlaps pass
  // through here too, and report through the fields of the result.
  EXPECT_TRUE(ScanExtendedXmp(&in, guid, &scan));
  return scan;
}

TEST(ExtendedXmpTest, OurPhotoIsCompleteAndItsDigestIsItsGuid) {
  std::string guid;
  const std::vector<RawSegment> segments = ThreeChunkPhoto(&guid);
  ASSERT_EQ(guid.size(), kGuidSize);
  const ExtendedXmpScan scan = Scan(segments, guid);
  EXPECT_EQ(scan.segments, 3);
  EXPECT_EQ(scan.matching_segments, 3);
  EXPECT_TRUE(scan.complete) << scan.problem;
  std::string upper = guid;  // our writer's GUID is in lower case
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The digest is in upper case and the GUID in lower case, yet digest_matches must hold, so the
  // comparison has to ignore case.
  EXPECT_EQ(scan.md5_hex, upper);
  EXPECT_TRUE(scan.digest_matches);
  EXPECT_TRUE(scan.other_guids.empty());
}

TEST(ExtendedXmpTest, DamageIsFound) {
  std::string guid;
  const std::vector<RawSegment> photo = ThreeChunkPhoto(&guid);
  std::vector<size_t> chunks;
  for (size_t i = 0; i < photo.size(); ++i) {
    if (xmp_test::IsExtendedXmp(photo[i])) chunks.push_back(i);
  }
  // The edits below index c[0] to c[2] unchecked, so a photo with another chunk count must stop
  // here.
  ASSERT_EQ(chunks.size(), 3u);
  struct Case {
    const char* what;
    std::string named;  // the GUID the scan looks for
    // A plain function pointer, so the edits may not capture; the positions of the chunks come in
    // as the second argument.
    void (*edit)(std::vector<RawSegment>*, const std::vector<size_t>&);
    int matching;
    bool complete;
    const char* problem;
    bool digest_matches;
  };
  // The expected offsets follow from the chunk size: the second chunk starts at 65383 and the
  // third at 2 * 65383 = 130766. The length edit flips the lowest bit of payload byte 70, the last
  // of the four length bytes after signature and GUID (35 + 32 = 67).
  const Case cases[] = {
      {"untouched, chunks in reverse order", guid,
       [](std::vector<RawSegment>* s, const std::vector<size_t>& c) {
         std::swap((*s)[c[0]], (*s)[c[2]]);
       },
       3, true, "", true},
      {"one Base64 character changed", guid,
       [](std::vector<RawSegment>* s, const std::vector<size_t>& c) {
         // Byte 1000 lies well past the 75-byte chunk header, so only packet data changes: the
         // chunks still fit together and just the digest differs.
         char& ch = (*s)[c[1]].payload[1000];
         ch = ch == 'A' ? 'B' : 'A';
       },
       3, true, "", false},
      {"middle chunk missing", guid,
       [](std::vector<RawSegment>* s, const std::vector<size_t>& c) {
         s->erase(s->begin() + c[1]);
       },
       2, false, "gap at offset 65383", false},
      {"last chunk missing", guid,
       [](std::vector<RawSegment>* s, const std::vector<size_t>& c) {
         s->erase(s->begin() + c[2]);
       },
       2, false, "the chunks end at 130766 of", false},
      {"first chunk twice", guid,
       [](std::vector<RawSegment>* s, const std::vector<size_t>& c) {
         s->insert(s->begin() + c[1], (*s)[c[0]]);
       },
       4, false, "overlap at offset 0", false},
      {"a length field changed", guid,
       [](std::vector<RawSegment>* s, const std::vector<size_t>& c) {
         (*s)[c[2]].payload[70] ^= 1;
       },
       3, false, "the chunks disagree on the packet length", false},
      {"only the first four GUID characters named", guid.substr(0, 4),
       [](std::vector<RawSegment>*, const std::vector<size_t>&) {}, 0, false, "", false},
      {"no GUID named", "", [](std::vector<RawSegment>*, const std::vector<size_t>&) {}, 0, false,
       "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps the positions in chunks valid, since some edits erase or
    // insert segments.
    std::vector<RawSegment> segments = photo;
    c.edit(&segments, chunks);
    const ExtendedXmpScan scan = Scan(segments, c.named);
    EXPECT_EQ(scan.matching_segments, c.matching);
    EXPECT_EQ(scan.complete, c.complete);
    // The whole line when none is expected, else its start (the rest names
    // the packet length).
    const std::string want(c.problem);
    EXPECT_EQ(want.empty() ? scan.problem : scan.problem.substr(0, want.size()), want);
    EXPECT_EQ(scan.digest_matches, c.digest_matches);
    // With no match, the photo's own GUID is listed once, though three chunks carry it.
    EXPECT_EQ(scan.other_guids.size(), c.matching == 0 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace vrphoto
