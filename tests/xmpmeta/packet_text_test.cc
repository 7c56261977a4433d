// The XMP writer's packet text: whatever the document holds, the pieces
// joined are byte for byte libxml2's own formatted UTF-8 dump without the
// declaration, large values spliced in or not, and the document is left as
// it was.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/jpeg_fixtures.h"
#include "xmpmeta/md5_internal.h"
#include "xmpmeta/packet_text_internal.h"
#include "xmpmeta/xml/utils.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_segments_util.h"
#include "xmpmeta/xmp_writer.h"

namespace xmpmeta {
namespace {

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// The reference: libxml2's dump as it is, from the byte before the first '<'
// after the declaration.
std::string PlainDump(xmlDocPtr doc) {
  xmlChar* dump = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc, &dump, &size, "UTF-8", 1);
  std::string text(reinterpret_cast<const char*>(dump), static_cast<size_t>(size));
  xmlFree(dump);
  return text.substr(text.find('<', 2) - 1);
}

// A value of `size` Base64 characters (what GImage writes).
std::string Base64Like(size_t size, int seed) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string value(size, 'A');
  for (size_t i = 0; i < size; ++i) value[i] = kAlphabet[(i * 7 + i / 64 + seed) % 64];
  return value;
}

class PacketTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xmp_ = CreateXmpData(true);
    description_ = xml::GetFirstDescriptionElement(xmp_->ExtendedSection());
    ASSERT_NE(description_, nullptr);
    ns_ = xmlNewNs(description_, X("http://ns.example.com/test/1.0/"), X("T"));
  }

  xmlDocPtr doc() const { return xmp_->ExtendedSection(); }

  // Dumps through PacketText and checks the text against the plain dump,
  // and that the document dumps the same afterwards.
  void ExpectPlainBytes(const char* what, size_t pieces) {
    const std::string before = PlainDump(doc());
    PacketText text;
    ASSERT_EQ(text.Dump(doc()), PacketText::DumpResult::kOk) << what;
    EXPECT_EQ(text.piece_count(), pieces) << what;
    EXPECT_EQ(text.size(), before.size()) << what;
    EXPECT_TRUE(text.ToString() == before) << what;
    EXPECT_TRUE(PlainDump(doc()) == before) << what << ": the document changed";
  }

  std::unique_ptr<XmpData> xmp_;
  xmlNodePtr description_ = nullptr;
  xmlNsPtr ns_ = nullptr;
};

TEST_F(PacketTextTest, LargeAndSmallValuesGiveLibxmlsBytes) {
  struct Case {
    const char* what;
    std::string value;
    size_t pieces;  // 3 when the value is spliced in
  };
  const size_t min = PacketText::kSpliceMinSize;
  const Case cases[] = {
      {"Base64 of several MB", Base64Like(3 << 20, 1), 3},
      {"just under the splice size", Base64Like(min - 1, 2), 1},
      {"exactly the splice size", Base64Like(min, 3), 3},
      {"large with an ampersand", Base64Like(min, 4) + "&" + Base64Like(100, 4), 1},
      {"large with a quote", "\"" + Base64Like(min, 5), 1},
      {"large with a line feed", Base64Like(min, 6) + "\n", 1},
      {"large with a tab and a carriage return", Base64Like(min, 7) + "\t\r", 1},
      {"large with UTF-8", Base64Like(min, 8) + "\xC3\xA9t\xC3\xA9", 1},
      {"large with < and >", "<" + Base64Like(min, 9) + ">", 1},
      {"small", "image/jpeg", 1},
  };
  for (const Case& c : cases) {
    xmlSetNsProp(description_, ns_, X("Data"), X(c.value.c_str()));
    ExpectPlainBytes(c.what, c.pieces);
  }
}

TEST_F(PacketTextTest, SeveralLargeValuesOnSeveralElements) {
  xmlSetNsProp(description_, ns_, X("Data"), X(Base64Like(200000, 1).c_str()));
  xmlSetNsProp(description_, ns_, X("Mime"), X("image/jpeg"));
  xmlSetNsProp(description_, ns_, X("Audio"), X(Base64Like(70000, 2).c_str()));
  xmlNodePtr child = xmlNewChild(description_, ns_, X("Item"), X("text & more"));
  xmlSetNsProp(child, ns_, X("Blob"), X(Base64Like(PacketText::kSpliceMinSize, 3).c_str()));
  ExpectPlainBytes("three large values, one in a child element", 7);
}

// A value elsewhere that reads like the stand-in of a large value makes the
// stand-in ambiguous: the document is dumped as it is.
TEST_F(PacketTextTest, AmbiguousStandInFallsBackToThePlainDump) {
  xmlAttrPtr attr = xmlSetNsProp(description_, ns_, X("Data"), X(Base64Like(100000, 1).c_str()));
  ASSERT_NE(attr, nullptr);
  char stand_in[64];
  std::snprintf(stand_in, sizeof(stand_in), "xmpmetaSplice%zux%p", size_t{0},
                static_cast<void*>(attr->children));
  // Before the real one in the dump (on the root element) and after it.
  xmlSetProp(xmlDocGetRootElement(doc()), X("note"), X(stand_in));
  xmlNewChild(description_, ns_, X("Note"), X(stand_in));
  ExpectPlainBytes("stand-in text in other places", 1);
}

// Documents read from files may nest very deeply; the search for values to
// splice walks them without recursion.
TEST_F(PacketTextTest, DeeplyNestedElements) {
  xmlNodePtr node = description_;
  for (int depth = 0; depth < 200000; ++depth) node = xmlNewChild(node, ns_, X("Seq"), nullptr);
  xmlSetNsProp(node, ns_, X("Data"), X(Base64Like(100000, 2).c_str()));
  ExpectPlainBytes("a large value 200000 elements deep", 3);
}

TEST_F(PacketTextTest, ParsedDocumentWithLargeValue) {
  const std::string packet =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\""
      "http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "xmlns:T=\"http://ns.example.com/test/1.0/\" T:Data=\"" +
      Base64Like(100000, 3) + "\"/></rdf:RDF></x:xmpmeta>";
  xmlDocPtr parsed = xmlReadMemory(packet.data(), static_cast<int>(packet.size()), nullptr, nullptr,
                                   XML_PARSE_HUGE);
  ASSERT_NE(parsed, nullptr);
  const std::string before = PlainDump(parsed);
  PacketText text;
  ASSERT_EQ(text.Dump(parsed), PacketText::DumpResult::kOk);
  EXPECT_EQ(text.piece_count(), 3u);
  EXPECT_TRUE(text.ToString() == before);
  EXPECT_TRUE(PlainDump(parsed) == before);
  xmlFreeDoc(parsed);
}

TEST_F(PacketTextTest, RangesAndDigestSpanThePieces) {
  xmlSetNsProp(description_, ns_, X("Data"), X(Base64Like(150000, 1).c_str()));
  PacketText text;
  ASSERT_EQ(text.Dump(doc()), PacketText::DumpResult::kOk);
  const std::string joined = text.ToString();
  const size_t starts[] = {0, 1, 100, 149990, joined.size() - 200, joined.size() - 1};
  for (size_t start : starts) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{65383}, joined.size() - start}) {
      if (start + count > joined.size()) continue;
      std::string out = "prefix";
      text.AppendTo(start, count, &out);
      EXPECT_TRUE(out == "prefix" + joined.substr(start, count)) << start << " + " << count;
    }
  }
  Md5 md5;
  text.AddTo(&md5);
  EXPECT_EQ(md5.Finish(), Md5Digest(joined));
}

// The whole writer: the extended segments of a photo carry libxml2's plain
// dump of the extended document, named by its MD5, in the standard packet
// too.
TEST_F(PacketTextTest, WrittenSegmentsCarryThePlainDump) {
  xmlSetNsProp(description_, ns_, X("Data"), X(Base64Like(300000, 5).c_str()));
  const std::string plain = PlainDump(doc());
  std::istringstream in(nelu_test::MakeJpeg());
  std::ostringstream out;
  ASSERT_TRUE(AddXmpMetaToJpegStream(&in, *xmp_, &out));
  bool well_formed = false;
  const std::vector<xmp_test::RawSegment> segments = xmp_test::SplitJpeg(out.str(), &well_formed);
  ASSERT_TRUE(well_formed);
  std::string joined;
  std::string standard;
  for (const xmp_test::RawSegment& segment : segments) {
    if (xmp_test::IsStandardXmp(segment)) standard = segment.payload;
    if (!xmp_test::IsExtendedXmp(segment)) continue;
    const xmp_test::Chunk chunk = xmp_test::ParseChunk(segment);
    EXPECT_EQ(chunk.guid, MD5Hash(plain));
    EXPECT_EQ(chunk.total, plain.size());
    EXPECT_EQ(chunk.offset, joined.size());
    joined += chunk.data;
  }
  EXPECT_TRUE(joined == plain) << joined.size() << " bytes against " << plain.size();
  EXPECT_EQ(xmp_test::CountOf(standard, "xmpNote:HasExtendedXMP=\"" + MD5Hash(plain) + "\""), 1);
}

TEST(PacketTextEmptyTest, NullOrEmptyDocumentHasNoText) {
  PacketText text;
  EXPECT_EQ(text.Dump(nullptr), PacketText::DumpResult::kNothingToDump);
  EXPECT_TRUE(text.empty());
  xmlDocPtr empty = xmlNewDoc(X("1.0"));
  EXPECT_EQ(text.Dump(empty), PacketText::DumpResult::kNothingToDump);
  EXPECT_EQ(text.size(), 0u);
  xmlFreeDoc(empty);
}

}  // namespace
}  // namespace xmpmeta
