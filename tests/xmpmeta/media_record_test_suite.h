// The tests of GImage and GAudio, which are one design with two names: a
// typed test suite instantiated by gimage_test.cc and gaudio_test.cc with
// the record's traits (class, prefix, namespace URI, source file).
#ifndef NELU_TESTS_XMPMETA_MEDIA_RECORD_TEST_SUITE_H_
#define NELU_TESTS_XMPMETA_MEDIA_RECORD_TEST_SUITE_H_

#include <android/log.h>
#include <android/log_capture_internal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <string>
#include <unordered_map>

#include "xmpmeta/external/strings/escaping.h"
#include "xmpmeta/recording_serializer.h"
#include "xmpmeta/xml/serializer_impl.h"
#include "xmpmeta/xml/utils.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_segments_util.h"

namespace xmp_test {

// Checks how a media record is created, serialized and asked for its namespace, with what differs
// between record classes taken from Traits. Tests build records through Make and hand them either
// RecordingSerializer objects, which show which section got which property and can refuse a write,
// or a real SerializerImpl over an XMP document. Error paths are checked through captured log
// records, whose count, priority, source file and message must match.
template <typename Traits>
class MediaRecordTest : public ::testing::Test {
 protected:
  using Record = typename Traits::Record;

  static std::unique_ptr<Record> Make(const std::string& data, const std::string& mime) {
    return Record::CreateFromData(data, mime);
  }
  static std::string Prefix() { return Traits::kPrefix; }
};

TYPED_TEST_SUITE_P(MediaRecordTest);

TYPED_TEST_P(MediaRecordTest, CreateFromDataRefusesEmptyStringsAndCopiesBytes) {
  EXPECT_EQ(this->Make("", "image/jpeg"), nullptr);
  EXPECT_EQ(this->Make("x", ""), nullptr);
  EXPECT_EQ(this->Make("", ""), nullptr);

  // The length is passed explicitly because the literal holds NULs: 1 + 3 + 1 + 3 + 1 = 9 bytes.
  // Without it the string would end before its first byte.
  std::string data("\0one\0two\xff", 9);
  const std::string mime = TypeParam::kMime;
  auto record = this->Make(data, mime);
  ASSERT_NE(record, nullptr);
  // Changes the caller's string after creation; the record must still return the old bytes, which
  // proves it holds its own copy.
  data[1] = 'X';
  EXPECT_EQ(record->GetData(), std::string("\0one\0two\xff", 9));
  EXPECT_EQ(record->GetMime(), mime);

  // A lone NUL has size 1 and so counts as data; emptiness must be judged by length, not by
  // content.
  auto one_byte = this->Make(std::string(1, '\0'), mime);
  ASSERT_NE(one_byte, nullptr);
  EXPECT_EQ(one_byte->GetData(), std::string(1, '\0'));

  const typename TypeParam::Record empty;
  EXPECT_TRUE(empty.GetData().empty());
  EXPECT_TRUE(empty.GetMime().empty());
}

TYPED_TEST_P(MediaRecordTest, WritesMimeToStandardAndUnpaddedBase64DataToExtended) {
  // The inputs cover each remainder of the length modulo 3. "A" leaves one byte over, giving "QQ"
  // where padded Base64 would give "QQ==", and "ABC" comes out even as "QUJD".
  const struct {
    std::string data;
    std::string base64;
  } cases[] = {
      {"A", "QQ"}, {"AB", "QUI"}, {"ABC", "QUJD"}, {std::string("\0\x01\x02\x03", 4), "AAECAw"}};
  for (const auto& c : cases) {
    auto record = this->Make(c.data, TypeParam::kMime);
    ASSERT_NE(record, nullptr);
    RecordingSerializer standard, extended;
    ASSERT_TRUE(record->Serialize(&standard, &extended));
    EXPECT_THAT(standard.written,
                ::testing::ElementsAre(Property{this->Prefix(), "Mime", TypeParam::kMime}));
    EXPECT_THAT(extended.written,
                ::testing::ElementsAre(Property{this->Prefix(), "Data", c.base64}));
    EXPECT_EQ(standard.other_calls + extended.other_calls, 0);
  }
  // Large binary data round-trips through the Base64 text.
  std::string big;
  // Adding i / 256 shifts the pattern by one every 256 bytes, so byte 0 is 0 and byte 256 is 1,
  // and a misplaced run would show. 100000 modulo 3 is 1, so padded output would end in "==" and
  // the search for '=' really tests something.
  for (int i = 0; i < 100000; ++i) big.push_back(static_cast<char>(i * 31 + i / 256));
  RecordingSerializer standard, extended;
  ASSERT_TRUE(this->Make(big, TypeParam::kMime)->Serialize(&standard, &extended));
  ASSERT_EQ(extended.written.size(), 1u);
  EXPECT_EQ(extended.written[0].value.find('='), std::string::npos);
  std::string decoded;
  ASSERT_TRUE(xmpmeta::DecodeBase64(extended.written[0].value, &decoded));
  EXPECT_EQ(decoded, big);
}

TYPED_TEST_P(MediaRecordTest, FailuresAreLoggedAndLeaveWhatWasWritten) {
  // A default-constructed record has no data, which CreateFromData would refuse to build, so this
  // is how the test reaches the encoding failure.
  const typename TypeParam::Record empty;
  auto record = this->Make("data", TypeParam::kMime);
  {
    SCOPED_TRACE("empty data");
    RecordingSerializer standard, extended;
    android_host::ScopedLogCapture capture;
    EXPECT_FALSE(empty.Serialize(&standard, &extended));
    const auto records = capture.Stop();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].priority, ANDROID_LOG_WARN);
    EXPECT_EQ(XmpFile(records[0]), TypeParam::kSourceFile);
    EXPECT_EQ(XmpMessage(records[0]), "Data encoding failed");
    // No write was even tried, so the data is encoded before Mime goes out and a failure here
    // leaves both sections untouched.
    EXPECT_EQ(standard.attempts + extended.attempts, 0);
  }
  {
    SCOPED_TRACE("null serializers");
    RecordingSerializer serializer;
    android_host::ScopedLogCapture capture;
    EXPECT_FALSE(record->Serialize(nullptr, &serializer));
    EXPECT_FALSE(record->Serialize(&serializer, nullptr));
    // This record has no data either, yet the message expected below is the one about null
    // serializers, so that check has to come before the encoding.
    EXPECT_FALSE(empty.Serialize(nullptr, nullptr));
    const auto records = capture.Stop();
    ASSERT_EQ(records.size(), 3u);
    for (const auto& r : records) {
      EXPECT_EQ(r.priority, ANDROID_LOG_ERROR);
      EXPECT_EQ(XmpFile(r), TypeParam::kSourceFile);
      EXPECT_EQ(XmpMessage(r), "Serializer for standard section or extended section is null");
    }
    EXPECT_EQ(serializer.attempts, 0);
  }
  {
    SCOPED_TRACE("Mime refused");
    // Index 0 refuses the first write. Mime is written first, and its failure must stop Serialize
    // before it reaches the extended section.
    RecordingSerializer standard(0), extended;
    EXPECT_FALSE(record->Serialize(&standard, &extended));
    EXPECT_EQ(extended.attempts, 0) << "extended section untouched";
  }
  {
    SCOPED_TRACE("Data refused");
    // Here Mime has already been accepted when Data is refused. Serialize returns false but does
    // not undo the first write, so a caller may be left with a half-written record.
    RecordingSerializer standard, extended(0);
    EXPECT_FALSE(record->Serialize(&standard, &extended));
    EXPECT_EQ(standard.written.size(), 1u) << "Mime stays";
  }
}

TYPED_TEST_P(MediaRecordTest, SameSerializerTwicePutsBothPropertiesOnOneElement) {
  std::unique_ptr<xmpmeta::XmpData> xmp = xmpmeta::CreateXmpData(false);
  xmlNodePtr description = xmpmeta::xml::GetFirstDescriptionElement(xmp->StandardSection());
  ASSERT_NE(description, nullptr);
  // The null node makes a namespace that is not yet attached to an element. The expected text
  // below has its declaration on rdf:Description, put there through the factory call.
  std::unordered_map<std::string, xmlNsPtr> namespaces = {
      {this->Prefix(), xmlNewNs(nullptr, reinterpret_cast<const xmlChar*>(TypeParam::kUri),
                                reinterpret_cast<const xmlChar*>(TypeParam::kPrefix))}};
  auto serializer =
      xmpmeta::xml::SerializerImpl::FromDataAndSerializeNamespaces(namespaces, description);
  ASSERT_NE(serializer, nullptr);
  ASSERT_TRUE(this->Make("ABC", TypeParam::kMime)->Serialize(serializer.get(), serializer.get()));
  const std::string text = xmpmeta::xml::XmlDocToString(xmp->StandardSection());
  const std::string p = this->Prefix();
  // The match is on exact text, so it also fixes the order: the namespace declaration, rdf:about,
  // then Mime before Data.
  EXPECT_NE(
      text.find("<rdf:Description xmlns:" + p + "=\"" + TypeParam::kUri + "\" rdf:about=\"\" " + p +
                ":Mime=\"" + TypeParam::kMime + "\" " + p + ":Data=\"QUJD\"/>"),
      std::string::npos)
      << text;
}

TYPED_TEST_P(MediaRecordTest, GetNamespacesInsertsWithoutOverwriting) {
  const typename TypeParam::Record record;
  std::unordered_map<std::string, std::string> map;
  record.GetNamespaces(&map);
  // The repeated call must leave the map as it was after the first.
  record.GetNamespaces(&map);
  EXPECT_EQ(map, (std::unordered_map<std::string, std::string>{{this->Prefix(), TypeParam::kUri}}));
  EXPECT_EQ(std::string(TypeParam::kUri).size(), 38u);
  // An entry already stored under the record's prefix wins over the record's own URI, and the
  // unrelated GPano entry stays, hence two entries at the end.
  map[this->Prefix()] = "urn:other";
  map["GPano"] = "urn:pano";
  record.GetNamespaces(&map);
  EXPECT_EQ(map.at(this->Prefix()), "urn:other");
  EXPECT_EQ(map.size(), 2u);

  android_host::ScopedLogCapture capture;
  record.GetNamespaces(nullptr);
  const auto records = capture.Stop();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].priority, ANDROID_LOG_ERROR);
  EXPECT_EQ(XmpFile(records[0]), TypeParam::kSourceFile);
  EXPECT_EQ(XmpMessage(records[0]), "Namespace list or own namespace is null");
}

// A new TYPED_TEST_P must be added to this list too, since googletest checks the names against the
// tests defined above and instantiates the suite from them.
REGISTER_TYPED_TEST_SUITE_P(MediaRecordTest, CreateFromDataRefusesEmptyStringsAndCopiesBytes,
                            WritesMimeToStandardAndUnpaddedBase64DataToExtended,
                            FailuresAreLoggedAndLeaveWhatWasWritten,
                            SameSerializerTwicePutsBothPropertiesOnOneElement,
                            GetNamespacesInsertsWithoutOverwriting);

}  // namespace xmp_test

#endif  // NELU_TESTS_XMPMETA_MEDIA_RECORD_TEST_SUITE_H_
