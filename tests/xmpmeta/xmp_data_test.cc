// XmpData ownership and the skeleton documents of CreateXmpData.
#include "xmpmeta/xmp_data.h"

#include <gtest/gtest.h>

#include <string>

#include "xml/xml_test_util.h"
#include "xmpmeta/xml/deserializer_impl.h"
#include "xmpmeta/xml/utils.h"

namespace xmpmeta {
namespace {

// Compared byte for byte, so the two-space indentation, the attribute order and the final newline
// all count.
constexpr char kSkeleton[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP\">\n"
    "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "    <rdf:Description rdf:about=\"\"/>\n"
    "  </rdf:RDF>\n"
    "</x:xmpmeta>\n";

TEST(XmpData, StartsEmptyAndResetIsRepeatable) {
  XmpData data;
  EXPECT_EQ(data.StandardSection(), nullptr);
  EXPECT_EQ(data.ExtendedSection(), nullptr);
  data.Reset();
  // The second call finds both sections already null and must leave them so.
  data.Reset();
  EXPECT_EQ(data.StandardSection(), nullptr);
}

// Documents stored through the mutable accessors are freed by Reset() and
// by the destructor (the leak checker of sanitizer builds sees the rest).
TEST(XmpData, OwnsDocumentsStoredThroughMutableAccessors) {
  XmpData data;
  *data.MutableStandardSection() = xmlNewDoc(xml_test::X("1.0"));
  *data.MutableExtendedSection() = xmlNewDoc(xml_test::X("1.0"));
  // Repeated calls return the address of the same slot, so a document stored through one call is
  // what the const accessor shows afterwards.
  EXPECT_EQ(data.MutableStandardSection(), data.MutableStandardSection());
  EXPECT_EQ(*data.MutableStandardSection(), data.StandardSection());
  EXPECT_EQ(*data.MutableExtendedSection(), data.ExtendedSection());
  data.Reset();
  EXPECT_EQ(data.StandardSection(), nullptr);
  // The document stored next stays in place until the test ends, which leaves its release to the
  // destructor.
  EXPECT_EQ(data.ExtendedSection(), nullptr);
  *data.MutableExtendedSection() = xmlNewDoc(xml_test::X("1.0"));
}

TEST(CreateXmpData, SkeletonDocuments) {
  std::unique_ptr<XmpData> standard_only = CreateXmpData(false);
  ASSERT_NE(standard_only, nullptr);
  ASSERT_NE(standard_only->StandardSection(), nullptr);
  // With false the extended section stays null, so callers must check it before use.
  EXPECT_EQ(standard_only->ExtendedSection(), nullptr);
  EXPECT_EQ(xml::XmlDocToString(standard_only->StandardSection()), kSkeleton);

  std::unique_ptr<XmpData> both = CreateXmpData(true);
  ASSERT_NE(both->StandardSection(), nullptr);
  ASSERT_NE(both->ExtendedSection(), nullptr);
  // The sections have to be separate trees: XmpData frees both, and one shared document would be
  // freed twice.
  EXPECT_NE(both->StandardSection(), both->ExtendedSection());
  EXPECT_EQ(xml::XmlDocToString(both->StandardSection()), kSkeleton);
  EXPECT_EQ(xml::XmlDocToString(both->ExtendedSection()), kSkeleton);

  // The Description element binds to the RDF namespace once read back.
  xml_test::DocPtr reread = xml_test::Parse(kSkeleton);
  // Parsing the text anew resolves the prefixes from the xmlns declarations, so the namespace
  // check rests on the written form and not on how the tree was built.
  ASSERT_NE(reread, nullptr);
  xmlNodePtr description = xml::GetFirstDescriptionElement(reread.get());
  ASSERT_NE(description, nullptr);
  ASSERT_NE(description->ns, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(description->ns->href),
               "http://www.w3.org/1999/02/22-rdf-syntax-ns#");
  xml::DeserializerImpl reader(description);
  // The starting value tells an rdf:about that was read as empty from one that was never written
  // to the output.
  std::string about = "unset";
  EXPECT_TRUE(reader.ParseString("rdf", "about", &about));
  EXPECT_EQ(about, "");
}

}  // namespace
}  // namespace xmpmeta
