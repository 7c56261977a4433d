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
  // A fixed seed gives the same photo on each run. The 120000 bytes become 160000 Base64
  // characters, more than two chunks of 65383 bytes (130766) and fewer than three (196149), so the
  // packet takes three.
  std::mt19937 random(7);
  std::string right(120000, '\0');
  for (char& c : right) c = static_cast<char>(random());
  const std::string left = nelu_test::EncodeJpeg(nelu_test::MakeRgbPattern(64, 32, 0), 95);
  bool ok = false;
  std::vector<RawSegment> segments =
      xmp_test::SplitJpeg(vrphoto_test::VrPhoto(left, right, "x", false), &ok);
  EXPECT_TRUE(ok);
  for (const RawSegment& s : segments) {
    // The GUID follows the 35 bytes of the namespace string and its terminating null. Each
    // extended segment overwrites the last one's value, which works because the photo's chunks
    // share one GUID.
    if (xmp_test::IsExtendedXmp(s)) *guid = s.payload.substr(35, kGuidSize);
  }
  return segments;
}

ExtendedXmpScan Scan(const std::vector<RawSegment>& segments, const std::string& guid) {
  std::istringstream in(xmp_test::JoinJpeg(segments));
  ExtendedXmpScan scan;
  // True is expected for damaged photos too: damage is told in the fields of the scan, not by the
  // return value.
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
  // The scan gives its digest in upper case, so the GUID is raised before the two are compared,
  // while digest_matches has to hold in spite of the difference in case.
  std::string upper = guid;  // our writer's GUID is in lower case
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(scan.md5_hex, upper);
  EXPECT_TRUE(scan.digest_matches);
  EXPECT_TRUE(scan.other_guids.empty());
}

TEST(ExtendedXmpTest, DamageIsFound) {
  std::string guid;
  const std::vector<RawSegment> photo = ThreeChunkPhoto(&guid);
  // Indexes into the untouched photo. An edit that inserts or erases shifts the later ones, so
  // each edit makes at most one such change.
  std::vector<size_t> chunks;
  for (size_t i = 0; i < photo.size(); ++i) {
    if (xmp_test::IsExtendedXmp(photo[i])) chunks.push_back(i);
  }
  ASSERT_EQ(chunks.size(), 3u);
  struct Case {
    const char* what;
    std::string named;  // the GUID the scan looks for
    // A plain function pointer is enough because the edits capture nothing; what they need comes
    // in as arguments.
    void (*edit)(std::vector<RawSegment>*, const std::vector<size_t>&);
    int matching;
    bool complete;
    const char* problem;
    bool digest_matches;
    int copies;  // identical copies passed over
  };
  using Segments = std::vector<RawSegment>;
  using Chunks = std::vector<size_t>;
  const Case cases[] = {
      {"untouched, chunks in reverse order", guid,
       [](Segments* s, const Chunks& c) { std::swap((*s)[c[0]], (*s)[c[2]]); }, 3, true, "", true,
       0},
      {"one Base64 character changed", guid,
       [](Segments* s, const Chunks& c) {
         // Index 1000 lies past the 75 header bytes, so the length and offset stay right: the
         // packet is still complete and only the digest can show the change.
         char& ch = (*s)[c[1]].payload[1000];
         ch = ch == 'A' ? 'B' : 'A';
       },
       3, true, "", false, 0},
      {"middle chunk missing", guid,
       [](Segments* s, const Chunks& c) { s->erase(s->begin() + c[1]); }, 2, false,
       "gap at offset 65383", false, 0},
      {"last chunk missing", guid,
       [](Segments* s, const Chunks& c) { s->erase(s->begin() + c[2]); }, 2, false,
       "the chunks end at 130766 of", false, 0},
      // Copies of chunks: compared with the chunk digested before them (read
      // again), or with one held before its turn.
      {"first chunk twice", guid,
       [](Segments* s, const Chunks& c) { s->insert(s->begin() + c[1], (*s)[c[0]]); }, 4, true, "",
       true, 1},
      {"last chunk twice, the copy before the first chunk", guid,
       [](Segments* s, const Chunks& c) { s->insert(s->begin() + c[0], (*s)[c[2]]); }, 4, true, "",
       true, 1},
      {"every chunk twice, the copies in reverse order before them", guid,
       [](Segments* s, const Chunks& c) {
         // Copied out first, since a vector can't insert a range of its own elements. The scan
         // then meets the chunks in the order 3, 2, 1, 1, 2, 3: six matching segments, three of
         // them copies.
         const Segments copies = {(*s)[c[2]], (*s)[c[1]], (*s)[c[0]]};
         s->insert(s->begin() + c[0], copies.begin(), copies.end());
       },
       6, true, "", true, 3},
      {"the first chunk again with a byte changed", guid,
       [](Segments* s, const Chunks& c) {
         RawSegment changed = (*s)[c[0]];
         // The last byte is chunk data, so the copy still claims offset 0 with the same length and
         // differs only in content.
         changed.payload.back() ^= 1;
         s->insert(s->begin() + c[2] + 1, changed);
       },
       4, false, "two different chunks at offset 0", false, 0},
      {"the middle chunk again, cut short", guid,
       [](Segments* s, const Chunks& c) {
         RawSegment cut = (*s)[c[1]];
         // The cut copy covers 65383 to 130765, one byte short, and comes before the whole chunk
         // that starts at the same offset.
         cut.payload.pop_back();
         s->insert(s->begin() + c[1], cut);
       },
       4, false, "overlap at offset 65383", false, 0},
      // A segment of the GUID too short for the length and offset: no chunk.
      {"a segment of the GUID 6 bytes short of the chunk header", guid,
       [](Segments* s, const Chunks& c) {
         // 35 bytes of namespace and 32 of GUID leave 2 of the 8 bytes for length and offset. The
         // GUID is whole, yet the segment must not count as matching.
         s->insert(s->begin() + c[1], RawSegment{0xE1, 0, (*s)[c[0]].payload.substr(0, 69)});
       },
       3, true, "", true, 0},
      {"the last chunk placed 10 bytes before the packet's end", guid,
       [](Segments* s, const Chunks& c) {
         std::string& payload = (*s)[c[2]].payload;
         uint32_t total = 0;
         // The packet length is big-endian in bytes 67 to 70. The cast to uint8_t keeps bytes
         // above 0x7F from being sign-extended into the sum.
         for (int i = 67; i < 71; ++i) total = (total << 8) | static_cast<uint8_t>(payload[i]);
         for (int i = 0; i < 4; ++i) {
           // The offset field, bytes 71 to 74, is rewritten in the same byte order. The chunk
           // holds far more than 10 bytes, so it now runs past the packet's end.
           payload[71 + i] = static_cast<char>((total - 10) >> (24 - 8 * i));
         }
       },
       3, false, "a chunk at offset ", false, 0},
      {"a length field changed", guid,
       [](Segments* s, const Chunks& c) { (*s)[c[2]].payload[70] ^= 1; }, 3, false,
       "the chunks disagree on the packet length", false, 0},
      {"only the first four GUID characters named", guid.substr(0, 4),
       [](Segments*, const Chunks&) {}, 0, false, "", false, 0},
      {"no GUID named", "", [](Segments*, const Chunks&) {}, 0, false, "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps the indexes in chunks valid and the edits apart.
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
    EXPECT_EQ(scan.copied_chunks, c.copies);
    // When the named GUID matches nothing, the photo's own GUID is listed once, not once per
    // chunk. A prefix of it counts as no match.
    EXPECT_EQ(scan.other_guids.size(), c.matching == 0 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace vrphoto
