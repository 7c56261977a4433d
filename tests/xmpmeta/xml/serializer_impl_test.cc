// SerializerImpl: XML shapes written, round trip through text and the
// deserializer, failure messages and the namespace declarations.
#include "xmpmeta/xml/serializer_impl.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "xml_test_util.h"
#include "xmpmeta/refusing_allocators.h"
#include "xmpmeta/xml/const.h"
#include "xmpmeta/xml/deserializer_impl.h"
#include "xmpmeta/xml/search.h"
#include "xmpmeta/xml/utils.h"
#include "xmpmeta/xmp_data.h"

namespace xmpmeta {
namespace xml {
namespace {

using xml_test::X;
using NsMap = std::unordered_map<std::string, xmlNsPtr>;

// Both URIs are also written out in the declaration strings that the tests expect, so a change
// here has to be made there too.
constexpr char kTestUri[] = "http://example.com/test/1.0/";
constexpr char kOtherUri[] = "http://example.com/other/1.0/";

// A skeleton document and free-standing namespaces for "T", "O" and "rdf".
class SerializerTest : public ::testing::Test {
 protected:
  // The namespaces are created without a node, so no document owns them until Declare() succeeds.
  // The "rdf" entry is a separate object from the namespace that the Description element already
  // has.
  void SetUp() override {
    data_ = CreateXmpData(false);
    ASSERT_NE(data_->StandardSection(), nullptr);
    description_ = GetFirstDescriptionElement(data_->StandardSection());
    ASSERT_NE(description_, nullptr);
    namespaces_["T"] = xmlNewNs(nullptr, X(kTestUri), X("T"));
    namespaces_["O"] = xmlNewNs(nullptr, X(kOtherUri), X("O"));
    namespaces_["rdf"] = xmlNewNs(nullptr, X(XmlConst::RdfNodeNs()), X(XmlConst::RdfPrefix()));
  }

  // Declares all namespaces on the Description element (the document then
  // owns them) and returns the serializer.
  std::unique_ptr<SerializerImpl> Declare() {
    // Ownership of the namespaces moves only when this succeeds, and declared_ remembers that for
    // TearDown. A test that calls the factory directly with namespaces_ and gets a serializer back
    // would have to set the flag as well.
    auto serializer = SerializerImpl::FromDataAndSerializeNamespaces(namespaces_, description_);
    declared_ = serializer != nullptr;
    return serializer;
  }

  // Once declared, the namespaces are freed with the document, and freeing them here would free
  // them twice. Otherwise the entries still in the map are freed, so a test that erases or
  // overwrites an entry must free the old namespace first.
  void TearDown() override {
    if (!declared_) {
      for (auto& entry : namespaces_) xmlFreeNs(entry.second);
    }
  }

  // Serializes the whole section, so comparing two results reveals a change anywhere in the
  // document.
  std::string Text() const { return XmlDocToString(data_->StandardSection()); }

  std::unique_ptr<XmpData> data_;
  xmlNodePtr description_ = nullptr;
  NsMap namespaces_;
  bool declared_ = false;
};

// Writes one of each kind of value, checks the text, then parses that text into a new document and
// reads everything back.
TEST_F(SerializerTest, RoundTripThroughTextAndDeserializer) {
  auto serializer = Declare();
  ASSERT_NE(serializer, nullptr);
  // Contains the characters that XML has to escape in an attribute, so the read below proves both
  // escaping and unescaping.
  EXPECT_TRUE(serializer->WriteProperty("T", "Name", "a <b> & \"c\""));
  EXPECT_TRUE(serializer->WriteBoolProperty("T", "On", true));
  EXPECT_TRUE(serializer->WriteBoolProperty("T", "Off", false));
  EXPECT_TRUE(serializer->WriteProperty("", "plain", "p"));
  EXPECT_TRUE(serializer->WriteProperty("T", "Count", "42"));

  auto record = serializer->CreateSerializer("T", "Record");
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->WriteProperty("O", "Inner", "nested"));

  // A list takes two steps: the list serializer stands on the rdf:Seq, and each
  // CreateItemSerializer call adds an rdf:li with the named element in it. Properties go on that
  // element and not on the rdf:li.
  auto list = serializer->CreateListSerializer("T", "Items");
  ASSERT_NE(list, nullptr);
  for (const char* id : {"first", "second"}) {
    auto item = list->CreateItemSerializer("O", "Item");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->WriteProperty("O", "Id", id));
  }
  EXPECT_TRUE(serializer->WriteIntArray("T", "Ints", {1, -2, 3}));
  // The values are chosen for their text form: 2.0 is written as 2, 1e10 as 1e+10, and
  // 3.14159265358979 is cut to 3.1415927.
  EXPECT_TRUE(
      serializer->WriteDoubleArray("T", "Doubles", {0.1, 2.0, 3.14159265358979, 1e10, -0.5}));

  // The text is checked on its own first, because a reader and a writer that share the same
  // mistake would still agree in the round trip.
  const std::string text = Text();
  for (const char* expected :
       {"<rdf:li>-2</rdf:li>", "<rdf:li>0.1</rdf:li>", "<rdf:li>2</rdf:li>",
        "<rdf:li>3.1415927</rdf:li>", "<rdf:li>1e+10</rdf:li>", "T:On=\"true\"", "T:Off=\"false\"",
        " plain=\"p\"", "xmlns:T=\"http://example.com/test/1.0/\""}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }

  // Reading starts from the parsed text and not from the tree in memory, so anything lost while
  // writing the text is noticed.
  xml_test::DocPtr reread = xml_test::Parse(text);
  ASSERT_NE(reread, nullptr) << text;
  DeserializerImpl reader(GetFirstDescriptionElement(reread.get()));
  std::string s;
  bool b = false;
  int i = 0;
  EXPECT_TRUE(reader.ParseString("T", "Name", &s));
  EXPECT_EQ(s, "a <b> & \"c\"");
  EXPECT_TRUE(reader.ParseBoolean("T", "On", &b));
  EXPECT_TRUE(b);
  // b is still true from the read before, so this passes only if ParseBoolean really stores false.
  EXPECT_TRUE(reader.ParseBoolean("T", "Off", &b));
  EXPECT_FALSE(b);
  EXPECT_TRUE(reader.ParseString("", "plain", &s));
  EXPECT_EQ(s, "p");
  EXPECT_TRUE(reader.ParseInt("T", "Count", &i));
  EXPECT_EQ(i, 42);

  auto record_reader = reader.CreateDeserializer("T", "Record");
  ASSERT_NE(record_reader, nullptr);
  EXPECT_TRUE(record_reader->ParseString("O", "Inner", &s));
  EXPECT_EQ(s, "nested");

  for (int index = 0; index < 2; ++index) {
    // The list deserializer stands on the rdf:li; the record is inside it.
    auto li = reader.CreateDeserializerFromListElementAt("T", "Items", index);
    ASSERT_NE(li, nullptr) << index;
    auto item = li->CreateDeserializer("O", "Item");
    ASSERT_NE(item, nullptr) << index;
    EXPECT_TRUE(item->ParseString("O", "Id", &s));
    EXPECT_EQ(s, index == 0 ? "first" : "second");
  }
  // Two items were written, so index 2 is the first one past the end.
  EXPECT_EQ(reader.CreateDeserializerFromListElementAt("T", "Items", 2), nullptr);

  std::vector<int> ints;
  EXPECT_TRUE(reader.ParseIntArray("T", "Ints", &ints));
  EXPECT_EQ(ints, (std::vector<int>{1, -2, 3}));
  std::vector<double> doubles;
  EXPECT_TRUE(reader.ParseDoubleArray("T", "Doubles", &doubles));
  // Fatal, because the five elements are read by index below.
  ASSERT_EQ(doubles.size(), 5u);
  // What comes back is the float-precision text that was written.
  EXPECT_DOUBLE_EQ(doubles[0], 0.1);
  EXPECT_DOUBLE_EQ(doubles[1], 2.0);
  EXPECT_DOUBLE_EQ(doubles[2], 3.1415927);
  EXPECT_DOUBLE_EQ(doubles[3], 1e10);
  EXPECT_DOUBLE_EQ(doubles[4], -0.5);
}

// Pins the exact nesting and indentation of the output. Each fragment is searched for separately,
// so the order of the list, the array and the record among each other is not fixed.
TEST_F(SerializerTest, WritesTheDocumentedShapes) {
  auto serializer = Declare();
  ASSERT_NE(serializer, nullptr);
  auto list = serializer->CreateListSerializer("T", "List");
  ASSERT_NE(list, nullptr);
  auto item = list->CreateItemSerializer("O", "Item");
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(item->WriteProperty("O", "Id", "1"));
  ASSERT_TRUE(serializer->WriteIntArray("T", "Ints", {7}));
  // An empty prefix is allowed for a record and gives an element without a namespace, even though
  // the prefix is not in the map.
  auto record = serializer->CreateSerializer("", "Bare");
  ASSERT_NE(record, nullptr);

  const std::string text = Text();
  // Only the start of the tag can be compared, because the map is unordered and the declarations
  // may come in any order.
  const std::string expected_body =
      "    <rdf:Description xmlns:";  // declarations follow in map order
  EXPECT_NE(text.find(expected_body), std::string::npos) << text;
  for (const char* expected : {
           "      <T:List>\n"
           "        <rdf:Seq>\n"
           "          <rdf:li>\n"
           "            <O:Item O:Id=\"1\"/>\n"
           "          </rdf:li>\n"
           "        </rdf:Seq>\n"
           "      </T:List>\n",
           "      <T:Ints>\n"
           "        <rdf:Seq>\n"
           "          <rdf:li>7</rdf:li>\n"
           "        </rdf:Seq>\n"
           "      </T:Ints>\n",
           "      <Bare/>\n",
       }) {
    // The fragments include line breaks and leading spaces, so a change in indentation fails here
    // too.
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // Each namespace is declared exactly once, the URI-less "rdf" of the
  // Description element not at all.
  for (const char* declaration :
       {"xmlns:T=\"http://example.com/test/1.0/\"", "xmlns:O=\"http://example.com/other/1.0/\""}) {
    // A second search starts one character after the first hit. O:Item uses the prefix O, so a
    // declaration repeated on the item instead of inherited from the Description element would be
    // found.
    const size_t first = text.find(declaration);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(declaration, first + 1), std::string::npos) << text;
  }
  EXPECT_EQ(text.find("xmlns:rdf=\"\""), std::string::npos) << text;
}

// An attribute is identified by namespace and name together: the second write to T:P replaces the
// first, while the bare P is a different attribute. Three writes therefore leave two attributes.
TEST_F(SerializerTest, WritePropertyReplacesAndEmptyPrefixHasNoNamespace) {
  auto serializer = Declare();
  ASSERT_NE(serializer, nullptr);
  EXPECT_TRUE(serializer->WriteProperty("T", "P", "one"));
  EXPECT_TRUE(serializer->WriteProperty("T", "P", "two"));
  EXPECT_TRUE(serializer->WriteProperty("", "P", "bare"));
  int count = 0;
  // Walks the attribute list directly, because a lookup by name would return one match and hide a
  // duplicate.
  for (xmlAttrPtr a = description_->properties; a != nullptr; a = a->next) {
    if (xmlStrcmp(a->name, X("P")) != 0) continue;
    ++count;
    // The string is allocated by libxml2 for the caller and has to be freed in each round.
    xmlChar* value = xmlNodeListGetString(a->doc, a->children, 1);
    if (a->ns == nullptr) {
      EXPECT_STREQ(reinterpret_cast<char*>(value), "bare");
    } else {
      EXPECT_STREQ(reinterpret_cast<const char*>(a->ns->prefix), "T");
      EXPECT_STREQ(reinterpret_cast<char*>(value), "two");
    }
    xmlFree(value);
  }
  EXPECT_EQ(count, 2);
}

// Regression: when libxml2 could not copy a large value, the attribute was
// left without its value and the write reported success, so a photo was
// written with GImage:Data empty. The write fails and leaves no attribute
// (the old value is gone: libxml2 replaced it before the copy failed).
TEST_F(SerializerTest, ValueLibxml2CannotCopyFailsAndLeavesNoAttribute) {
  refusing::InstallRefusingXmlAllocator();
  auto serializer = Declare();
  ASSERT_NE(serializer, nullptr);
  // An earlier value is written first, so that the failing write has something to replace.
  ASSERT_TRUE(serializer->WriteProperty("T", "Data", "old"));
  // 2 << 20 is 2097152 bytes, twice the limit of 1048576 set below. The string is built before the
  // limit applies.
  const std::string large(std::size_t{2} << 20, 'A');
  {
    // The limit lasts for this block only; the write after it has to succeed again.
    refusing::Limit limit(&refusing::xml_from, std::size_t{1} << 20);
    EXPECT_FALSE(serializer->WriteProperty("T", "Data", large));
  }
  // Neither the old value nor an empty attribute may remain, since a reader would take an empty
  // one for a real value.
  EXPECT_EQ(xmlHasNsProp(description_, X("Data"), X(kTestUri)), nullptr);
  EXPECT_TRUE(serializer->WriteProperty("T", "Data", large)) << "and works again with memory";
}

// WriteBoolProperty goes through the virtual WriteProperty.
class RecordingSerializer : public SerializerImpl {
 public:
  using SerializerImpl::SerializerImpl;
  // Records the call and leaves the XML alone. The method is const like the one it overrides, so
  // the list of calls has to be mutable.
  bool WriteProperty(const std::string& prefix, const std::string& name,
                     const std::string& value) const override {
    calls.push_back(prefix + ":" + name + "=" + value);
    return true;
  }
  mutable std::vector<std::string> calls;
};

TEST_F(SerializerTest, WriteBoolPropertyUsesTheWritePropertyOverride) {
  // Uses the constructor directly, which is given the namespaces without declaring them, so
  // TearDown still frees them.
  RecordingSerializer serializer(namespaces_, description_);
  EXPECT_TRUE(serializer.WriteBoolProperty("T", "A", true));
  EXPECT_TRUE(serializer.WriteBoolProperty("T", "B", false));
  // The recorded text shows both that the override was reached and that the values are spelled
  // "true" and "false".
  EXPECT_EQ(serializer.calls, (std::vector<std::string>{"T:A=true", "T:B=false"}));
}

// The XML node belongs to the document, so a child serializer may be used after its parent is
// gone.
TEST_F(SerializerTest, ChildOutlivesItsParent) {
  auto serializer = Declare();
  ASSERT_NE(serializer, nullptr);
  std::unique_ptr<Serializer> child = serializer->CreateSerializer("T", "Child");
  ASSERT_NE(child, nullptr);
  // The write below still has to look up the prefix T, so the child must not depend on a namespace
  // map that disappears with its parent.
  serializer.reset();
  EXPECT_TRUE(child->WriteProperty("T", "P", "v"));
  EXPECT_NE(Text().find("<T:Child T:P=\"v\"/>"), std::string::npos) << Text();
}

// One failure per row: the operation's result, the single log line, and
// whether the document text changed.
struct FailureCase {
  const char* label;
  // Returns true if the operation succeeded, so each row is expected to return false. This is the
  // reverse of the table in the deserializer test, where true means that the call failed as
  // expected.
  std::function<bool(const SerializerImpl& description, const Serializer& seq)> call;
  int priority;
  const char* message;
};

TEST_F(SerializerTest, FailuresAreLoggedOnceAndChangeNothing) {
  auto serializer = Declare();
  ASSERT_NE(serializer, nullptr);
  // Created before the loop, so the empty list is already part of each "before" text. It stands on
  // an rdf:Seq, which the rows for items and for refused properties need.
  std::unique_ptr<Serializer> seq = serializer->CreateListSerializer("T", "L");
  ASSERT_NE(seq, nullptr);
  const std::vector<int> ints = {1};
  const std::vector<double> doubles = {1.0};
  const FailureCase cases[] = {
      {"empty node name",
       [](const SerializerImpl& s, const Serializer&) {
         return s.CreateSerializer("T", "") != nullptr;
       },
       ANDROID_LOG_ERROR, "Node name is empty"},
      {"unknown record prefix",
       [](const SerializerImpl& s, const Serializer&) {
         return s.CreateSerializer("Z", "N") != nullptr;
       },
       ANDROID_LOG_ERROR, "Prefix Z not found in prefix list"},
      {"unknown list prefix",
       [](const SerializerImpl& s, const Serializer&) {
         return s.CreateListSerializer("Z", "L") != nullptr;
       },
       ANDROID_LOG_ERROR, "No namespace found for Z"},
      {"unknown item prefix",
       [](const SerializerImpl&, const Serializer& q) {
         return q.CreateItemSerializer("Z", "I") != nullptr;
       },
       ANDROID_LOG_ERROR, "No namespace found for Z"},
      {"item outside a Seq",
       [](const SerializerImpl& s, const Serializer&) {
         // Called on the serializer for the Description element: items can be added only through a
         // list serializer.
         return s.CreateItemSerializer("T", "I") != nullptr;
       },
       ANDROID_LOG_ERROR, "No rdf:Seq node for serializing this item"},
      {"property on a Seq",
       [](const SerializerImpl&, const Serializer& q) { return q.WriteProperty("T", "P", "v"); },
       ANDROID_LOG_ERROR, "Cannot write a property on an rdf:Seq node"},
      {"bool property on a Seq",
       [](const SerializerImpl&, const Serializer& q) {
         // WriteBoolProperty passes through WriteProperty, so the refusal has the same message and
         // is still logged once.
         return q.WriteBoolProperty("T", "P", true);
       },
       ANDROID_LOG_ERROR, "Cannot write a property on an rdf:Seq node"},
      {"int array on a Seq",
       [&ints](const SerializerImpl&, const Serializer& q) {
         return q.WriteIntArray("T", "A", ints);
       },
       ANDROID_LOG_ERROR, "Cannot write a property on an rdf:Seq node"},
      {"double array on a Seq",
       [&doubles](const SerializerImpl&, const Serializer& q) {
         return q.WriteDoubleArray("T", "A", doubles);
       },
       ANDROID_LOG_ERROR, "Cannot write a property on an rdf:Seq node"},
      {"empty property name",
       [](const SerializerImpl& s, const Serializer&) { return s.WriteProperty("T", "", "v"); },
       ANDROID_LOG_ERROR, "Property name is empty"},
      {"unknown property prefix",
       [](const SerializerImpl& s, const Serializer&) { return s.WriteProperty("Z", "P", "v"); },
       ANDROID_LOG_ERROR, "No namespace found for prefix Z"},
      {"empty int array",
       [](const SerializerImpl& s, const Serializer&) { return s.WriteIntArray("T", "A", {}); },
       ANDROID_LOG_WARN, "No values to write"},
      {"empty double array",
       [](const SerializerImpl& s, const Serializer&) { return s.WriteDoubleArray("T", "A", {}); },
       ANDROID_LOG_WARN, "No values to write"},
      {"unknown int array prefix",
       [&ints](const SerializerImpl& s, const Serializer&) {
         // Arrays report an unknown prefix with the same words as lists, while WriteProperty and
         // CreateSerializer each have their own. The unchanged text shows that no partly built
         // array is left behind.
         return s.WriteIntArray("Z", "A", ints);
       },
       ANDROID_LOG_ERROR, "No namespace found for Z"},
      {"unknown double array prefix",
       [&doubles](const SerializerImpl& s, const Serializer&) {
         return s.WriteDoubleArray("Z", "A", doubles);
       },
       ANDROID_LOG_ERROR, "No namespace found for Z"},
      {"empty int array name",
       [&ints](const SerializerImpl& s, const Serializer&) {
         return s.WriteIntArray("T", "", ints);
       },
       ANDROID_LOG_ERROR, "Parent name cannot be empty"},
      {"empty double array name",
       [&doubles](const SerializerImpl& s, const Serializer&) {
         return s.WriteDoubleArray("T", "", doubles);
       },
       ANDROID_LOG_ERROR, "Parent name cannot be empty"},
      {"empty list name",
       [](const SerializerImpl& s, const Serializer&) {
         return s.CreateListSerializer("T", "") != nullptr;
       },
       ANDROID_LOG_ERROR, "List name is empty"},
      {"empty item name",
       [](const SerializerImpl&, const Serializer& q) {
         return q.CreateItemSerializer("T", "") != nullptr;
       },
       ANDROID_LOG_ERROR, "Item name is empty"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Taken again for each row, so that one failing row does not make the later ones fail.
    const std::string before = Text();
    android_host::ScopedLogCapture capture;
    EXPECT_FALSE(c.call(*serializer, *seq));
    const auto records = capture.Stop();
    // Counts all captured records, so a second message from a deeper call would fail the row. It
    // is fatal because the first record is read below.
    ASSERT_EQ(records.size(), 1u) << ::testing::PrintToString(xml_test::Describe(records));
    const auto line = xml_test::XmpLines(records)[0];
    EXPECT_EQ(line.priority, c.priority);
    EXPECT_EQ(line.file, "serializer_impl.cc");
    EXPECT_EQ(line.message, c.message);
    EXPECT_EQ(records[0].tag, "native");
    // Each operation has to refuse its input before it adds nodes, or remove what it added.
    EXPECT_EQ(Text(), before);
  }
}

TEST_F(SerializerTest, WithoutRdfOnlyRecordsAndPropertiesWork) {
  // Freed by hand, because an erased entry is no longer seen by TearDown.
  xmlFreeNs(namespaces_["rdf"]);
  namespaces_.erase("rdf");
  auto serializer = Declare();
  ASSERT_NE(serializer, nullptr);
  // The lambdas run in the loop further down and not while the table is built, so they see the Seq
  // that is added in between.
  struct Row {
    std::function<bool()> call;
    const char* message;
  } rows[] = {
      {[&] { return serializer->CreateListSerializer("T", "L") != nullptr; },
       "No RDF prefix namespace found"},
      {[&] {
         // Looked up when the row runs. Before the Seq exists there would be no node to stand on,
         // and the constructor treats a null node as fatal.
         SerializerImpl fake_seq(namespaces_, GetFirstSeqElement(description_));
         return fake_seq.CreateItemSerializer("T", "I") != nullptr;
       },
       "No RDF prefix namespace found"},
      {[&] { return serializer->WriteIntArray("T", "A", {1}); }, "No RDF prefix found"},
      {[&] { return serializer->WriteDoubleArray("T", "A", {1.0}); }, "No RDF prefix found"},
  };
  // A Seq to stand an item serializer on (built by hand: no rdf entry).
  xmlAddChild(description_, xmlNewNode(nullptr, X("Seq")));
  for (auto& row : rows) {
    android_host::ScopedLogCapture capture;
    EXPECT_FALSE(row.call());
    EXPECT_EQ(xml_test::Messages(capture.Stop()), std::vector<std::string>{row.message});
  }
  // Records and properties need only their own prefix, so they still work after the failures
  // above.
  EXPECT_NE(serializer->CreateSerializer("T", "R"), nullptr);
  EXPECT_TRUE(serializer->WriteProperty("T", "P", "v"));
}

// A key that is present with a null namespace must count as missing, so finding the key in the map
// is not enough.
TEST_F(SerializerTest, NullRdfEntryCountsAsMissing) {
  xmlFreeNs(namespaces_["rdf"]);
  namespaces_["rdf"] = nullptr;
  // Constructed directly, so nothing is declared and the fixture keeps ownership of T and O.
  SerializerImpl serializer(namespaces_, description_);
  android_host::ScopedLogCapture capture;
  EXPECT_EQ(serializer.CreateListSerializer("T", "L"), nullptr);
  EXPECT_FALSE(serializer.WriteIntArray("T", "A", {1}));
  EXPECT_EQ(xml_test::Messages(capture.Stop()),
            (std::vector<std::string>{"No RDF prefix namespace found", "No RDF prefix found"}));
  // A null entry has nothing to declare.
  const std::string before = Text();
  // A null entry is skipped and the factory still succeeds. A namespace object without an href is
  // a different case and is fatal.
  EXPECT_NE(SerializerImpl::FromDataAndSerializeNamespaces({{"N", nullptr}}, description_),
            nullptr);
  EXPECT_EQ(Text(), before);
}

TEST_F(SerializerTest, ItemsAppendOneLiEach) {
  auto serializer = Declare();
  ASSERT_NE(serializer, nullptr);
  auto list = serializer->CreateListSerializer("T", "L");
  ASSERT_NE(list, nullptr);
  // The returned item serializers are dropped at once: the rdf:li is added by the call itself and
  // does not wait for a property.
  for (int i = 0; i < 3; ++i) ASSERT_NE(list->CreateItemSerializer("T", "I"), nullptr);
  xmlNodePtr seq = GetFirstSeqElement(description_);
  ASSERT_NE(seq, nullptr);
  // Indexes start at zero, so three items fill 0 to 2 and index 3 is empty.
  EXPECT_NE(GetElementAt(seq, 2), nullptr);
  EXPECT_EQ(GetElementAt(seq, 3), nullptr);
}

// Having nothing to declare is not an error; a usable serializer is still returned.
TEST_F(SerializerTest, EmptyMapDeclaresNothing) {
  const std::string before = Text();
  auto serializer = SerializerImpl::FromDataAndSerializeNamespaces({}, description_);
  ASSERT_NE(serializer, nullptr);
  EXPECT_EQ(Text(), before);
}

// The Description element has an rdf namespace of its own, but this new element has none, and the
// factory refuses it. The namespaces then stay with the fixture, which frees them because
// declared_ is still false.
TEST_F(SerializerTest, NodeWithoutNamespaceCannotDeclare) {
  xmlNodePtr bare = xmlNewNode(nullptr, X("Bare"));
  xmlAddChild(description_, bare);
  android_host::ScopedLogCapture capture;
  EXPECT_EQ(SerializerImpl::FromDataAndSerializeNamespaces(namespaces_, bare), nullptr);
  EXPECT_EQ(xml_test::Messages(capture.Stop()),
            std::vector<std::string>{"Could not serialize namespaces"});
}

// A packet without an rdf:Description gives a null node: refused, not fatal.
TEST_F(SerializerTest, NullNodeIsRefusedWithAnError) {
  xml_test::DocPtr doc = xml_test::Parse("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
  ASSERT_NE(doc, nullptr);
  android_host::ScopedLogCapture capture;
  // The lookup runs inside the capture and may log lines of its own, so only the last line is
  // compared below.
  xmlNodePtr node = GetFirstDescriptionElement(doc.get());
  // The factory has to test for null before it constructs anything, because the same null in the
  // constructor ends the process.
  EXPECT_EQ(SerializerImpl::FromDataAndSerializeNamespaces(namespaces_, node), nullptr);
  const auto lines = xml_test::XmpLines(capture.Stop());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().priority, ANDROID_LOG_ERROR);
  EXPECT_EQ(lines.back().file, "serializer_impl.cc");
  EXPECT_EQ(lines.back().message, "Node cannot be null");
}

// Definitions already on the element stay declared; declaring twice with
// the same namespace objects neither duplicates nor loops.
TEST_F(SerializerTest, DeclarationsKeepExistingDefinitionsAndAreIdempotent) {
  // Given a node, xmlNewNs attaches the namespace right away, so the document owns this one and it
  // stays out of namespaces_.
  xmlNsPtr existing = xmlNewNs(description_, X("http://example.com/existing/"), X("E"));
  ASSERT_NE(existing, nullptr);
  xmlSetNsProp(description_, existing, X("Kept"), X("yes"));
  auto serializer = Declare();
  ASSERT_NE(serializer, nullptr);
  // The same namespace objects are passed a second time. Linking an object that is already in the
  // list again could turn the list into a ring.
  ASSERT_NE(SerializerImpl::FromDataAndSerializeNamespaces(namespaces_, description_), nullptr);
  int definitions = 0;
  // The bound of 100 ends the walk even if the list has become a ring; the count then fails the
  // check instead of the test hanging.
  for (xmlNsPtr ns = description_->nsDef; ns != nullptr && definitions < 100; ns = ns->next) {
    ++definitions;
  }
  EXPECT_EQ(definitions, 5);  // own "rdf", T, O, rdf, E
  // Parsing the text again is a further check on duplicates, since an element that declares the
  // same prefix twice is not well-formed XML.
  xml_test::DocPtr reread = xml_test::Parse(Text());
  ASSERT_NE(reread, nullptr) << Text();
  DeserializerImpl reader(GetFirstDescriptionElement(reread.get()));
  std::string value;
  EXPECT_TRUE(reader.ParseString("E", "Kept", &value));
  EXPECT_EQ(value, "yes");
}

using SerializerDeathTest = SerializerTest;

// These checks abort the process instead of returning an error. Because the suite name ends in
// DeathTest, gtest runs it before the other suites, while few threads exist.
TEST_F(SerializerDeathTest, ContractChecksAreFatal) {
  EXPECT_DEATH(SerializerImpl(namespaces_, nullptr),
               "Check failed: node_ != nullptr Node cannot be null");
  // The statement runs in a child process, so clearing the name there leaves the document of this
  // process intact for TearDown.
  EXPECT_DEATH(
      {
        description_->name = nullptr;
        SerializerImpl serializer(namespaces_, description_);
      },
      "Check failed: node_->name != nullptr Name in the XML node cannot be null");
  // The entry is not null but its namespace has no URI, which is fatal, whereas a null entry is
  // simply skipped.
  EXPECT_DEATH(SerializerImpl::FromDataAndSerializeNamespaces(
                   NsMap{{"N", xmlNewNs(nullptr, nullptr, X("N"))}}, description_),
               "Check failed: entry.second->href != nullptr Namespace href cannot be null");
}

}  // namespace
}  // namespace xml
}  // namespace xmpmeta
