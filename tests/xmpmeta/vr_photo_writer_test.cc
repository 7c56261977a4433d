// VR photo writer: which namespaces each section declares, which properties
// land where, and what failures leave behind.
#include "xmpmeta/vr_photo_writer.h"

#include <android/log.h>
#include <android/log_capture_internal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <sstream>
#include <string>

#include "support/jpeg_fixtures.h"
#include "support/pano_util.h"
#include "xmpmeta/xml/utils.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"
#include "xmpmeta/xmp_segments_util.h"
#include "xmpmeta/xmp_writer.h"

namespace xmpmeta {
namespace {

using ::testing::ElementsAre;

// Written out here instead of taken from the writer, so that a change to a URI there shows up as a
// failure. Readers compare namespace URIs character by character, including the final slash.
constexpr char kGPanoUri[] = "http://ns.google.com/photos/1.0/panorama/";
constexpr char kGImageUri[] = "http://ns.google.com/photos/1.0/image/";
constexpr char kGAudioUri[] = "http://ns.google.com/photos/1.0/audio/";

// The first rdf:Description of a section, read back from its text: its
// namespace declarations (prefix -> URI) and its attributes (as
// "<namespace URI> <local name>" -> value, in document order).
struct ReadBack {
  std::map<std::string, std::string> declarations;
  // A vector keeps document order, which the tests compare, and would show an attribute that
  // appears twice.
  std::vector<std::pair<std::string, std::string>> attributes;
};

// Goes through text instead of looking at the tree the writer built, because a tree can hold
// things that are not valid once written out, such as a prefix declared twice. The caller keeps
// doc; the parsed copy is freed here and the result holds strings of its own.
ReadBack ReadSection(xmlDocPtr doc) {
  ReadBack result;
  const std::string text = xml::XmlDocToString(doc);
  xmlDocPtr parsed =
      xmlReadMemory(text.data(), static_cast<int>(text.size()), "s.xml", nullptr, XML_PARSE_NONET);
  EXPECT_NE(parsed, nullptr) << text;
  // An empty result lets the calling test go on and fail in its own comparisons as well, in
  // addition to the failure recorded above.
  if (parsed == nullptr) return result;
  xmlNodePtr description = xml::GetFirstDescriptionElement(parsed);
  EXPECT_NE(description, nullptr);
  if (description != nullptr) {
    // nsDef lists the declarations on this element only. The rdf prefix is bound further up, which
    // is why it is missing from the expected maps.
    for (xmlNsPtr ns = description->nsDef; ns != nullptr; ns = ns->next) {
      result.declarations[reinterpret_cast<const char*>(ns->prefix)] =
          reinterpret_cast<const char*>(ns->href);
    }
    for (xmlAttrPtr attr = description->properties; attr != nullptr; attr = attr->next) {
      // Returns a newly allocated string that must be released with xmlFree. It can be null for an
      // attribute without content, as with rdf:about="", so null is turned into "" below.
      xmlChar* value = xmlNodeListGetString(parsed, attr->children, 1);
      const std::string uri = attr->ns ? reinterpret_cast<const char*>(attr->ns->href) : "";
      result.attributes.emplace_back(uri + " " + reinterpret_cast<const char*>(attr->name),
                                     value ? reinterpret_cast<const char*>(value) : "");
      xmlFree(value);
    }
  }
  xmlFreeDoc(parsed);
  return result;
}

// Builds the same "<URI> <local name>" key that ReadSection stores; the two must keep the same
// format.
std::string G(const char* uri, const char* name) { return std::string(uri) + " " + name; }

// Sets the seven properties that the writer stores, and these are the numbers the first test
// expects to find as text.
std::unique_ptr<GPano> SamplePano() {
  return GPano::CreateFromData(nelu_test::Pano(6032, 3016, 3016, 3016, 754, 0, 135));
}

std::vector<std::string> Messages(const std::vector<android_host::LogRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(xmp_test::XmpMessage(r));
  return out;
}

// Each section made by CreateXmpData starts with this empty attribute, so it is included in every
// attribute count below: a section with nothing written has size 1.
const std::pair<std::string, std::string> kAbout = {
    "http://www.w3.org/1999/02/22-rdf-syntax-ns# about", ""};

// Fixes the split of the data: descriptive properties go into the standard section, the Base64
// image into the extended one. The order is part of the expectation, the seven GPano values first
// and the GImage Mime after them.
TEST(VrPhotoWriterTest, WritesGPanoAndGImageIntoTheirSections) {
  std::unique_ptr<XmpData> xmp = CreateXmpData(true);
  std::unique_ptr<GImage> gimage = GImage::CreateFromData("ABC", "image/jpeg");
  ASSERT_TRUE(WriteVrPhotoMetaToXmp(*gimage, *SamplePano(), nullptr, xmp.get()));

  const ReadBack standard = ReadSection(xmp->StandardSection());
  EXPECT_EQ(standard.declarations,
            (std::map<std::string, std::string>{{"GImage", kGImageUri}, {"GPano", kGPanoUri}}));
  EXPECT_THAT(standard.attributes,
              ElementsAre(kAbout, std::make_pair(G(kGPanoUri, "CroppedAreaLeftPixels"), "754"),
                          std::make_pair(G(kGPanoUri, "CroppedAreaTopPixels"), "0"),
                          std::make_pair(G(kGPanoUri, "CroppedAreaImageWidthPixels"), "3016"),
                          std::make_pair(G(kGPanoUri, "CroppedAreaImageHeightPixels"), "3016"),
                          std::make_pair(G(kGPanoUri, "FullPanoWidthPixels"), "6032"),
                          std::make_pair(G(kGPanoUri, "FullPanoHeightPixels"), "3016"),
                          std::make_pair(G(kGPanoUri, "InitialViewHeadingDegrees"), "135"),
                          std::make_pair(G(kGImageUri, "Mime"), "image/jpeg")));

  const ReadBack extended = ReadSection(xmp->ExtendedSection());
  EXPECT_EQ(extended.declarations, (std::map<std::string, std::string>{{"GImage", kGImageUri}}))
      << "the extended section never declares GPano";
  // The three bytes of "ABC" become exactly four Base64 characters, so no padding question arises
  // here. The audio test covers that.
  EXPECT_THAT(extended.attributes,
              ElementsAre(kAbout, std::make_pair(G(kGImageUri, "Data"), "QUJD")));
}

TEST(VrPhotoWriterTest, AudioIsDeclaredAndWrittenInBothSections) {
  std::unique_ptr<XmpData> xmp = CreateXmpData(true);
  std::unique_ptr<GImage> gimage = GImage::CreateFromData("ABC", "image/jpeg");
  std::unique_ptr<GAudio> gaudio = GAudio::CreateFromData("AB", "audio/mp4");
  ASSERT_TRUE(WriteVrPhotoMetaToXmp(*gimage, *SamplePano(), gaudio.get(), xmp.get()));

  const ReadBack standard = ReadSection(xmp->StandardSection());
  EXPECT_EQ(standard.declarations,
            (std::map<std::string, std::string>{
                {"GImage", kGImageUri}, {"GPano", kGPanoUri}, {"GAudio", kGAudioUri}}));
  // One rdf:about, seven GPano properties and two Mime values make ten. Index 0 is rdf:about and 1
  // to 7 are GPano, which puts the GImage Mime at 8 and the GAudio Mime at 9.
  ASSERT_EQ(standard.attributes.size(), 10u);
  EXPECT_EQ(standard.attributes[8],
            std::make_pair(G(kGImageUri, "Mime"), std::string("image/jpeg")));
  EXPECT_EQ(standard.attributes[9],
            std::make_pair(G(kGAudioUri, "Mime"), std::string("audio/mp4")));

  const ReadBack extended = ReadSection(xmp->ExtendedSection());
  EXPECT_EQ(extended.declarations,
            (std::map<std::string, std::string>{{"GImage", kGImageUri}, {"GAudio", kGAudioUri}}));
  // "AB" encodes to QUI= in padded Base64; the writer leaves the pad out, so the expected text is
  // QUI.
  EXPECT_THAT(extended.attributes,
              ElementsAre(kAbout, std::make_pair(G(kGImageUri, "Data"), "QUJD"),
                          std::make_pair(G(kGAudioUri, "Data"), "QUI")));
}

// A failure is not rolled back. GPano is written first and stays, along with both declarations,
// but the image's Mime is absent too: the data is encoded before any GImage property is set. A
// caller must not use the packet after false.
TEST(VrPhotoWriterTest, EmptyImageFailsAfterGPanoWasWritten) {
  std::unique_ptr<XmpData> xmp = CreateXmpData(true);
  android_host::ScopedLogCapture capture;
  EXPECT_FALSE(WriteVrPhotoMetaToXmp(GImage(), *SamplePano(), nullptr, xmp.get()));
  EXPECT_THAT(Messages(capture.Stop()),
              ElementsAre("Data encoding failed", "Could not serialize GImage to XmpData"));
  const ReadBack standard = ReadSection(xmp->StandardSection());
  EXPECT_EQ(standard.declarations.size(), 2u);
  EXPECT_EQ(standard.attributes.size(), 8u) << "rdf:about and the seven GPano properties";
  // Nothing but rdf:about, so no empty Data attribute was left behind.
  EXPECT_EQ(ReadSection(xmp->ExtendedSection()).attributes.size(), 1u);
}

// The order is GPano, GImage, GAudio, so when the audio fails the image is already complete. The
// last extended attribute is then the image's Data and no GAudio value follows it.
TEST(VrPhotoWriterTest, EmptyAudioFailsAfterGImageWasWritten) {
  std::unique_ptr<XmpData> xmp = CreateXmpData(true);
  std::unique_ptr<GImage> gimage = GImage::CreateFromData("ABC", "image/jpeg");
  const GAudio empty_audio;
  android_host::ScopedLogCapture capture;
  EXPECT_FALSE(WriteVrPhotoMetaToXmp(*gimage, *SamplePano(), &empty_audio, xmp.get()));
  EXPECT_THAT(Messages(capture.Stop()),
              ElementsAre("Data encoding failed", "Could not serialize GAudio to XmpData"));
  EXPECT_EQ(ReadSection(xmp->ExtendedSection()).attributes.back(),
            std::make_pair(G(kGImageUri, "Data"), std::string("QUJD")));
}

TEST(VrPhotoWriterTest, PacketWithoutAnExtendedSectionOrDescriptionIsRefused) {
  std::unique_ptr<GImage> gimage = GImage::CreateFromData("ABC", "image/jpeg");
  {
    // False makes a packet with a standard section only. The writer has to notice this before its
    // first change, which the comparison of the text before and after proves.
    std::unique_ptr<XmpData> xmp = CreateXmpData(false);
    const std::string before = xml::XmlDocToString(xmp->StandardSection());
    android_host::ScopedLogCapture capture;
    EXPECT_FALSE(WriteVrPhotoMetaToXmp(*gimage, *SamplePano(), nullptr, xmp.get()));
    EXPECT_THAT(Messages(capture.Stop()),
                ElementsAre("A VR photo needs both a standard and an extended XMP section"));
    EXPECT_EQ(xml::XmlDocToString(xmp->StandardSection()), before) << "nothing written";
  }
  {
    // A standard section without rdf:Description: no serializer, nothing
    // written, and the namespaces made for both sections are released
    // (the sanitizer build checks for leaks).
    std::unique_ptr<XmpData> xmp = CreateXmpData(true);
    // A root element without the RDF structure, so the search for the first Description finds
    // nothing to write to.
    xmlDocPtr bare = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    xmlDocSetRootElement(bare, xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("root")));
    // XmpData holds a plain document pointer here, so the old document must be freed before the
    // pointer is overwritten. The new one then belongs to xmp, and this test must not free it.
    xmlFreeDoc(*xmp->MutableStandardSection());
    *xmp->MutableStandardSection() = bare;
    EXPECT_FALSE(WriteVrPhotoMetaToXmp(*gimage, *SamplePano(), nullptr, xmp.get()));
    // The extended section was intact and could have been written. It still has rdf:about alone,
    // so a problem in one section keeps the other from being changed as well.
    EXPECT_EQ(ReadSection(xmp->ExtendedSection()).attributes.size(), 1u);
  }
}

// Writing the records and the photo again with the same packet reuses the
// declarations made the first time: each prefix stays declared once on
// rdf:Description, the values are the second call's, and the photo reads
// back. (Declared twice, the packet was not XML any more.)
TEST(VrPhotoWriterTest, WritingTwiceReusesTheDeclarationsAndThePhotoReadsBack) {
  std::unique_ptr<XmpData> xmp = CreateXmpData(true);
  const std::string jpeg = nelu_test::MakeJpeg();
  std::unique_ptr<GImage> first = GImage::CreateFromData("first right eye", "image/jpeg");
  // The first round leaves its declarations and values, and those added by the JPEG writer, in the
  // packet. The second round has to work with all of them.
  ASSERT_TRUE(WriteVrPhotoMetaToXmp(*first, *SamplePano(), nullptr, xmp.get()));
  std::istringstream first_in(jpeg);
  std::ostringstream first_out;
  ASSERT_TRUE(AddXmpMetaToJpegStream(&first_in, *xmp, &first_out));

  // Every size differs from the first record, so a leftover value would show. The heading is again
  // consistent: (80 + 320 / 2) * 360 / 640 = 135.
  const PanoMetaData second_pano = nelu_test::Pano(640, 320, 320, 320, 80, 0, 135);
  std::unique_ptr<GImage> second = GImage::CreateFromData("second right eye", "image/png");
  ASSERT_TRUE(
      WriteVrPhotoMetaToXmp(*second, *GPano::CreateFromData(second_pano), nullptr, xmp.get()));
  std::string photo;
  // Two more photos from the same packet, each from a fresh stream because the previous one has
  // been read to its end. The last one, made when the packet had been through the JPEG writer
  // three times, is the one read back.
  for (int i = 0; i < 2; ++i) {
    std::istringstream in(jpeg);
    std::ostringstream out;
    ASSERT_TRUE(AddXmpMetaToJpegStream(&in, *xmp, &out));
    photo = out.str();
  }

  // xmpNote was not declared by WriteVrPhotoMetaToXmp; the JPEG writer adds it to the standard
  // section to name the extended packet. It must be there once in spite of three runs, and it does
  // not appear in the extended section.
  EXPECT_EQ(ReadSection(xmp->StandardSection()).declarations,
            (std::map<std::string, std::string>{{"GImage", kGImageUri},
                                                {"GPano", kGPanoUri},
                                                {"xmpNote", "http://ns.adobe.com/xmp/note/"}}));
  EXPECT_EQ(ReadSection(xmp->ExtendedSection()).declarations,
            (std::map<std::string, std::string>{{"GImage", kGImageUri}}));
  XmpData read;
  ASSERT_TRUE(ReadXmpFromMemory(photo, false, &read));
  std::unique_ptr<GImage> image = GImage::FromXmp(read);
  std::unique_ptr<GPano> pano = GPano::FromXmp(read);
  ASSERT_NE(image, nullptr);
  ASSERT_NE(pano, nullptr);
  // Both the image and its type must be those of the second call: setting a property again
  // replaces the old value and adds no second attribute.
  EXPECT_EQ(image->GetData(), "second right eye");
  EXPECT_EQ(image->GetMime(), "image/png");
  EXPECT_EQ(pano->GetPanoMetaData(), second_pano);
}

// A prefix that rdf:Description already binds to another namespace is not
// declared a second time: the records are refused and nothing is changed.
TEST(VrPhotoWriterTest, PrefixBoundToAnotherNamespaceIsRefused) {
  std::unique_ptr<XmpData> xmp = CreateXmpData(true);
  xmlNodePtr description = xml::GetFirstDescriptionElement(xmp->StandardSection());
  // xmlNewNs attaches the declaration to the node, which then owns it, and returns null if it
  // could not be made. The assertion makes sure that the conflict really exists before the writer
  // is called.
  ASSERT_NE(xmlNewNs(description, reinterpret_cast<const xmlChar*>("urn:other"),
                     reinterpret_cast<const xmlChar*>("GPano")),
            nullptr);
  // Taken after the foreign declaration was added, so the final comparison covers just what the
  // writer does. It would also show a GImage declaration left over from the refused call.
  const std::string before = xml::XmlDocToString(xmp->StandardSection());
  std::unique_ptr<GImage> gimage = GImage::CreateFromData("ABC", "image/jpeg");
  android_host::ScopedLogCapture capture;
  EXPECT_FALSE(WriteVrPhotoMetaToXmp(*gimage, *SamplePano(), nullptr, xmp.get()));
  EXPECT_THAT(Messages(capture.Stop()),
              ElementsAre("Prefix GPano is declared for another namespace",
                          "Could not serialize namespaces"));
  EXPECT_EQ(xml::XmlDocToString(xmp->StandardSection()), before);
}

}  // namespace
}  // namespace xmpmeta
