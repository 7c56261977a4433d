// The names, signatures and limits of XMP in JPEG, as other readers and
// writers of XMP (ExifTool among them) spell them.
#include "xmpmeta/xmp_const.h"

#include <gtest/gtest.h>

#include <cstring>

namespace xmpmeta {
namespace {

TEST(XmpConst, Values) {
  struct Case {
    const char* value;
    const char* expected;
  } cases[] = {
      {XmpConst::Namespace(), "adobe:ns:meta/"},
      {XmpConst::NamespacePrefix(), "x"},
      {XmpConst::NodeName(), "xmpmeta"},
      {XmpConst::AdobePropName(), "xmptk"},
      {XmpConst::AdobePropValue(), "Adobe XMP"},
      {XmpConst::NoteNamespace(), "http://ns.adobe.com/xmp/note/"},
      {XmpConst::Header(), "http://ns.adobe.com/xap/1.0/"},
      {XmpConst::ExtensionHeader(), "http://ns.adobe.com/xmp/extension/"},
      {XmpConst::HasExtensionPrefix(), "xmpNote"},
      {XmpConst::HasExtension(), "HasExtendedXMP"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.value, c.expected);
  EXPECT_EQ(std::strlen(XmpConst::NoteNamespace()), 29u);
  EXPECT_EQ(std::strlen(XmpConst::Header()), 28u);
  EXPECT_EQ(std::strlen(XmpConst::ExtensionHeader()), 34u);
  EXPECT_EQ(XmpConst::ExtensionHeaderOffset(), 8);
  EXPECT_EQ(XmpConst::MaxBufferSize(), 0xFFDE);
  EXPECT_EQ(XmpConst::ExtendedMaxBufferSize(), 0xFFB2);
}

}  // namespace
}  // namespace xmpmeta
