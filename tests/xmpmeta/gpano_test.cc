// GPano: defaults, copying, namespaces and the serialized properties; which
// packets of a file are read back.
#include "xmpmeta/gpano.h"

#include <android/log.h>
#include <android/log_capture_internal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "support/image_util.h"
#include "xmpmeta/recording_serializer.h"
#include "xmpmeta/xml/serializer_impl.h"
#include "xmpmeta/xml/utils.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_photo_builder.h"
#include "xmpmeta/xmp_segments_util.h"

namespace xmpmeta {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using xmp_test::Property;
using xmp_test::RecordingSerializer;

// Checks how a panorama record is built from plain data, written and read back. The data is copied
// into a GPano, which writes its properties to a recording serializer, so that the list of writes
// can be compared by position, and once into a real XML document. Seven required properties come
// first; three optional ones follow when the second argument of Serialize is true. The last test
// builds JPEG files with a standard and an extended packet and checks which of the two the values
// came from.
constexpr char kGPanoUri[] = "http://ns.google.com/photos/1.0/panorama/";

// All ten fields differ from those of a default record, so a field that is not copied or not
// written shows up in the comparisons.
PanoMetaData SampleData() {
  PanoMetaData d;
  d.full_pano_width_pixels = 6032;
  d.full_pano_height_pixels = 3016;
  d.cropped_area_image_width_pixels = 3016;
  d.cropped_area_image_height_pixels = 2999;
  d.cropped_area_left_pixels = 754;
  d.cropped_area_top_pixels = -7;
  d.initial_view_heading_degrees = -90;
  // Written as a subtraction because 2147483648 does not fit an int, so the lowest int can't be
  // written as one negated int literal.
  d.pose_heading_degrees = -2147483647 - 1;
  // A value without a projection name of its own; the optional properties give it the text
  // "unknown".
  d.projection_type = static_cast<PanoProjectionType>(7);
  d.use_panorama_viewer = false;
  return d;
}

// Lists the required properties in the order they must be written, which is not the order in which
// SampleData fills the fields. ElementsAreArray compares position by position, so reordering
// either side breaks the tests.
std::vector<Property> Required(const PanoMetaData& d) {
  return {
      {"GPano", "CroppedAreaLeftPixels", std::to_string(d.cropped_area_left_pixels)},
      {"GPano", "CroppedAreaTopPixels", std::to_string(d.cropped_area_top_pixels)},
      {"GPano", "CroppedAreaImageWidthPixels", std::to_string(d.cropped_area_image_width_pixels)},
      {"GPano", "CroppedAreaImageHeightPixels", std::to_string(d.cropped_area_image_height_pixels)},
      {"GPano", "FullPanoWidthPixels", std::to_string(d.full_pano_width_pixels)},
      {"GPano", "FullPanoHeightPixels", std::to_string(d.full_pano_height_pixels)},
      {"GPano", "InitialViewHeadingDegrees", std::to_string(d.initial_view_heading_degrees)}};
}

TEST(GPanoTest, DefaultRecordWritesZerosEquirectangularAndTrue) {
  const GPano gpano;
  const PanoMetaData& d = gpano.GetPanoMetaData();
  EXPECT_EQ(d.full_pano_width_pixels, 0);
  EXPECT_EQ(d.projection_type, kEquirectangular);
  EXPECT_TRUE(d.use_panorama_viewer);

  RecordingSerializer serializer;
  ASSERT_TRUE(gpano.Serialize(&serializer, true));
  std::vector<Property> expected = Required(d);
  expected.push_back({"GPano", "PoseHeadingDegrees", "0"});
  expected.push_back({"GPano", "ProjectionType", "equirectangular"});
  expected.push_back({"GPano", "UsePanoramaViewer", "True"});
  EXPECT_THAT(serializer.written, ElementsAreArray(expected));
  // The expected list was built from the record itself and would follow any default. This loop
  // ties the seven required values to "0".
  for (int i = 0; i < 7; ++i) EXPECT_EQ(serializer.written[i].value, "0");
  EXPECT_EQ(serializer.other_calls, 0);
}

TEST(GPanoTest, RequiredFormWritesSevenPropertiesWithPlainDecimalText) {
  std::unique_ptr<GPano> gpano = GPano::CreateFromData(SampleData());
  RecordingSerializer serializer;
  ASSERT_TRUE(gpano->Serialize(&serializer));
  EXPECT_THAT(serializer.written, ElementsAreArray(Required(SampleData())));
  // Index 1 is CroppedAreaTopPixels and index 6 is InitialViewHeadingDegrees, the two negative
  // values among the required ones.
  EXPECT_EQ(serializer.written[1].value, "-7");
  EXPECT_EQ(serializer.written[6].value, "-90");

  RecordingSerializer explicit_false;
  // Leaving out the second argument must mean the same as passing false.
  ASSERT_TRUE(gpano->Serialize(&explicit_false, false));
  EXPECT_EQ(explicit_false.written, serializer.written);
}

TEST(GPanoTest, OptionalPropertiesOfANonDefaultRecord) {
  std::unique_ptr<GPano> gpano = GPano::CreateFromData(SampleData());
  RecordingSerializer serializer;
  ASSERT_TRUE(gpano->Serialize(&serializer, true));
  // Seven required plus three optional properties. The assertion ends the test here on a shorter
  // list, since indexes 7 to 9 are read next.
  ASSERT_EQ(serializer.written.size(), 10u);
  // The lowest int has no positive counterpart, so text made by negating the value first would go
  // wrong here.
  EXPECT_EQ(serializer.written[7], (Property{"GPano", "PoseHeadingDegrees", "-2147483648"}));
  EXPECT_EQ(serializer.written[8], (Property{"GPano", "ProjectionType", "unknown"}));
  EXPECT_EQ(serializer.written[9], (Property{"GPano", "UsePanoramaViewer", "False"}));
}

TEST(GPanoTest, FirstRefusedWriteEndsSerializationAndKeepsEarlierWrites) {
  std::unique_ptr<GPano> gpano = GPano::CreateFromData(SampleData());
  // refuse_at is the zero-based index of the write that is refused. With 3, the writes 0, 1 and 2
  // are kept, the fourth attempt fails and Serialize returns false: four attempts, three
  // properties written.
  for (int refuse_at = 0; refuse_at < 10; ++refuse_at) {
    RecordingSerializer serializer(refuse_at);
    EXPECT_FALSE(gpano->Serialize(&serializer, true)) << refuse_at;
    EXPECT_EQ(serializer.attempts, refuse_at + 1) << "nothing attempted after the refusal";
    EXPECT_EQ(serializer.written.size(), static_cast<std::size_t>(refuse_at));
  }
  // Index 7 would be the first optional property. The required form uses indexes 0 to 6 and never
  // reaches the refusal.
  RecordingSerializer refuses_optional(7);
  EXPECT_TRUE(gpano->Serialize(&refuses_optional)) << "the required form stops at seven";
}

TEST(GPanoTest, NullSerializerIsLogged) {
  const GPano gpano;
  android_host::ScopedLogCapture capture;
  EXPECT_FALSE(gpano.Serialize(nullptr));
  EXPECT_FALSE(gpano.Serialize(nullptr, true));
  const auto records = capture.Stop();
  // One record for each of the two calls, so the null check applies to both forms.
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(xmp_test::XmpFile(r), "gpano.cc");
    EXPECT_EQ(xmp_test::XmpMessage(r), "Serializer is null");
  }
}

TEST(GPanoTest, CreateFromDataCopies) {
  PanoMetaData data = SampleData();
  std::unique_ptr<GPano> gpano = GPano::CreateFromData(data);
  ASSERT_NE(gpano, nullptr);
  // Changing the source after creation must not reach the record, which keeps 6032 and false.
  data.full_pano_width_pixels = 1;
  data.use_panorama_viewer = true;
  EXPECT_EQ(gpano->GetPanoMetaData().full_pano_width_pixels, 6032);
  EXPECT_FALSE(gpano->GetPanoMetaData().use_panorama_viewer);
  EXPECT_EQ(gpano->GetPanoMetaData().projection_type, static_cast<PanoProjectionType>(7));
}

TEST(GPanoTest, GetNamespacesInsertsWithoutOverwriting) {
  const GPano gpano;
  std::unordered_map<std::string, std::string> map;
  gpano.GetNamespaces(&map);
  EXPECT_EQ(map, (std::unordered_map<std::string, std::string>{{"GPano", kGPanoUri}}));
  EXPECT_EQ(std::string(kGPanoUri).size(), 41u);

  // A prefix already in the map keeps its URI. GetNamespaces must insert rather than assign, or a
  // caller's own binding would be replaced.
  map["GPano"] = "urn:other";
  gpano.GetNamespaces(&map);
  EXPECT_EQ(map.at("GPano"), "urn:other");
  EXPECT_EQ(map.size(), 1u);

  // The capture starts only now, so the single record expected below belongs to the null call.
  android_host::ScopedLogCapture capture;
  gpano.GetNamespaces(nullptr);
  const auto records = capture.Stop();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].priority, ANDROID_LOG_ERROR);
  EXPECT_EQ(xmp_test::XmpMessage(records[0]), "Namespace list or own namespace is null");
}

TEST(GPanoTest, PropertiesLandOnTheDescriptionElementOfARealDocument) {
  std::unique_ptr<XmpData> xmp = CreateXmpData(false);
  // The element belongs to the document held by xmp, so xmp has to stay alive while the serializer
  // writes to it.
  xmlNodePtr description = xml::GetFirstDescriptionElement(xmp->StandardSection());
  ASSERT_NE(description, nullptr);
  // A null node makes a namespace that is not yet attached to an element. The serializer factory
  // puts the declaration on the description element.
  std::unordered_map<std::string, xmlNsPtr> namespaces = {
      {"GPano", xmlNewNs(nullptr, reinterpret_cast<const xmlChar*>(kGPanoUri),
                         reinterpret_cast<const xmlChar*>("GPano"))}};
  std::unique_ptr<xml::SerializerImpl> serializer =
      xml::SerializerImpl::FromDataAndSerializeNamespaces(namespaces, description);
  ASSERT_NE(serializer, nullptr);
  ASSERT_TRUE(GPano::CreateFromData(SampleData())->Serialize(serializer.get(), true));

  const std::string text = xml::XmlDocToString(xmp->StandardSection());
  // libxml2 prints namespace declarations ahead of attributes, so xmlns:GPano stands before
  // rdf:about although it was added later. The GPano attributes follow in the order of the writes.
  EXPECT_NE(text.find("<rdf:Description xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\" "
                      "rdf:about=\"\" GPano:CroppedAreaLeftPixels=\"754\" "
                      "GPano:CroppedAreaTopPixels=\"-7\" "
                      "GPano:CroppedAreaImageWidthPixels=\"3016\" "
                      "GPano:CroppedAreaImageHeightPixels=\"2999\" "
                      "GPano:FullPanoWidthPixels=\"6032\" GPano:FullPanoHeightPixels=\"3016\" "
                      "GPano:InitialViewHeadingDegrees=\"-90\" "
                      "GPano:PoseHeadingDegrees=\"-2147483648\" GPano:ProjectionType=\"unknown\" "
                      "GPano:UsePanoramaViewer=\"False\"/>"),
            std::string::npos)
      << text;
}

// A file's standard packet is read alone unless it carries no GPano
// property; then the extended packet it names is read too (the layout of a
// writer that moves GPano out of a full standard packet).
TEST(GPanoTest, FromJpegFileReadsTheExtendedPacketWhenTheStandardOneHasNoGPano) {
  using xmp_build::Description;
  using xmp_build::Packet;
  using xmp_build::Xmlns;
  // The same 32 hexadecimal digits go into the note of the standard packet and into the extended
  // packet; they are what links the two.
  const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
  const std::string note = Xmlns("xmpNote") + " xmpNote:HasExtendedXMP=\"" + guid + "\"";
  // Builds the GPano attributes of one packet. The left value marks the packet, 10 or 99, and
  // with_top = false leaves out one required property to make the record incomplete.
  auto gpano = [](const std::string& left, bool with_top) {
    std::string text = Xmlns("GPano") + " GPano:CroppedAreaLeftPixels=\"" + left + "\"";
    if (with_top) text += " GPano:CroppedAreaTopPixels=\"20\"";
    return text +
           " GPano:CroppedAreaImageWidthPixels=\"100\" GPano:CroppedAreaImageHeightPixels=\"200\""
           " GPano:FullPanoWidthPixels=\"4000\" GPano:FullPanoHeightPixels=\"2000\"";
  };
  struct Case {
    const char* name;
    std::string photo;
    int left;  // -1: null
  };
  // In the third row the extended packet could supply the absent top value, but properties of two
  // packets are not combined. Any GPano property in the standard packet settles that it alone is
  // read, so the result is null.
  const Case cases[] = {
      {"GPano only in the extended packet",
       xmp_build::Photo(Packet(Description(note)), Packet(Description(gpano("10", true))), guid),
       10},
      {"GPano in the standard packet: the extended one is not read",
       xmp_build::Photo(Packet(Description(note + " " + gpano("10", true))),
                        Packet(Description(gpano("99", true))), guid),
       10},
      {"an incomplete GPano in the standard packet is not completed",
       xmp_build::Photo(Packet(Description(note + " " + gpano("10", false))),
                        Packet(Description(gpano("99", true))), guid),
       -1},
      {"no GPano, the named extended packet missing", xmp_build::Photo(Packet(Description(note))),
       -1},
      {"no GPano, no extended packet", xmp_build::Photo(Packet(Description(Xmlns("GImage")))), -1},
  };
  nelu_test::TempDir files;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter gives each case its own file name within the shared directory.
    const std::string path = files.Write("photo" + std::to_string(n++) + ".jpg", c.photo);
    std::unique_ptr<GPano> read = GPano::FromJpegFile(path);
    EXPECT_EQ(read != nullptr, c.left >= 0);
    // The expectation above doesn't stop the test on a mismatch, so a null record has to be
    // skipped before it is dereferenced.
    if (read == nullptr || c.left < 0) continue;
    EXPECT_EQ(read->GetPanoMetaData().cropped_area_left_pixels, c.left);
    // Both packets hold 2000 here, so only the left value tells which one was read.
    EXPECT_EQ(read->GetPanoMetaData().full_pano_height_pixels, 2000);
  }
}

}  // namespace
}  // namespace xmpmeta
