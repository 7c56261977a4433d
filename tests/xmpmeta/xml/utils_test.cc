// Document helpers: first Description / Seq, list items by index, item text
// and whole-document text.
#include "xmpmeta/xml/utils.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "xml_test_util.h"
#include "xmpmeta/xml/search.h"

namespace xmpmeta {
namespace xml {
namespace {

// Three rdf:li elements stand among whitespace, a comment, a foreign element and a processing
// instruction named li, so counting children by position or by name alone gives a wrong item. The
// second item has a nested element and the third is empty.
constexpr char kPacket[] = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/">
  <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
    <rdf:Description rdf:about="" xmlns:T="urn:t">
      <T:L>
        <rdf:Seq>
          <rdf:li>zero</rdf:li>
          <!-- skipped -->
          <T:other>not an item</T:other>
          <?li not an item either?>
          <rdf:li>one <T:b>bold</T:b></rdf:li>
          <rdf:li/>
        </rdf:Seq>
      </T:L>
    </rdf:Description>
  </rdf:RDF>
</x:xmpmeta>)";

class UtilsTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test body, so the tests use doc_ without a
  // null check of their own.
  void SetUp() override {
    doc_ = xml_test::Parse(kPacket);
    ASSERT_NE(doc_, nullptr);
  }
  // Owns the tree; the node pointers in the tests borrow from it and must not be freed by them.
  xml_test::DocPtr doc_;
};

TEST_F(UtilsTest, ItemsByIndexSkipEverythingButLiElements) {
  xmlNodePtr description = GetFirstDescriptionElement(doc_.get());
  ASSERT_NE(description, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(description->name), "Description");
  xmlNodePtr seq = GetFirstSeqElement(doc_.get());
  ASSERT_NE(seq, nullptr);
  // The search may start at the document, at an ancestor or at the Seq itself; all three give the
  // same node.
  EXPECT_EQ(GetFirstSeqElement(description), seq);
  EXPECT_EQ(GetFirstSeqElement(seq), seq);

  // Running past the last item is a normal end and logs nothing, unlike the negative index in the
  // Messages test.
  android_host::ScopedLogCapture capture;
  // The second text joins the li's own "one " with "bold" from the nested T:b.
  const std::vector<std::string> expected = {"zero", "one bold", ""};
  for (int i = 0; i < 3; ++i) {
    xmlNodePtr li = GetElementAt(seq, i);
    ASSERT_NE(li, nullptr) << i;
    EXPECT_EQ(GetLiNodeContent(li), expected[i]);
  }
  EXPECT_EQ(GetElementAt(seq, 3), nullptr);
  EXPECT_EQ(GetElementAt(seq, 1 << 30), nullptr);
  EXPECT_TRUE(capture.Stop().empty());
}

TEST_F(UtilsTest, Messages) {
  xmlNodePtr seq = GetFirstSeqElement(doc_.get());
  xmlNodePtr description = GetFirstDescriptionElement(doc_.get());
  ASSERT_NE(seq, nullptr);
  struct Case {
    std::function<bool()> call;  // true = failed as expected
    const char* message;
  } cases[] = {
      {[] { return GetElementAt(nullptr, 0) == nullptr; }, "Node was null or index was negative"},
      {[&] { return GetElementAt(seq, -1) == nullptr; }, "Node was null or index was negative"},
      {[&] { return GetElementAt(description, 0) == nullptr; },
       "Node is not an rdf:Seq node, was Description"},
      {[] { return GetLiNodeContent(nullptr).empty(); }, "Node is null or is not an rdf:li node"},
      {[&] { return GetLiNodeContent(seq).empty(); }, "Node is null or is not an rdf:li node"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A new capture per case, so the single line counted below belongs to this call.
    android_host::ScopedLogCapture capture;
    EXPECT_TRUE(c.call());
    const auto lines = xml_test::XmpLines(capture.Stop());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(lines[0].file, "utils.cc");
    EXPECT_EQ(lines[0].message, c.message);
  }
}

TEST_F(UtilsTest, DocumentText) {
  const std::string text = XmlDocToString(doc_.get());
  // rfind with position 0 can match just at the start, which makes this a prefix check.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << text;
  xml_test::DocPtr reread = xml_test::Parse(text);
  ASSERT_NE(reread, nullptr);
  // Writing, parsing and writing again must give the same bytes.
  EXPECT_EQ(XmlDocToString(reread.get()), text);
  EXPECT_EQ(XmlDocToString(nullptr), "");
}

}  // namespace
}  // namespace xml
}  // namespace xmpmeta
