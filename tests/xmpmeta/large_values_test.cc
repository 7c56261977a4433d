// Large plain values lifted out of a packet before its parse: for a table of
// packets (our writer's, ExifTool's element form, values next to comments,
// processing instructions and CDATA, entity references, white space,
// namespace declarations with long values, malformed and hostile ones) the
// document is the plain parse's (dump and line numbers) or both are
// refused for the same reason, and the values are lifted exactly where
// that is safe. A lifted value never needs a second block of its size.
#include <gtest/gtest.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "nelu/recorder_types.h"
#include "nelu/vr_photo_composition.h"
#include "support/image_util.h"
#include "support/jpeg_fixtures.h"
#include "support/run_command.h"
#include "xmpmeta/large_values_internal.h"
#include "xmpmeta/refusing_allocators.h"
#include "xmpmeta/safe_xml_read_internal.h"
#include "xmpmeta/xmp_photo_builder.h"
#include "xmpmeta/xmp_segments_util.h"

namespace xmpmeta {
namespace {

using xmp_build::Description;
using xmp_build::Packet;
using xmp_build::Xmlns;

// `size` bytes of the Base64 alphabet (with '=' padding at the end), and the
// same in lines of 60 as ExifTool writes it.
std::string Base64Text(size_t size, unsigned seed) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(seed);
  std::string text(size, '=');
  for (size_t i = 0; i + 2 < size; ++i) text[i] = kAlphabet[random() % 64];
  return text;
}

std::string InLines(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size(); at += 60) {
    if (at > 0) out += '\n';
    out += text.substr(at, 60);
  }
  return out;
}

const std::string kValue = Base64Text(6000, 1);
const std::string kOther = Base64Text(5000, 2);

std::string Dump(xmlDocPtr doc) {
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc, &text, &size);
  std::string dump(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
  xmlFree(text);
  return dump;
}

// Line numbers of the nodes in document order. (An attribute value's text
// node has its element's line, or none when libxml2 copied the value out of
// its input buffer: that depends on the buffer, not on the text.)
std::vector<int> Lines(xmlNodePtr first) {
  std::vector<int> lines;
  for (xmlNodePtr node = first; node != nullptr; node = node->next) {
    lines.push_back(node->line);
    if (node->type != XML_ELEMENT_NODE) continue;
    std::vector<int> inner = Lines(node->children);
    lines.insert(lines.end(), inner.begin(), inner.end());
  }
  return lines;
}

struct Parsed {
  xmlDocPtr doc = nullptr;
  std::string refusal;
  LargeValueParse how = LargeValueParse::kWholePacket;
  ~Parsed() {
    if (doc != nullptr) xmlFreeDoc(doc);
  }
};

XmlBytes Bytes(const std::string& text) {
  XmlBytes packet(text.size());
  if (!packet.empty()) std::memcpy(packet.data(), text.data(), text.size());
  return packet;
}

void ParseLifted(XmlBytes packet, Parsed* out) {
  ASSERT_FALSE(packet.empty());
  out->doc = SafeReadLargeValues(&packet, true, &out->refusal, &out->how);
  EXPECT_TRUE(packet.empty());
}

// The lifted parse of `text` against its plain parse.
void ExpectSameAsPlain(const std::string& text, LargeValueParse how) {
  Parsed plain;
  plain.doc = SafeReadXmlMemory(text.data(), text.size(), true, &plain.refusal);
  Parsed lifted;
  ParseLifted(Bytes(text), &lifted);
  EXPECT_EQ(lifted.how, how);
  ASSERT_EQ(lifted.doc == nullptr, plain.doc == nullptr);
  EXPECT_EQ(lifted.refusal, plain.refusal);
  if (plain.doc == nullptr) return;
  EXPECT_TRUE(Dump(lifted.doc) == Dump(plain.doc));
  EXPECT_EQ(Lines(lifted.doc->children), Lines(plain.doc->children));
}

std::string Data(const std::string& value, const std::string& name = "GImage:Data") {
  return " " + name + "=\"" + value + "\"";
}

// ExifTool's layout: one Description per namespace, single quotes, element
// texts, Base64 in lines of 60.
std::string ExifToolPacket(const std::string& value) {
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Image::ExifTool 12.57'>\n"
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n\n"
         " <rdf:Description rdf:about=''\n"
         "  xmlns:GImage='http://ns.google.com/photos/1.0/image/'>\n"
         "  <GImage:Data>" +
         InLines(value) +
         "\n</GImage:Data>\n"
         " </rdf:Description>\n"
         " <rdf:Description rdf:about=''\n"
         "  xmlns:GPano='http://ns.google.com/photos/1.0/panorama/'>\n"
         "  <GPano:CroppedAreaImageWidthPixels>3016</GPano:CroppedAreaImageWidthPixels>\n"
         " </rdf:Description>\n"
         "</rdf:RDF>\n"
         "</x:xmpmeta>\n";
}

struct Case {
  const char* name;
  std::string packet;
  LargeValueParse how;
};

TEST(LargeValuesTest, DocumentIsThePlainParses) {
  const std::string image = Xmlns("GImage");
  const std::string audio = Xmlns("GAudio");
  const std::string at_limit = Base64Text(kLargeValueMinSize, 3);
  const std::string deep = xmp_build::Repeat("<a>", kMaxXmlDepth + 1);
  const Case cases[] = {
      {"one attribute", Packet(Description(image + Data(kValue))), LargeValueParse::kLifted},
      {"ExifTool element texts", ExifToolPacket(kValue), LargeValueParse::kLifted},
      {"attributes and a text in several Descriptions",
       Packet(Description(image + " GImage:Mime=\"image/jpeg\"" + Data(kValue)) + "\n" +
              Description(audio + Data(kOther, "GAudio:Data")) +
              Description(audio, "<GAudio:Data>" + kValue + "</GAudio:Data>")),
       LargeValueParse::kLifted},
      {"value lines after the lifted text move down",
       Packet(Description(image, "\n<GImage:Data>" + InLines(kValue) +
                                     "</GImage:Data>\n<!--c-->\n" +
                                     "<GImage:Mime>image/jpeg</GImage:Mime>")),
       LargeValueParse::kLifted},
      {"next to a comment, a processing instruction and CDATA",
       "<?xpacket begin='' id='x'?>\n<!-- GImage:Data=\"" + kValue + "\" -->" +
           Packet(Description(image + " GImage:Mime='a>b'" + Data(kValue),
                              "<?pi GImage:Data=\"" + kValue + "\"?><GImage:Note><![CDATA[" +
                                  kValue + "]]></GImage:Note><!--" + kValue + "-->")) +
           "<?xpacket end='w'?>",
       LargeValueParse::kLifted},
      {"a value with an entity reference",
       Packet(Description(image + Data(kValue + "&amp;" + kValue))),
       LargeValueParse::kNothingLifted},
      {"a text with a character reference",
       Packet(Description(image, "<GImage:Data>&#65;" + kValue + "</GImage:Data>")),
       LargeValueParse::kNothingLifted},
      {"white space in values",
       Packet(Description(image + Data(kValue + "\n" + kValue) + Data(" " + kValue, "GImage:A") +
                              Data(kValue + "\t", "GImage:B"),
                          "<GImage:Data>" + kValue + "\r\n" + kValue + "</GImage:Data>")),
       LargeValueParse::kNothingLifted},
      {"a text that is not the element's whole content",
       Packet(Description(image, "<GImage:Data>" + kValue + "<x/></GImage:Data>")),
       LargeValueParse::kNothingLifted},
      {"a text after a child element",
       Packet(Description(image, "<GImage:Data><x/>" + kValue + "</GImage:Data>")),
       LargeValueParse::kNothingLifted},
      {"long namespace declarations and xml: values stay",
       Packet(Description("xmlns:GImage=\"" + kValue + "\" xmlns=\"" + kOther + "\" xml:lang=\"" +
                          kValue + "\"" + Data(kOther))),
       LargeValueParse::kLifted},
      {"one byte short of the size", Packet(Description(image + Data(at_limit.substr(1)))),
       LargeValueParse::kNothingLifted},
      {"at the size", Packet(Description(image + Data(at_limit))), LargeValueParse::kLifted},
      {"a UTF-8 declaration",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + Packet(Description(image + Data(kValue))),
       LargeValueParse::kLifted},
      {"another encoding declared",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
           Packet(Description(image + Data(kValue))),
       LargeValueParse::kWholePacket},
      {"UTF-16", xmp_build::ToUtf16Le(Packet(Description(image + Data(kValue)))),
       LargeValueParse::kWholePacket},
      // Malformed: each is refused as the plain parse refuses it.
      {"unterminated value", Packet(Description(image + " GImage:Data=\"" + kValue)),
       LargeValueParse::kWholePacket},
      {"mismatched end tag", Packet(Description(image, "<GImage:Data>" + kValue + "</GImage:Dat>")),
       LargeValueParse::kWholePacket},
      {"text after the root element", Packet(Description(image)) + kValue + "</x>",
       LargeValueParse::kNothingLifted},
      {"duplicate attribute", Packet(Description(image + Data(kValue) + Data(kOther))),
       LargeValueParse::kWholePacket},
      {"no space between attributes",
       Packet(Description(image + " GImage:Mime=\"x\"GImage:Data=\"" + kValue + "\"")),
       LargeValueParse::kWholePacket},
      {"undeclared prefix", Packet(Description(Data(kValue, "foo:Data"))),
       LargeValueParse::kWholePacket},
      {"unterminated comment", Packet(Description(image + Data(kValue))) + "<!-- x",
       LargeValueParse::kWholePacket},
      {"document type declaration",
       "<!DOCTYPE x [<!ENTITY e \"" + kOther + "\">]>" + Packet(Description(image + Data(kValue))),
       LargeValueParse::kWholePacket},
      {"nested too deeply", Packet(Description(image + Data(kValue), deep)),
       LargeValueParse::kWholePacket},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameAsPlain(c.packet, c.how);
  }
}

// Each byte value at the start, inside and at the end of a value (the scan
// takes 16 bytes at a time where it can, then one at a time): only the
// Base64 alphabet, and line feeds in element text, let the value be lifted.
TEST(LargeValuesTest, OnlyBase64BytesAreLifted) {
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=_-";
  // Not a whole number of 16-byte blocks: the last bytes go one at a time.
  const std::string base = Base64Text(6007, 6);
  for (int c = 0; c < 256; ++c) {
    for (size_t at : {size_t{0}, size_t{17}, base.size() - 8, base.size() - 1}) {
      std::string value = base;
      value[at] = static_cast<char>(c);
      const bool base64 = c != 0 && alphabet.find(static_cast<char>(c)) != std::string::npos;
      for (bool text : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << "byte " << c << " at " << at << (text ? " in text" : ""));
        const std::string packet =
            text ? Packet(Description(Xmlns("GImage"), "<GImage:Data>" + value + "</GImage:Data>"))
                 : Packet(Description(Xmlns("GImage") + Data(value)));
        Parsed lifted;
        ParseLifted(Bytes(packet), &lifted);
        EXPECT_EQ(lifted.how == LargeValueParse::kLifted, base64 || (text && c == '\n'));
      }
    }
  }
}

// The extended packet of a JPEG file, its chunks joined in file order.
std::string ExtendedPacketOf(const std::string& jpeg) {
  bool ok = false;
  std::string packet;
  for (const xmp_test::RawSegment& segment : xmp_test::SplitJpeg(jpeg, &ok)) {
    if (xmp_test::IsExtendedXmp(segment)) packet += xmp_test::ParseChunk(segment).data;
  }
  return packet;
}

// The extended packet our writer puts in a VR photo, taken from the file.
std::string WrittenExtendedPacket() {
  nelu_test::JpegFixtureOptions options;
  options.width = 96;
  options.height = 64;
  const std::string right = nelu_test::MakeJpeg(options);
  nelu::recorder::MetaData meta{};
  meta.frame_width = 192;
  meta.frame_height = 64;
  std::ostringstream out;
  if (XMPMetaWriter(nelu_test::MakeJpeg(), right, meta, &out) != 0) return "";
  return ExtendedPacketOf(out.str());
}

TEST(LargeValuesTest, OurWritersExtendedPacket) {
  const std::string packet = WrittenExtendedPacket();
  ASSERT_GT(packet.size(), kLargeValueMinSize);
  ExpectSameAsPlain(packet, LargeValueParse::kLifted);
}

// The extended packet ExifTool writes for a large image: its element text,
// in lines, is lifted too.
TEST(LargeValuesTest, ExifToolsExtendedPacket) {
  if (!nelu_test::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  nelu_test::TempDir files;
  const std::string image = files.Write("image.bin", xmp_build::RandomBytes(100000, 5));
  const std::string base = files.Write("base.jpg", nelu_test::MakeJpeg());
  const std::string out = files.File("exiftool.jpg");
  const nelu_test::CommandResult run =
      nelu_test::RunCommand({"exiftool", "-q", "-o", out, "-XMP-GImage:ImageData<=" + image,
                             "-XMP-GImage:ImageMimeType=image/jpeg", base});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string packet = ExtendedPacketOf(nelu_test::ReadFile(out));
  ASSERT_GT(packet.size(), 100000u);
  ExpectSameAsPlain(packet, LargeValueParse::kLifted);
}

// The largest value takes over the packet's buffer; the other values are
// copied. With every libxml2 block the size of the largest value refused,
// the lifted parse still reads it (the plain parse could not).
TEST(LargeValuesTest, LargestValueNeedsNoSecondBlock) {
  refusing::InstallRefusingXmlAllocator();
  const std::string large = Base64Text(1 << 20, 4);
  const std::string text = Packet(Description(Xmlns("GImage") + Data(kOther, "GImage:Mime"),
                                              "<GImage:Data>" + large + "</GImage:Data>"));
  Parsed lifted;
  XmlBytes packet = Bytes(text);
  {
    refusing::Limit limit(&refusing::xml_from, large.size());
    ParseLifted(std::move(packet), &lifted);
  }
  ASSERT_NE(lifted.doc, nullptr);
  EXPECT_EQ(lifted.how, LargeValueParse::kLifted);
  ExpectSameAsPlain(text, LargeValueParse::kLifted);
  // The plain parse holds the value in one block, which the limit refuses.
  // (Not run here: libxml2 2.9.14 leaks its input buffer when it fails so.)
  {
    refusing::Limit limit(&refusing::xml_from, large.size());
    void* block = xmlMalloc(large.size() + 1);
    EXPECT_EQ(block, nullptr);
    xmlFree(block);
  }
}

// Out of memory while the values go back, the packet is still whole and is
// parsed as it is; a refusal of the plain parse's blocks then fails cleanly.
TEST(LargeValuesTest, OutOfMemoryFallsBackToThePlainParse) {
  refusing::InstallRefusingXmlAllocator();
  const std::string text =
      Packet(Description(Xmlns("GImage") + Data(kValue) + Data(kOther, "GImage:Mime")));
  for (size_t from : {kOther.size(), kOther.size() + 1, size_t{64}}) {
    SCOPED_TRACE(from);
    Parsed lifted;
    XmlBytes packet = Bytes(text);
    {
      refusing::Limit limit(&refusing::xml_from, from);
      ParseLifted(std::move(packet), &lifted);
    }
    EXPECT_NE(lifted.how, LargeValueParse::kLifted);
    EXPECT_EQ(lifted.doc, nullptr);
  }
}

}  // namespace
}  // namespace xmpmeta
