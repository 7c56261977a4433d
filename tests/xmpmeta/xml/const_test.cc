// RDF/XML names.
#include "xmpmeta/xml/const.h"

#include <gtest/gtest.h>

#include <cstring>

namespace xmpmeta {
namespace xml {
namespace {

// Compares each constant by content rather than by pointer, so the accessors may return any
// storage that holds the right C string.
TEST(XmlConst, Values) {
  struct Case {
    const char* value;
    const char* expected;
  } cases[] = {
      {XmlConst::EncodingStr(), "UTF-8"},
      {XmlConst::RdfAbout(), "about"},
      {XmlConst::RdfDescription(), "Description"},
      {XmlConst::RdfNodeName(), "RDF"},
      {XmlConst::RdfNodeNs(), "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
      {XmlConst::RdfPrefix(), "rdf"},
      {XmlConst::RdfSeq(), "Seq"},
      {XmlConst::RdfLi(), "li"},
      {XmlConst::NsAttrName(), "xmlns"},
      {XmlConst::Separator(), ":"},
      {XmlConst::Version(), "1.0"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.value, c.expected);
  // Counts the characters before the terminator, with the closing '#' as the 43rd; names are
  // appended straight after it.
  EXPECT_EQ(std::strlen(XmlConst::RdfNodeNs()), 43u);
}

}  // namespace
}  // namespace xml
}  // namespace xmpmeta
