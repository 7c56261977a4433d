// XMP writer: the segment layout of written JPEGs checked byte by byte, the
// size limits, where segments go, and the GUID link between the packets.
#include "xmpmeta/xmp_writer.h"

#include <android/log.h>
#include <android/log_capture_internal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/image_util.h"
#include "support/jpeg_fixtures.h"
#include "xmpmeta/jpeg_io.h"
#include "xmpmeta/refusing_allocators.h"
#include "xmpmeta/xml/utils.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_segments_util.h"
#include "xmpmeta/xmp_writer_internal.h"

namespace xmpmeta {
namespace {

using ::testing::ElementsAre;
using xmp_test::Chunk;
using xmp_test::RawSegment;

// Reinterprets the bytes in place, since xmlChar is libxml2's unsigned char for UTF-8 text.
// Nothing is copied, so the result is valid just as long as `text` is.
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Sets a plain attribute on the first rdf:Description of `doc`.
void SetDescriptionAttribute(xmlDocPtr doc, const char* name, const std::string& value) {
  // A failed ASSERT returns from this helper, not from the test that called it, which then goes on
  // with the document unchanged.
  xmlNodePtr description = xml::GetFirstDescriptionElement(doc);
  ASSERT_NE(description, nullptr);
  // xmlSetProp replaces the value of an attribute that is already there, so a test can call this
  // again with the same name to change the packet. The value ends at its first NUL because it is
  // passed as a C string.
  xmlSetProp(description, X(name), X(value.c_str()));
}

// A new skeleton document (the caller owns it).
xmlDocPtr CreateXmpSkeletonForTest() {
  // The document comes out of a temporary XmpData, which is destroyed on return. Its slot is set
  // to null after the pointer is taken, so that destruction does not touch the document handed to
  // the caller.
  std::unique_ptr<XmpData> skeleton = CreateXmpData(false);
  xmlDocPtr doc = skeleton->StandardSection();
  *skeleton->MutableStandardSection() = nullptr;
  return doc;
}

// The text starts empty and DumpXmpDocument leaves its output alone when there is nothing to
// serialize, so "" here means a null document or one without elements.
std::string DumpOf(xmlDocPtr doc) {
  std::string text;
  DumpXmpDocument(doc, &text);
  return text;
}

// Outcome of one write: the writer's own result, the raw bytes, and those bytes parsed again by
// SplitJpeg, which shares no code with the writer. After a failed write that left no bytes,
// `segments` is empty and `well_formed` is false.
struct Written {
  bool result = false;
  std::string bytes;
  std::vector<RawSegment> segments;
  bool well_formed = false;
};

// `xmp` is const, but the documents it points to can change: a write with an extended packet puts
// the GUID into the standard document. Tests that compare dumps before and after a write depend on
// this.
Written WriteToStream(const std::string& jpeg, const XmpData& xmp) {
  Written w;
  std::istringstream in(jpeg);
  std::ostringstream out;
  w.result = AddXmpMetaToJpegStream(&in, xmp, &out);
  w.bytes = out.str();
  w.segments = xmp_test::SplitJpeg(w.bytes, &w.well_formed);
  return w;
}

// Uses EXPECT because gtest's ASSERT needs a void function. For bytes that break the layout the
// test is marked failed and the segments found before the break are returned.
std::vector<RawSegment> SegmentsOf(const std::string& jpeg) {
  bool ok = false;
  std::vector<RawSegment> segments = xmp_test::SplitJpeg(jpeg, &ok);
  EXPECT_TRUE(ok);
  return segments;
}

// Both sides come from SplitJpeg, so the length field is compared as stored in the file. For the
// scan it is 0 on both sides and the payload decides.
bool SameSegment(const RawSegment& a, const RawSegment& b) {
  return a.marker == b.marker && a.length_field == b.length_field && a.payload == b.payload;
}

// Drops the priority and file of each record but keeps the order, so ElementsAre on the result
// also checks the order of the warnings.
std::vector<std::string> LogMessages(const std::vector<android_host::LogRecord>& records) {
  std::vector<std::string> messages;
  for (const auto& r : records) messages.push_back(xmp_test::XmpMessage(r));
  return messages;
}

// Checks one written extended packet: every chunk's layout, and that the
// chunks rebuild `expected_text`. Returns the GUID they share.
std::string CheckChunks(const std::vector<RawSegment>& segments, std::size_t first,
                        const std::string& expected_text) {
  // Plain division plus one, not rounding up: a text of exactly 65383 bytes gives 1 + 1 = 2
  // chunks, the last holding just a header. The writer has the same rule, checked in
  // ChunkCountsAtTheBoundaries.
  const std::size_t chunk_count = expected_text.size() / xmp_test::kChunkDataSize + 1;
  EXPECT_LE(first + chunk_count, segments.size());
  // EXPECT does not stop the function, so this return keeps the loop below from indexing past the
  // end of `segments`.
  if (first + chunk_count > segments.size()) return "";
  std::string rebuilt;
  std::string guid;
  for (std::size_t k = 0; k < chunk_count; ++k) {
    const RawSegment& s = segments[first + k];
    EXPECT_TRUE(xmp_test::IsExtendedXmp(s)) << "chunk " << k;
    const Chunk chunk = xmp_test::ParseChunk(s);
    // The first chunk sets the GUID that the others must repeat; its value is checked against the
    // digest after the loop.
    if (k == 0) guid = chunk.guid;
    EXPECT_EQ(chunk.guid, guid) << "chunk " << k;
    EXPECT_EQ(chunk.total, expected_text.size()) << "chunk " << k;
    EXPECT_EQ(chunk.offset, k * xmp_test::kChunkDataSize) << "chunk " << k;
    // The length field counts its own 2 bytes, the 75-byte header and the data. A full chunk gives
    // 2 + 75 + 65383 = 65460.
    EXPECT_EQ(s.length_field, 2 + xmp_test::kChunkHeaderSize + chunk.data.size());
    // The largest payload is 75 + 65383 = 65458 bytes, which with the length field's 2 bytes stays
    // below the 16-bit maximum of 65535.
    EXPECT_LE(s.payload.size(), 65458u);
    rebuilt += chunk.data;
  }
  EXPECT_EQ(rebuilt, expected_text);
  // The GUID is the MD5 of the whole extended packet, not of one chunk, so it can be compared only
  // once the text is known to be rebuilt.
  EXPECT_EQ(guid, MD5Hash(expected_text));
  EXPECT_THAT(guid, ::testing::MatchesRegex("[0-9a-f]{32}"));
  return guid;
}

// The first two digests are the published MD5 test values for "" and "abc". The last two checks
// use a string with a NUL inside: a hash that stopped at the NUL would give "a\0b" the digest of
// "a".
TEST(Md5HashTest, IsThirtyTwoLowercaseHexDigits) {
  EXPECT_EQ(MD5Hash(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(MD5Hash("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(MD5Hash(std::string("a\0b", 3)), MD5Hash(std::string("a\0b", 3)));
  EXPECT_NE(MD5Hash(std::string("a\0b", 3)), MD5Hash("a"));
}

// The exact text matters because GUIDs are digests of dumped text and the size limit counts its
// bytes: a changed indent or line break changes both.
TEST(DumpXmpDocumentTest, SkeletonDumpsWithoutDeclarationStartingWithTheLineBreak) {
  std::unique_ptr<XmpData> xmp = CreateXmpData(false);
  EXPECT_EQ(DumpOf(xmp->StandardSection()),
            "\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP\">\n"
            "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
            "    <rdf:Description rdf:about=\"\"/>\n"
            "  </rdf:RDF>\n"
            "</x:xmpmeta>\n");
}

TEST(DumpXmpDocumentTest, NullOrEmptyDocumentLeavesTheTextAndWarns) {
  xmlDocPtr empty = xmlNewDoc(X("1.0"));
  // The cast gives the braced list one element type, xmlDocPtr; a bare nullptr beside `empty`
  // would not let the compiler deduce it.
  for (xmlDocPtr doc : {static_cast<xmlDocPtr>(nullptr), empty}) {
    android_host::ScopedLogCapture capture;
    // A non-empty start value shows that the function neither clears nor appends to its output
    // when it has nothing to dump.
    std::string text = "unchanged";
    DumpXmpDocument(doc, &text);
    EXPECT_EQ(text, "unchanged");
    const auto records = capture.Stop();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].priority, ANDROID_LOG_WARN);
    EXPECT_EQ(xmp_test::XmpFile(records[0]), "xmp_writer.cc");
    EXPECT_EQ(xmp_test::XmpMessage(records[0]),
              "Nothing to serialize, either XML doc is null or it has no elements");
  }
  // No XmpData owns this document, so the test frees it, after the loop has used it.
  xmlFreeDoc(empty);
}

TEST(XmpWriterTest, StandardOnlyAddsOneSegmentBeforeJfifAndKeepsTheRest) {
  const std::string jpeg = nelu_test::MakeJpeg();
  std::unique_ptr<XmpData> xmp = CreateXmpData(false);
  SetDescriptionAttribute(xmp->StandardSection(), "Note", "hello");
  // Dumped before the write, so that the same dump taken afterwards can show that a write without
  // an extended packet leaves the document as it was.
  const std::string packet = DumpOf(xmp->StandardSection());

  const Written w = WriteToStream(jpeg, *xmp);
  ASSERT_TRUE(w.result);
  ASSERT_TRUE(w.well_formed);
  const std::vector<RawSegment> input = SegmentsOf(jpeg);
  // Exactly one segment is added: the fixture holds no XMP that could be replaced.
  ASSERT_EQ(w.segments.size(), input.size() + 1);

  // FF E1, length 2 + 29 + N, signature, NUL, packet.
  const std::string expected_head = std::string("\xFF\xD8\xFF\xE1", 4);
  EXPECT_EQ(w.bytes.substr(0, 4), expected_head);
  const RawSegment& xmp_segment = w.segments[0];
  // 29 is the 28-byte signature plus its NUL, and 2 is the length field itself.
  EXPECT_EQ(xmp_segment.length_field, 2 + 29 + packet.size());
  EXPECT_EQ(xmp_segment.payload, std::string(xmp_test::kStandardSignature) + '\0' + packet);
  EXPECT_EQ(packet.find("HasExtendedXMP"), std::string::npos);
  EXPECT_EQ(DumpOf(xmp->StandardSection()), packet) << "no GUID added without extended XMP";

  // The new segment is at index 0, so input segment i must be found at i + 1, byte for byte, the
  // scan included.
  for (std::size_t i = 0; i < input.size(); ++i) {
    EXPECT_TRUE(SameSegment(w.segments[i + 1], input[i])) << "segment " << i;
  }
  // Confirms the premise of the test: with JFIF first in the input, index 0 in the output really
  // is a place before JFIF.
  EXPECT_EQ(input[0].marker, 0xE0) << "fixture starts with JFIF APP0";
}

TEST(XmpWriterTest, ExtendedPacketIsSplitIntoLinkedChunks) {
  const std::string jpeg = nelu_test::MakeJpeg();
  std::unique_ptr<XmpData> xmp = CreateXmpData(true);
  SetDescriptionAttribute(xmp->StandardSection(), "Mime", "image/jpeg");
  std::string big;
  // The pattern repeats after 38 characters, and 65383 leaves 23 when divided by 38. Neighbouring
  // chunks therefore start at different points of the pattern, and swapped chunks would show in
  // the rebuilt text.
  for (int i = 0; i < 200000; ++i) big.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/"[i % 38]);
  SetDescriptionAttribute(xmp->ExtendedSection(), "Data", big);
  const std::string extended_text = DumpOf(xmp->ExtendedSection());
  // 3 * 65383 is 196149, which 200000 characters exceed, so the packet needs four chunks: three
  // full ones and a shorter last one.
  ASSERT_GT(extended_text.size(), 3 * xmp_test::kChunkDataSize);

  const Written w = WriteToStream(jpeg, *xmp);
  ASSERT_TRUE(w.result);
  ASSERT_TRUE(w.well_formed);
  const std::size_t chunk_count = extended_text.size() / xmp_test::kChunkDataSize + 1;
  const std::vector<RawSegment> input = SegmentsOf(jpeg);
  // One standard segment and the chunks are added, and no input segment is dropped.
  ASSERT_EQ(w.segments.size(), input.size() + 1 + chunk_count);

  // SOI, standard segment, chunks in order, then the input's segments.
  ASSERT_TRUE(xmp_test::IsStandardXmp(w.segments[0]));
  const std::string guid = CheckChunks(w.segments, 1, extended_text);
  // Skips the 28-byte signature and its NUL to get the packet text.
  const std::string standard_packet = w.segments[0].payload.substr(29);
  EXPECT_EQ(xmp_test::AttributeValue(standard_packet, "xmpNote:HasExtendedXMP"), guid);
  EXPECT_NE(standard_packet.find("xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\""),
            std::string::npos);
  // The dump is taken after the write: the GUID was put into the caller's own document, so the
  // document and the written packet agree.
  EXPECT_EQ(standard_packet, DumpOf(xmp->StandardSection()));
  for (std::size_t i = 0; i < input.size(); ++i) {
    EXPECT_TRUE(SameSegment(w.segments[1 + chunk_count + i], input[i])) << "segment " << i;
  }
}

TEST(XmpWriterTest, FirstWriteGivesExactlyTheStandardPacketOfTheSkeleton) {
  std::unique_ptr<XmpData> xmp = CreateXmpData(true);
  SetDescriptionAttribute(xmp->ExtendedSection(), "Data", "QUJD");
  // The digest can be taken before the write because writing marks the standard document and
  // leaves the extended one alone.
  const std::string guid = MD5Hash(DumpOf(xmp->ExtendedSection()));
  const Written w = WriteToStream(nelu_test::MakeJpeg(), *xmp);
  ASSERT_TRUE(w.result);
  // libxml2 writes namespace declarations ahead of attributes, so xmlns:xmpNote stands before
  // rdf:about even though it was added to the skeleton later.
  EXPECT_EQ(w.segments[0].payload.substr(29),
            "\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP\">\n"
            "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
            "    <rdf:Description xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" rdf:about=\"\" "
            "xmpNote:HasExtendedXMP=\"" +
                guid +
                "\"/>\n"
                "  </rdf:RDF>\n"
                "</x:xmpmeta>\n");
}

// Regression: a second write of the same XmpData used to keep the first
// GUID, so readers could not find the new extended packet.
TEST(XmpWriterTest, WritingAgainAfterTheExtendedPacketChangedUpdatesTheGuid) {
  const std::string jpeg = nelu_test::MakeJpeg();
  std::unique_ptr<XmpData> xmp = CreateXmpData(true);
  std::vector<std::string> guids;
  // The same XmpData is reused on purpose: from the second round on, the standard document already
  // carries the GUID and the namespace declaration of the round before. The values differ in
  // length, so the total in the chunk headers changes too.
  for (const char* data : {"first", "second, longer value", "third"}) {
    SetDescriptionAttribute(xmp->ExtendedSection(), "Data", data);
    const std::string extended_text = DumpOf(xmp->ExtendedSection());
    const Written w = WriteToStream(jpeg, *xmp);
    ASSERT_TRUE(w.result);
    const std::string guid = CheckChunks(w.segments, 1, extended_text);
    const std::string standard_packet = w.segments[0].payload.substr(29);
    EXPECT_EQ(xmp_test::AttributeValue(standard_packet, "xmpNote:HasExtendedXMP"), guid) << data;
    // Counts as well as the value are checked: a second declaration or attribute of the same name
    // on one element would make the packet ill-formed XML, even if the first one found held the
    // new GUID.
    EXPECT_EQ(xmp_test::CountOf(standard_packet, "xmlns:xmpNote="), 1) << data;
    EXPECT_EQ(xmp_test::CountOf(standard_packet, "HasExtendedXMP="), 1) << data;
    guids.push_back(guid);
  }
  // Proves that the rounds really had different GUIDs, without which a stale one could pass the
  // checks in the loop.
  EXPECT_NE(guids[0], guids[1]);
  EXPECT_NE(guids[1], guids[2]);
}

TEST(MarkExtendedXmpTest, ReusesAnXmpNoteDeclarationFromAParsedPacket) {
  const std::string text =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" "
      "xmpNote:HasExtendedXMP=\"0123\" HasExtendedXMP=\"plain\"/></rdf:RDF></x:xmpmeta>";
  // The parsed packet already has the namespace declared, an old GUID under xmpNote, and a second
  // attribute of that name without a prefix.
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "t.xml", nullptr, 0);
  ASSERT_NE(doc, nullptr);
  EXPECT_TRUE(MarkExtendedXmpGuid(MD5Hash("extended"), doc));
  const std::string packet = DumpOf(doc);
  EXPECT_EQ(xmp_test::AttributeValue(packet, "xmpNote:HasExtendedXMP"), MD5Hash("extended"));
  // The searched text has no prefix, so it finds both the xmpNote attribute and the plain one; a
  // count of 1 means that the plain one is gone.
  EXPECT_EQ(xmp_test::CountOf(packet, "HasExtendedXMP="), 1) << "plain attribute removed";
  EXPECT_EQ(xmp_test::CountOf(packet, "xmlns:xmpNote="), 1);
  xmlFreeDoc(doc);
}

// A packet read from a file may give the GUID as an element (as ExifTool
// writes it) or in a later Description: writing it again leaves one GUID,
// the new one, which readers take (they refuse a packet that names two).
TEST(MarkExtendedXmpTest, LeavesOneGuidInThePacket) {
  // Two prefixes, xmpNote and n, are bound to the same namespace, so a GUID written under n is the
  // same property and must be found by namespace, not by prefix.
  const std::string ns =
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
      "xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmlns:n=\"http://ns.adobe.com/xmp/note/\"";
  // The first body has the GUID as an element alone. The second spreads three over two
  // Descriptions: an attribute under xmpNote, an attribute under n and an element under n.
  const std::string bodies[] = {
      "<rdf:Description rdf:about=\"\"><xmpNote:HasExtendedXMP>OLD</xmpNote:HasExtendedXMP>"
      "</rdf:Description>",
      "<rdf:Description rdf:about=\"\" xmpNote:HasExtendedXMP=\"OLD\"/>"
      "<rdf:Description rdf:about=\"\" n:HasExtendedXMP=\"OLD2\">"
      "<n:HasExtendedXMP>OLD3</n:HasExtendedXMP></rdf:Description>",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    const std::string text = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF " + ns + ">" + body +
                             "</rdf:RDF></x:xmpmeta>";
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "t.xml", nullptr, 0);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(MarkExtendedXmpGuid(MD5Hash("extended"), doc));
    const std::string packet = DumpOf(doc);
    // The search text has no "=", so element tags count too. An element left behind would add 2,
    // one for its start tag and one for its end tag.
    EXPECT_EQ(xmp_test::CountOf(packet, "HasExtendedXMP"), 1) << packet;
    EXPECT_EQ(xmp_test::AttributeValue(packet, "xmpNote:HasExtendedXMP"), MD5Hash("extended"));
    xmlFreeDoc(doc);
  }
}

// Readers look for the GUID under "xmpNote" only: when that prefix is bound
// to another namespace, writing the GUID under some other prefix bound to
// the xmpNote namespace would lose the extended packet. Refused, and the
// whole write fails with nothing written.
TEST(MarkExtendedXmpTest, RefusesAnXmpNotePrefixBoundToAnotherNamespace) {
  // The declarations are placed on rdf:RDF or on the Description because a prefix can be
  // inherited: in the last case xmpNote is bound by the parent while the Description itself
  // declares just n.
  const struct {
    const char* name;
    const char* rdf_declarations;
    const char* description_declarations;
  } cases[] = {
      {"on the Description", "", "xmlns:xmpNote=\"urn:other\""},
      {"on the Description, another prefix for the xmpNote namespace", "",
       "xmlns:xmpNote=\"urn:other\" xmlns:n=\"http://ns.adobe.com/xmp/note/\""},
      {"on rdf:RDF, another prefix for the xmpNote namespace on the Description",
       "xmlns:xmpNote=\"urn:other\"", "xmlns:n=\"http://ns.adobe.com/xmp/note/\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF ") +
                             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" " +
                             c.rdf_declarations + "><rdf:Description rdf:about=\"\" " +
                             c.description_declarations + "/></rdf:RDF></x:xmpmeta>";
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "t.xml", nullptr, 0);
    ASSERT_NE(doc, nullptr);
    {
      android_host::ScopedLogCapture capture;
      EXPECT_FALSE(MarkExtendedXmpGuid(MD5Hash("extended"), doc));
      EXPECT_THAT(LogMessages(capture.Stop()),
                  ElementsAre("Prefix xmpNote is bound to another namespace"));
    }
    // The refusal leaves the document without any GUID, not with one under the prefix n.
    EXPECT_EQ(DumpOf(doc).find("HasExtendedXMP"), std::string::npos);

    // From here the XmpData holds `doc`, which is why this test has no xmlFreeDoc. The extended
    // skeleton is needed to make the write mark a GUID at all; without it the prefix would not
    // matter.
    XmpData xmp;
    *xmp.MutableStandardSection() = doc;
    *xmp.MutableExtendedSection() = CreateXmpSkeletonForTest();
    const Written w = WriteToStream(nelu_test::MakeJpeg(), xmp);
    EXPECT_FALSE(w.result);
    // Not even the SOI marker is written, so the failure comes before any output.
    EXPECT_EQ(w.bytes, "");
  }
}

TEST(ExtendedXmpSectionsTest, ChunkCountsAtTheBoundaries) {
  // The counts follow size / 65383 + 1. For example 2 * 65383 - 1 = 130765 gives 1 + 1 = 2, and
  // one byte more gives 2 + 1 = 3.
  const struct {
    std::size_t size;
    std::size_t chunks;
  } cases[] = {
      {1, 1},     {65382, 1},         {65383, 2},  // the second chunk is the 75-byte header alone
      {65384, 2}, {2 * 65383 - 1, 2}, {2 * 65383, 3}};
  for (const auto& c : cases) {
    std::string extended(c.size, 'e');
    extended[0] = '<';
    // Starts with one unrelated section to show that the function appends to the vector and does
    // not clear it.
    std::vector<Section> sections(1, Section("kept"));
    ASSERT_TRUE(MakeExtendedXmpSectionsWithGuid(extended, MD5Hash(extended), &sections)) << c.size;
    ASSERT_EQ(sections.size(), 1 + c.chunks) << c.size;
    EXPECT_EQ(sections[0].payload, "kept") << "appended after what was there";
    std::string rebuilt;
    for (std::size_t k = 0; k < c.chunks; ++k) {
      // Copies marker and payload into the parser's type so the checks for written files can be
      // used without a stream. The length field stays 0 and is not looked at here.
      RawSegment raw;
      raw.marker = sections[1 + k].marker;
      raw.payload = sections[1 + k].payload;
      ASSERT_TRUE(xmp_test::IsExtendedXmp(raw));
      const Chunk chunk = xmp_test::ParseChunk(raw);
      EXPECT_EQ(chunk.offset, k * 65383) << c.size;
      EXPECT_EQ(chunk.total, c.size);
      EXPECT_EQ(chunk.guid, MD5Hash(extended));
      rebuilt += chunk.data;
    }
    EXPECT_EQ(rebuilt, extended) << c.size;
    // At an exact multiple the last chunk carries no data: for 65383 bytes its offset is 65383,
    // equal to the total, and its payload is the header alone.
    if (c.size % 65383 == 0) {
      EXPECT_EQ(sections.back().payload.size(), 75u) << c.size;
    }
  }
}

TEST(StandardXmpSectionTest, StandardPacketLimitIs65502Bytes) {
  {
    Section section;
    ASSERT_TRUE(MakeStandardXmpSection(std::string(65502, 's'), &section));
    std::ostringstream out;
    // The output has SOI and this one segment but no scan. SplitJpeg accepts input that ends after
    // a complete segment, so SegmentsOf can read it.
    WriteSections({section}, &out);
    const std::vector<RawSegment> raw = SegmentsOf(out.str());
    ASSERT_EQ(raw.size(), 1u);
    // 65502 bytes of packet + 29 of signature and NUL + 2 of length field = 65533.
    EXPECT_EQ(raw[0].length_field, 65533u);
  }
  // Through PrepareXmpSections: a standard document whose packet is one
  // byte over fails with both warnings and prepares nothing.
  std::unique_ptr<XmpData> xmp = CreateXmpData(false);
  // With an empty value the dump measures everything around it. The letter b needs no XML
  // escaping, so a value of size - base letters brings the packet to exactly `size` bytes.
  SetDescriptionAttribute(xmp->StandardSection(), "Big", "");
  const std::size_t base = DumpOf(xmp->StandardSection()).size();
  for (const std::size_t size : {std::size_t{65502}, std::size_t{65503}}) {
    SCOPED_TRACE(size);
    SetDescriptionAttribute(xmp->StandardSection(), "Big", std::string(size - base, 'b'));
    ASSERT_EQ(DumpOf(xmp->StandardSection()).size(), size);
    PreparedXmpSections prepared;
    android_host::ScopedLogCapture capture;
    const bool ok = PrepareXmpSections(*xmp, &prepared);
    const auto records = capture.Stop();
    if (size == 65502) {
      EXPECT_TRUE(ok);
      EXPECT_TRUE(records.empty());
      // 29 + 65502 = 65531: the prepared payload includes the signature and NUL but not the length
      // field.
      EXPECT_EQ(prepared.standard.payload.size(), 65531u);
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_THAT(LogMessages(records),
                ElementsAre("The standard XMP section (at size 65503) cannot have a size larger "
                            "than 65502 bytes",
                            "Could not find a valid index for inserting the standard sections"));
    for (const auto& r : records) EXPECT_EQ(r.priority, ANDROID_LOG_WARN);
  }
}

// Total and offset are stored in 4 bytes each. 0xFFFFFFFF is the largest size they can hold;
// 0x100000000 would be stored as 0.
TEST(ExtendedXmpSectionsTest, ExtendedPacketMustFitThe32BitFields) {
  EXPECT_TRUE(ExtendedXmpSizeFits(0));
  EXPECT_TRUE(ExtendedXmpSizeFits(0xFFFFFFFFull));
  EXPECT_FALSE(ExtendedXmpSizeFits(0x100000000ull));
  EXPECT_FALSE(ExtendedXmpSizeFits(~0ull));
  // 75 is the 34-byte signature, its NUL, the 32-character GUID and two 4-byte numbers: 34 + 1 +
  // 32 + 4 + 4.
  EXPECT_EQ(ExtendedXmpChunkHeaderSize(), 75u);
  EXPECT_EQ(ExtendedXmpChunkDataSize(), 65383u);
}

TEST(XmpWriterTest, PlacementAfterExifAndReplacementOfStandardXmp) {
  const std::string old_packet = "<old/>";
  const std::string old_extended =
      std::string(xmp_test::kExtendedSignature) + '\0' + std::string(40, 'x');
  const struct {
    const char* name;
    nelu_test::JpegFixtureOptions options;
    std::vector<std::string> extra_segments;  // inserted after SOI
    std::size_t position;                     // where the standard segment must be
    // True when the input already has a standard XMP segment, whose place the new one takes.
    // `position` is then searched for in the input, and the number in the table is not used.
    bool replaces;
  } cases[] = {
      {"exif first",
       [] {
         // Exif comes first once JFIF is switched off, so the new segment belongs behind it, at
         // index 1.
         nelu_test::JpegFixtureOptions o;
         o.exif = true;
         o.jfif = false;
         return o;
       }(),
       {},
       1,
       false},
      {"no app segments",
       [] {
         nelu_test::JpegFixtureOptions o;
         o.jfif = false;
         return o;
       }(),
       {},
       0,
       false},
      {"existing xmp",
       [&] {
         nelu_test::JpegFixtureOptions o;
         o.exif = true;
         o.xmp_packet = old_packet;
         return o;
       }(),
       {},
       0,
       true},
      {"second xmp and old extended stay",
       nelu_test::JpegFixtureOptions(),
       {nelu_test::Segment(0xE1, nelu_test::XmpSignature() + old_packet),
        nelu_test::Segment(0xE1, old_extended),
        nelu_test::Segment(0xE1, nelu_test::XmpSignature() + "<second/>")},
       0,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string jpeg = nelu_test::MakeJpeg(c.options);
    std::string extra;
    for (const auto& s : c.extra_segments) extra += s;
    // Offset 2 is right after the SOI marker, so the extra segments come before those the fixture
    // made itself.
    jpeg.insert(2, extra);
    const std::vector<RawSegment> input = SegmentsOf(jpeg);

    std::unique_ptr<XmpData> xmp = CreateXmpData(true);
    SetDescriptionAttribute(xmp->ExtendedSection(), "Data", "QUJD");
    const Written w = WriteToStream(jpeg, *xmp);
    ASSERT_TRUE(w.result);
    ASSERT_TRUE(w.well_formed);

    std::size_t position = c.position;
    // The search has no end check, so a case marked as replacing must have a standard XMP segment
    // in its input.
    if (c.replaces) {
      // The old standard segment's index, whatever segments precede it.
      for (position = 0; !xmp_test::IsStandardXmp(input[position]); ++position) {
      }
    }
    // The final 1 is the single extended chunk, as the packet is far below 65383 bytes. A standard
    // segment adds to the count only when it does not replace one.
    ASSERT_EQ(w.segments.size(), input.size() + (c.replaces ? 0 : 1) + 1);
    ASSERT_TRUE(xmp_test::IsStandardXmp(w.segments[position]));
    EXPECT_EQ(w.segments[position].payload.find(old_packet), std::string::npos);
    // The chunk must follow the standard segment directly, also when that took the place of an old
    // one in the middle of the file.
    ASSERT_TRUE(xmp_test::IsExtendedXmp(w.segments[position + 1]));
    EXPECT_EQ(xmp_test::ParseChunk(w.segments[position + 1]).guid,
              MD5Hash(DumpOf(xmp->ExtendedSection())));
    // Everything else is the input, in its order.
    std::vector<RawSegment> rest = w.segments;
    // Removes the two new segments, the standard one and its chunk, so that what remains can be
    // compared with the input.
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(position),
               rest.begin() + static_cast<std::ptrdiff_t>(position) + 2);
    std::vector<RawSegment> expected = input;
    // Just the first old standard segment is gone. In the last case the old extended segment and
    // the second standard one must still be there, in order.
    if (c.replaces) expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(position));
    ASSERT_EQ(rest.size(), expected.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
      EXPECT_TRUE(SameSegment(rest[i], expected[i])) << "segment " << i;
    }
  }
}

// TEM and RST0-RST7 before the scan carry no length: the JPEG is read past
// them, as libjpeg reads it, and written as if they were not there.
TEST(XmpWriterTest, StandaloneMarkersBeforeTheScanKeepTheImage) {
  const std::string jpeg = nelu_test::MakeJpeg();
  std::unique_ptr<XmpData> xmp = CreateXmpData(true);
  SetDescriptionAttribute(xmp->ExtendedSection(), "Data", std::string(70000, 'A'));
  // The reference output. Later writes reuse the same XmpData, and as its extended document does
  // not change, the GUID and so the XMP segments stay the same.
  const Written plain = WriteToStream(jpeg, *xmp);
  ASSERT_TRUE(plain.result);
  // The third entry has an extra FF in front of the marker: JPEG allows such fill bytes, and they
  // must be skipped as well.
  for (const std::string marker : {"\xFF\x01", "\xFF\xD0", "\xFF\xFF\xD7"}) {
    // The marker is put once right after SOI and once just before the first FF DA, the start of
    // the scan.
    for (const size_t place : {size_t{2}, jpeg.find("\xFF\xDA")}) {
      SCOPED_TRACE(std::to_string(place));
      std::string changed = jpeg;
      changed.insert(place, marker);
      const Written w = WriteToStream(changed, *xmp);
      EXPECT_TRUE(w.result);
      // Compared inside EXPECT_TRUE, so a failure does not print two whole binary files.
      EXPECT_TRUE(w.bytes == plain.bytes);
      // The first write has consumed its input, so the second writer gets new streams over the
      // same bytes.
      std::istringstream in(changed);
      std::ostringstream out;
      EXPECT_TRUE(AddXmpMetaToJpegImage(&in, *xmp, &out)) << "a whole image";
      EXPECT_TRUE(out.str() == plain.bytes);
    }
  }
}

TEST(XmpWriterTest, InputThatIsNotAJpegGivesSoiAndTheXmpSegmentsOnly) {
  // Covers an input with no bytes and one that does not start with SOI. Neither is an error for
  // this writer: no image segments are copied, and the output is SOI with the XMP.
  for (const std::string& input : {std::string(), std::string("not a jpeg at all")}) {
    std::unique_ptr<XmpData> xmp = CreateXmpData(true);
    SetDescriptionAttribute(xmp->ExtendedSection(), "Data", "QUJD");
    const Written w = WriteToStream(input, *xmp);
    ASSERT_TRUE(w.result);
    ASSERT_TRUE(w.well_formed);
    // One standard segment and one chunk. The text counts as well formed without a scan because
    // SplitJpeg accepts an end after a complete segment.
    ASSERT_EQ(w.segments.size(), 2u);
    EXPECT_TRUE(xmp_test::IsStandardXmp(w.segments[0]));
    CheckChunks(w.segments, 1, DumpOf(xmp->ExtendedSection()));
  }
}

TEST(XmpWriterTest, FailuresWriteNothing) {
  const std::string jpeg = nelu_test::MakeJpeg();
  const char kXor[] = "XMP sections Xor their serialized counterparts are empty";
  {
    SCOPED_TRACE("extended document without nodes");
    // Begins without an extended document and then puts one without elements in the slot, so the
    // document exists but its text is empty. That mismatch is what the second message reports.
    std::unique_ptr<XmpData> xmp = CreateXmpData(false);
    *xmp->MutableExtendedSection() = xmlNewDoc(X("1.0"));
    android_host::ScopedLogCapture capture;
    const Written w = WriteToStream(jpeg, *xmp);
    EXPECT_FALSE(w.result);
    EXPECT_TRUE(w.bytes.empty());
    EXPECT_THAT(
        LogMessages(capture.Stop()),
        ElementsAre("Nothing to serialize, either XML doc is null or it has no elements", kXor));
    // The standard document was marked with the digest of the empty text.
    EXPECT_EQ(xmp_test::AttributeValue(DumpOf(xmp->StandardSection()), "xmpNote:HasExtendedXMP"),
              "d41d8cd98f00b204e9800998ecf8427e");
  }
  {
    SCOPED_TRACE("no standard document");
    XmpData xmp;
    android_host::ScopedLogCapture capture;
    const Written w = WriteToStream(jpeg, xmp);
    EXPECT_FALSE(w.result);
    EXPECT_TRUE(w.bytes.empty());
    // Contains, not ElementsAre: other messages may be logged before this one, and their number is
    // not part of the check.
    EXPECT_THAT(LogMessages(capture.Stop()), ::testing::Contains(kXor));
  }
  {
    SCOPED_TRACE("standard packet too large");
    std::unique_ptr<XmpData> xmp = CreateXmpData(false);
    SetDescriptionAttribute(xmp->StandardSection(), "Big", std::string(70000, 'b'));
    const Written w = WriteToStream(jpeg, *xmp);
    EXPECT_FALSE(w.result);
    EXPECT_TRUE(w.bytes.empty());
  }
  {
    SCOPED_TRACE("standard document without a Description element");
    std::unique_ptr<XmpData> xmp = CreateXmpData(true);
    xmlDocPtr bare = xmlNewDoc(X("1.0"));
    xmlDocSetRootElement(bare, xmlNewNode(nullptr, X("root")));
    // Assigning through the Mutable pointer does not free what the slot held, so the skeleton's
    // document is freed before the bare one replaces it.
    xmlFreeDoc(*xmp->MutableStandardSection());
    *xmp->MutableStandardSection() = bare;
    const Written w = WriteToStream(jpeg, *xmp);
    EXPECT_FALSE(w.result) << "an extended packet nobody can find is not written";
    EXPECT_TRUE(w.bytes.empty());
  }
  {
    SCOPED_TRACE("null streams");
    std::unique_ptr<XmpData> xmp = CreateXmpData(false);
    std::istringstream in(jpeg);
    std::ostringstream out;
    // One stream is null at a time while the other is usable, so each check is reached by itself.
    EXPECT_FALSE(AddXmpMetaToJpegStream(nullptr, *xmp, &out));
    EXPECT_FALSE(AddXmpMetaToJpegStream(&in, *xmp, nullptr));
    EXPECT_TRUE(out.str().empty());
  }
}

TEST(XmpWriterTest, OutputStreamFailureIsReported) {
  std::unique_ptr<XmpData> xmp = CreateXmpData(false);
  std::istringstream in(nelu_test::MakeJpeg());
  std::ostringstream out;
  // Set before the call, so the insertions into the stream fail although the input and the XMP are
  // good. The writer must look at the stream's state to report it.
  out.setstate(std::ios::badbit);
  EXPECT_FALSE(AddXmpMetaToJpegStream(&in, *xmp, &out));
}

// A VR photo's two packets: GPano-like text in the standard one and a
// right eye of `image_size` Base64 characters (spliced when 64 KiB or more)
// in the extended one.
std::unique_ptr<XmpData> PhotoXmp(std::size_t image_size) {
  std::unique_ptr<XmpData> xmp = CreateXmpData(true);
  SetDescriptionAttribute(xmp->StandardSection(), "Mime", "image/jpeg");
  std::string image;
  // The letters come from the Base64 alphabet and repeat after 8. A size of 300000 gives an
  // extended packet of five chunks, a size of 4 just one.
  for (std::size_t i = 0; i < image_size; ++i) image.push_back("QUJDRA+/"[i % 8]);
  SetDescriptionAttribute(xmp->ExtendedSection(), "Data", image);
  return xmp;
}

// The capture pipeline prepares the segments before the left eye exists and
// places them later: the same bytes as the one-call writer, wherever the
// segments go.
TEST(PreparedXmpSectionsTest, PreparedAndPlacedLaterGivesTheOneCallWritersBytes) {
  // With the default options these make three placements: before JFIF, behind Exif, and in the
  // place of an old XMP segment.
  nelu_test::JpegFixtureOptions exif_first;
  exif_first.exif = true;
  exif_first.jfif = false;
  nelu_test::JpegFixtureOptions with_xmp;
  with_xmp.xmp_packet = "<old/>";
  for (const std::size_t image_size : {std::size_t{4}, std::size_t{300000}}) {
    for (const nelu_test::JpegFixtureOptions& options :
         {nelu_test::JpegFixtureOptions(), exif_first, with_xmp}) {
      SCOPED_TRACE(image_size);
      const std::string jpeg = nelu_test::MakeJpeg(options);
      const Written w = WriteToStream(jpeg, *PhotoXmp(image_size));
      ASSERT_TRUE(w.result);
      PreparedXmpSections prepared;
      // The XmpData is a temporary that is gone after this statement, so the prepared segments
      // must hold their own bytes and not point into the documents. A new one is built for both
      // ways, since a write marks the standard document.
      ASSERT_TRUE(PrepareXmpSections(*PhotoXmp(image_size), &prepared));
      std::istringstream in(jpeg);
      std::ostringstream out;
      ASSERT_TRUE(AddPreparedXmpToJpegStream(&in, &prepared, &out));
      EXPECT_TRUE(out.str() == w.bytes);
    }
  }
  PreparedXmpSections prepared;
  ASSERT_TRUE(PrepareXmpSections(*PhotoXmp(4), &prepared));
  std::istringstream not_an_image("not a jpeg");
  std::ostringstream out;
  // Here the two writers differ: AddXmpMetaToJpegStream turns such input into SOI and the XMP
  // segments and succeeds, while this one refuses it and writes nothing.
  EXPECT_FALSE(AddPreparedXmpToJpegStream(&not_an_image, &prepared, &out));
  EXPECT_EQ(out.str(), "");
}

// The pipeline's other path: the extended packet is made and hashed as the
// right eye is encoded, then MarkExtendedXmpGuid, DumpXmpDocument,
// MakeStandardXmpSection and MakeExtendedXmpSectionsWithGuid build the
// segments. They are PrepareXmpSections' segments, and the GUID they carry
// is the MD5 of the extended packet that the chunks rebuild.
TEST(PreparedXmpSectionsTest, StepsWithTheCallersGuidGivePrepareXmpSectionsSegments) {
  for (const std::size_t image_size : {std::size_t{4}, std::size_t{300000}}) {
    SCOPED_TRACE(image_size);
    PreparedXmpSections expected;
    ASSERT_TRUE(PrepareXmpSections(*PhotoXmp(image_size), &expected));

    std::unique_ptr<XmpData> xmp = PhotoXmp(image_size);
    const std::string extended = DumpOf(xmp->ExtendedSection());
    const std::string guid = MD5Hash(extended);
    // The order matters: the extended text must be final before it is hashed, and the standard
    // document must be marked before it is dumped, or its packet would lack the GUID.
    ASSERT_TRUE(MarkExtendedXmpGuid(guid, xmp->StandardSection()));
    const std::string standard = DumpOf(xmp->StandardSection());
    Section standard_section;
    ASSERT_TRUE(MakeStandardXmpSection(standard, &standard_section));
    std::vector<Section> extended_sections;
    // The digest is passed in, not computed again, so it must be the very one put into the
    // standard document; otherwise the chunks could not be matched to it.
    ASSERT_TRUE(MakeExtendedXmpSectionsWithGuid(extended, guid, &extended_sections));

    EXPECT_TRUE(standard_section.payload == expected.standard.payload);
    ASSERT_EQ(extended_sections.size(), expected.extended.size());
    for (std::size_t k = 0; k < extended_sections.size(); ++k) {
      EXPECT_TRUE(extended_sections[k].payload == expected.extended[k].payload) << "chunk " << k;
    }
    // Standard first, then the chunks, as in a written photo. CheckChunks is therefore told to
    // start at index 1.
    std::vector<Section> all(1, standard_section);
    all.insert(all.end(), extended_sections.begin(), extended_sections.end());
    std::ostringstream written;
    WriteSections(all, &written);
    EXPECT_EQ(CheckChunks(SegmentsOf(written.str()), 1, extended), guid);
    EXPECT_EQ(xmp_test::AttributeValue(standard, "xmpNote:HasExtendedXMP"), guid);
  }
}

// Regression: a standard document read from a file keeps the nodes after
// its root element, such as the packet-end instruction. Written after the
// root, an instruction holding a '>' left the packet cut where readers end
// it (at its last '>'), and the new photo did not read. The packet ends
// with the root element; the document keeps its nodes.
TEST(XmpWriterTest, NodesAfterTheRootElementAreNotWrittenAndStayInTheDocument) {
  // Both nodes after the root contain a '>', so a reader that ends the packet at the last '>'
  // would take them along with the packet.
  const std::string text =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "rdf:about=\"\" Note=\"n\"/></rdf:RDF></x:xmpmeta>"
      "<!-- after --><?xpacket end='>'?>";
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "t.xml", nullptr, 0);
  ASSERT_NE(doc, nullptr);
  XmpData xmp;
  *xmp.MutableStandardSection() = doc;
  *xmp.MutableExtendedSection() = CreateXmpSkeletonForTest();
  // DumpXmpDocument itself writes the nodes after the root, as the next check shows, so leaving
  // them out is done in the write path.
  const std::string before = DumpOf(doc);
  ASSERT_NE(before.find("<?xpacket end='>'?>"), std::string::npos);

  const Written w = WriteToStream(nelu_test::MakeJpeg(), xmp);
  ASSERT_TRUE(w.result);
  ASSERT_TRUE(xmp_test::IsStandardXmp(w.segments[0]));
  const std::string packet = w.segments[0].payload.substr(29);
  EXPECT_EQ(packet.find("xpacket"), std::string::npos) << packet;
  EXPECT_EQ(packet.find("after"), std::string::npos) << packet;
  // "</x:xmpmeta>" is 12 characters and the line break makes 13, so the packet ends right behind
  // its root element.
  EXPECT_EQ(packet.substr(packet.size() - 13), "</x:xmpmeta>\n") << packet;
  // The XmpData still holds `doc`, so it can be dumped again. The two dumps are not compared
  // whole, because the write has added the GUID.
  const std::string after = DumpOf(doc);
  EXPECT_NE(after.find("</x:xmpmeta>\n<!-- after -->\n<?xpacket end='>'?>"), std::string::npos)
      << after;
}

// Regression: when the heap could not hold the left eye's scan data, the
// reader kept the segments before it and the writer wrote a JPEG without
// its image, with success. It fails and writes nothing.
TEST(XmpWriterTest, JpegTheHeapCannotHoldFailsTheWrite) {
  nelu_test::JpegFixtureOptions large;
  large.trailer = std::string(3 << 19, 'T');  // 1.5 MiB of scan data
  // The JPEG is built and copied into the stream before the limit is set, so the limit meets the
  // reader's allocations and not those of the test.
  std::istringstream in(nelu_test::MakeJpeg(large));
  std::unique_ptr<XmpData> xmp = CreateXmpData(true);
  std::ostringstream out;
  bool written = false;
  android_host::ScopedLogCapture capture;
  {
    // The limit of 1 MiB is below the 1.5 MiB trailer. It lasts for the inner block alone, which
    // is why `written` is declared outside and the checks come after it.
    refusing::Limit limit(&refusing::new_from, std::size_t{1} << 20);
    written = AddXmpMetaToJpegStream(&in, *xmp, &out);
  }
  EXPECT_FALSE(written);
  EXPECT_THAT(LogMessages(capture.Stop()), ElementsAre("Could not read the whole JPEG"));
  EXPECT_EQ(out.str(), "");
}

class WriteLeftEyeTest : public ::testing::Test {
 protected:
  // Must stay declared ahead of `path_`: members are initialized in the order of declaration, and
  // `path_` is made from this directory.
  nelu_test::TempDir dir_;
  const std::string path_ = dir_.File("left.jpg");
};

TEST_F(WriteLeftEyeTest, WritesTheSameBytesAsTheStreamForm) {
  const std::string jpeg = nelu_test::MakeJpeg();
  std::unique_ptr<XmpData> xmp = CreateXmpData(true);
  SetDescriptionAttribute(xmp->ExtendedSection(), "Data", std::string(100000, 'Q'));
  // The file is written first and the stream second, from the same XmpData. The extended document
  // does not change in between, so both carry the same GUID and can be compared byte for byte.
  ASSERT_TRUE(WriteLeftEyeAndXmpMeta(jpeg, path_, *xmp));
  const std::string from_file = nelu_test::ReadFile(path_);
  const Written w = WriteToStream(jpeg, *xmp);
  ASSERT_TRUE(w.result);
  EXPECT_EQ(from_file, w.bytes);
}

TEST_F(WriteLeftEyeTest, LeavesTheFileAloneWhenTheSegmentsFailAndReportsUnwritableFiles) {
  {
    // Gives the file known content first. An XmpData without documents then fails while the
    // segments are prepared, and the old content shows that the file was not opened for writing
    // before that.
    ASSERT_TRUE(nelu_test::WriteFile(path_, "previous"));
    XmpData empty;
    EXPECT_FALSE(WriteLeftEyeAndXmpMeta(nelu_test::MakeJpeg(), path_, empty));
    EXPECT_EQ(nelu_test::ReadFile(path_), "previous");
  }
  {
    std::unique_ptr<XmpData> xmp = CreateXmpData(false);
    android_host::ScopedLogCapture capture;
    // The XMP is usable this time, so the failure comes from opening a path whose directory does
    // not exist, and one message names that path.
    EXPECT_FALSE(WriteLeftEyeAndXmpMeta(nelu_test::MakeJpeg(), "/nonexistent-dir/out.jpg", *xmp));
    EXPECT_THAT(LogMessages(capture.Stop()),
                ElementsAre("Could not open /nonexistent-dir/out.jpg for writing"));
  }
}

}  // namespace
}  // namespace xmpmeta
