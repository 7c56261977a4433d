// DeserializerImpl: property lookup (attribute or element, prefix by text),
// typed reads, arrays, nested and list deserializers, messages, and the list
// cache under concurrent readers.
#include "xmpmeta/xml/deserializer_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "xml_test_util.h"
#include "xmpmeta/xml/utils.h"

namespace xmpmeta {
namespace xml {
namespace {

using Lines = std::vector<std::pair<int, std::string>>;

// Reduces the records to (priority, message) pairs in the order XmpLines gives them, so that one
// EXPECT_EQ checks content, count and order together. The file name is dropped here, which is why
// FailureMessages checks it separately.
Lines Logged(const std::vector<android_host::LogRecord>& records) {
  Lines lines;
  for (const auto& line : xml_test::XmpLines(records))
    lines.emplace_back(line.priority, line.message);
  return lines;
}

constexpr int kE = ANDROID_LOG_ERROR;
constexpr int kW = ANDROID_LOG_WARN;

// A packet in the shapes other XMP writers use as well as ours.
constexpr char kPacket[] = R"(<?xml version="1.0"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
  <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
    <rdf:Description rdf:about=""
        xmlns:T="http://example.com/t/"
        xmlns:Alias="http://example.com/t/"
        T:Attr="attr" T:Both="from-attribute" Alias:Aliased="aliased" plain="p" T:Empty="">
      <T:Elem>element <T:b>text</T:b> &amp; more</T:Elem>
      <T:Both>from-element</T:Both>
      <T:Ints><rdf:Seq>
        <rdf:li>1</rdf:li>
        <!-- a comment -->
        <rdf:li> 2 </rdf:li>
        <rdf:li>-3</rdf:li>
      </rdf:Seq></T:Ints>
      <T:Doubles><rdf:Seq><rdf:li>0.5</rdf:li><rdf:li>-2.5e3</rdf:li></rdf:Seq></T:Doubles>
      <T:BadInts><rdf:Seq><rdf:li>1</rdf:li><rdf:li>2</rdf:li><rdf:li>x</rdf:li></rdf:Seq></T:BadInts>
      <T:BadDoubles><rdf:Seq><rdf:li>1.5</rdf:li><rdf:li>1.5px</rdf:li></rdf:Seq></T:BadDoubles>
      <T:EmptySeq><rdf:Seq>
      </rdf:Seq></T:EmptySeq>
      <T:NoSeq><rdf:Bag><rdf:li>1</rdf:li></rdf:Bag></T:NoSeq>
      <T:Record T:Inner="inner"><T:Deeper>deep</T:Deeper></T:Record>
      <T:One><rdf:Seq><rdf:li T:Id="only"/></rdf:Seq></T:One>
      <T:Two><rdf:Seq><rdf:li T:Id="b0"/><rdf:li><T:Id>b1</T:Id></rdf:li></rdf:Seq></T:Two>
    </rdf:Description>
  </rdf:RDF>
</x:xmpmeta>
)";

// Parses kPacket afresh for each test, so a test may change the tree without affecting the others.
// description_ points into doc_, and reader_ is declared last so that it is destroyed before the
// document it reads.
class DeserializerTest : public ::testing::Test {
 protected:
  // A fatal assertion here makes gtest skip the test body, so the tests use reader_ without
  // checking it for null.
  void SetUp() override {
    doc_ = xml_test::Parse(kPacket);
    ASSERT_NE(doc_, nullptr);
    description_ = GetFirstDescriptionElement(doc_.get());
    ASSERT_NE(description_, nullptr);
    reader_.reset(new DeserializerImpl(description_));
  }

  xml_test::DocPtr doc_;
  xmlNodePtr description_ = nullptr;
  std::unique_ptr<DeserializerImpl> reader_;
};

// The attribute is tried first, and the warning is logged as soon as that try misses. A row can
// therefore be found and still warn: T:Elem returns its text only after "Could not find string
// attribute: Elem".
TEST_F(DeserializerTest, PropertyAsAttributeOrElement) {
  struct Case {
    const char* prefix;
    const char* name;
    bool found;
    const char* value;
    bool warns;  // "Could not find string attribute: " + name
  } cases[] = {
      {"T", "Attr", true, "attr", false},
      {"", "plain", true, "p", false},
      {"T", "Empty", true, "", false},
      {"T", "Both", true, "from-attribute", false},  // the attribute wins
      {"T", "Elem", true, "element text & more", true},
      {"Alias", "Aliased", true, "aliased", false},
      {"", "Aliased", true, "aliased", false},
      // Prefixes are matched as written, not by namespace URI.
      {"T", "Aliased", false, "", true},
      {"Alias", "Attr", false, "", true},
      {"T", "Missing", false, "", true},
      // An attribute is never found as an element, nor an element as an
      // attribute of its parent's parent.
      {"T", "Inner", false, "", true},
      {"T", "Deeper", true, "deep", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + ":" + c.name);
    // The sentinel tells a miss from an empty value: T:Empty is found and yields "", while
    // T:Missing leaves "untouched" in place.
    std::string value = "untouched";
    android_host::ScopedLogCapture capture;
    EXPECT_EQ(reader_->ParseString(c.prefix, c.name, &value), c.found);
    // The value column of a row that is not found is ignored; what counts there is that the output
    // was not written.
    EXPECT_EQ(value, c.found ? c.value : "untouched");
    const Lines expected =
        c.warns ? Lines{{kW, std::string("Could not find string attribute: ") + c.name}} : Lines{};
    EXPECT_EQ(Logged(capture.Stop()), expected);
  }
}

// The outcome string records the output variable after failed reads too, because the readers
// differ there: ParseInt leaves a value behind, while the other readers with failing rows keep
// what the caller had.
TEST_F(DeserializerTest, TypedReads) {
  // Each row sets T:V to `text` on the Description element and reads it.
  struct Case {
    const char* text;
    std::function<bool(const Deserializer&, std::string*)> read;  // writes the outcome
    bool ok;
    std::string outcome;
  };
  // Since v starts as true, a failed read gives "untouched" as long as v is still true. Case does
  // not matter in the rows below, but a leading space or a digit is refused.
  auto boolean = [](const Deserializer& d, std::string* out) {
    bool v = true;
    const bool ok = d.ParseBoolean("T", "V", &v);
    *out = ok ? (v ? "true" : "false") : (v ? "untouched" : "changed");
    return ok;
  };
  // ParseInt writes its output even when it fails: "12x" returns false with 12, "99999999999"
  // returns false with 2147483647 and "abc" returns false with 0. A caller has to test the result
  // before using the number.
  auto integer = [](const Deserializer& d, std::string* out) {
    int v = -99;
    const bool ok = d.ParseInt("T", "V", &v);
    *out = std::to_string(v);
    return ok;
  };
  // ParseLong accepts only the 32-bit range although its output is int64_t: 2147483647 passes and
  // 3000000000 fails. Unlike ParseInt it tolerates trailing text, so "42abc" gives 42, and it
  // keeps -99 on failure.
  auto long_integer = [](const Deserializer& d, std::string* out) {
    int64_t v = -99;
    const bool ok = d.ParseLong("T", "V", &v);
    *out = std::to_string(v);
    return ok;
  };
  // Trailing text is accepted, so "1.5px" reads as 1.5, but values too large or too small for a
  // double, such as 1e999 and 1e-999, fail and keep -99. The expected strings also go through
  // std::to_string, so both sides are rounded alike.
  auto real = [](const Deserializer& d, std::string* out) {
    double v = -99;
    const bool ok = d.ParseDouble("T", "V", &v);
    *out = std::to_string(v);
    return ok;
  };
  // The two rows using this reader show that a line break inside the text and missing '=' padding
  // are both accepted.
  auto base64 = [](const Deserializer& d, std::string* out) {
    *out = "untouched";
    return d.ParseBase64("T", "V", out);
  };
  const Case cases[] = {
      {"true", boolean, true, "true"},
      {"TRUE", boolean, true, "true"},
      {"FaLsE", boolean, true, "false"},
      {" true", boolean, false, "untouched"},
      {"1", boolean, false, "untouched"},
      {"yes", boolean, false, "untouched"},
      {"-7", integer, true, "-7"},
      {" 5 ", integer, true, "5"},
      {"12x", integer, false, "12"},
      {"99999999999", integer, false, "2147483647"},
      {"abc", integer, false, "0"},
      {"-5", long_integer, true, "-5"},
      {"42abc", long_integer, true, "42"},
      {"  +7", long_integer, true, "7"},
      {"2147483647", long_integer, true, "2147483647"},
      {"-2147483648", long_integer, true, "-2147483648"},
      {"3000000000", long_integer, false, "-99"},
      {"-2147483649", long_integer, false, "-99"},
      {"99999999999999999999", long_integer, false, "-99"},
      {"abc", long_integer, false, "-99"},
      {"2.5e3", real, true, std::to_string(2500.0)},
      {"1.5px", real, true, std::to_string(1.5)},
      {" -0.25", real, true, std::to_string(-0.25)},
      {"x", real, false, std::to_string(-99.0)},
      {"1e999", real, false, std::to_string(-99.0)},
      {"1e-999", real, false, std::to_string(-99.0)},
      {"aGVsbG8=", base64, true, "hello"},
      {"aGVs\nbG8", base64, true, "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Setting the attribute again replaces the value of the previous row. Going through the tree
    // also keeps the newline in "aGVs\nbG8", which an XML parser would have turned into a space in
    // an attribute.
    xmlSetNsProp(description_, xmlSearchNs(doc_.get(), description_, xml_test::X("T")),
                 xml_test::X("V"), xml_test::X(c.text));
    std::string outcome;
    android_host::ScopedLogCapture capture;
    EXPECT_EQ(c.read(*reader_, &outcome), c.ok);
    EXPECT_EQ(outcome, c.outcome);
    // Text that does not convert is reported by the return value alone. The attribute itself was
    // found, so the lookup has nothing to warn about either.
    EXPECT_TRUE(capture.Stop().empty());
  }
}

// A missing property is different from unreadable text: ParseInt leaves 12 behind for "12x", but
// here i keeps its 5. Callers can therefore preset a default and ignore a missing property.
TEST_F(DeserializerTest, MissingPropertyLeavesEveryOutputUntouched) {
  bool b = true;
  int i = 5;
  int64_t l = 6;
  double d = 7;
  std::string s = "s";
  EXPECT_FALSE(reader_->ParseBoolean("T", "Missing", &b));
  EXPECT_FALSE(reader_->ParseInt("T", "Missing", &i));
  EXPECT_FALSE(reader_->ParseLong("T", "Missing", &l));
  EXPECT_FALSE(reader_->ParseDouble("T", "Missing", &d));
  EXPECT_FALSE(reader_->ParseString("T", "Missing", &s));
  EXPECT_FALSE(reader_->ParseBase64("T", "Missing", &s));
  EXPECT_TRUE(b);
  EXPECT_EQ(i, 5);
  EXPECT_EQ(l, 6);
  EXPECT_EQ(d, 7);
  EXPECT_EQ(s, "s");
}

// A successful read replaces the vector instead of appending to it: {9} becomes {1, 2, -3}. The
// XML comment and the whitespace between the items are skipped, and " 2 " still parses.
TEST_F(DeserializerTest, Arrays) {
  std::vector<int> ints = {9};
  EXPECT_TRUE(reader_->ParseIntArray("T", "Ints", &ints));
  EXPECT_EQ(ints, (std::vector<int>{1, 2, -3}));
  std::vector<double> doubles;
  EXPECT_TRUE(reader_->ParseDoubleArray("T", "Doubles", &doubles));
  EXPECT_EQ(doubles, (std::vector<double>{0.5, -2500}));
  // The old element is put back to show that an rdf:Seq without items counts as success and
  // empties the vector.
  ints = {9};
  EXPECT_TRUE(reader_->ParseIntArray("T", "EmptySeq", &ints));
  EXPECT_TRUE(ints.empty());
  // Parsing stops at the first bad item and keeps those before it, so "1", "2", "x" fails with {1,
  // 2} in the output.
  EXPECT_FALSE(reader_->ParseIntArray("T", "BadInts", &ints));
  EXPECT_EQ(ints, (std::vector<int>{1, 2}));
  doubles.clear();
  // Array items are stricter than single properties: "1.5px" is refused here, while ParseDouble
  // reads it as 1.5.
  EXPECT_FALSE(reader_->ParseDoubleArray("T", "BadDoubles", &doubles));
  EXPECT_EQ(doubles, (std::vector<double>{1.5}));
  ints = {9};
  // When the list itself is missing, the vector is not even cleared, so the 9 survives.
  EXPECT_FALSE(reader_->ParseIntArray("T", "Missing", &ints));
  EXPECT_EQ(ints, (std::vector<int>{9}));
}

TEST_F(DeserializerTest, NestedAndListDeserializers) {
  // The new deserializer stands on T:Record, which makes T:Inner one of its own attributes. The
  // same name read through reader_ is not found.
  auto record = reader_->CreateDeserializer("T", "Record");
  ASSERT_NE(record, nullptr);
  std::string value;
  EXPECT_TRUE(record->ParseString("T", "Inner", &value));
  EXPECT_EQ(value, "inner");

  // Covers the reads of T:One, including the one past its end, all of which have to be silent.
  android_host::ScopedLogCapture capture;
  auto only = reader_->CreateDeserializerFromListElementAt("T", "One", 0);
  ASSERT_NE(only, nullptr);
  EXPECT_TRUE(only->ParseString("T", "Id", &value));
  EXPECT_EQ(value, "only");
  // An index past the last item gives null without a log line, so a caller can loop until null to
  // visit the whole list. A negative index, in contrast, is logged as an error.
  EXPECT_EQ(reader_->CreateDeserializerFromListElementAt("T", "One", 1), nullptr);
  EXPECT_TRUE(capture.Stop().empty());

  // Another list name searches anew; an item's property may be an element.
  auto second = reader_->CreateDeserializerFromListElementAt("T", "Two", 1);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->ParseString("T", "Id", &value));
  EXPECT_EQ(value, "b1");
  // Asks for an earlier index after a later one: fetching an item does not use up the cached list.
  auto first = reader_->CreateDeserializerFromListElementAt("T", "Two", 0);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->ParseString("T", "Id", &value));
  EXPECT_EQ(value, "b0");
  // At this point T:Two was the last list read, so a null result also shows that a cached list is
  // not handed out under another name.
  EXPECT_EQ(reader_->CreateDeserializerFromListElementAt("T", "Missing", 0), nullptr);
}

// Checks the complete sequence of log lines for each failing call. The outputs are shared by the
// rows and not examined here; Arrays and TypedReads do that.
TEST_F(DeserializerTest, FailureMessages) {
  struct Case {
    const char* label;
    std::function<bool(const Deserializer&)> call;  // true = the call failed as expected
    Lines lines;
  };
  std::vector<int> ints;
  std::vector<double> doubles;
  std::string s;
  const Case cases[] = {
      {"empty property name",
       [&](const Deserializer& d) { return !d.ParseString("T", "", &s); },
       {{kE, "Property not given"}}},
      {"list missing",
       [&](const Deserializer& d) { return !d.ParseIntArray("T", "Missing", &ints); },
       {{kW, "Node Missing not found"}, {kE, "No rdf:Seq node found"}}},
      {"list without Seq",
       [&](const Deserializer& d) { return !d.ParseDoubleArray("T", "NoSeq", &doubles); },
       {{kE, "No rdf:Seq node found"}}},
      {"bad int item",
       [&](const Deserializer& d) { return !d.ParseIntArray("T", "BadInts", &ints); },
       {{kE, "Could not parse rdf:li node value to an integer"}}},
      {"bad double item",
       [&](const Deserializer& d) { return !d.ParseDoubleArray("T", "BadDoubles", &doubles); },
       {{kE, "Could not parse rdf:li node value to a double"}}},
      {"empty child name",
       [](const Deserializer& d) { return d.CreateDeserializer("T", "") == nullptr; },
       {{kE, "Child name is empty"}}},
      {"child missing",
       [](const Deserializer& d) { return d.CreateDeserializer("T", "Missing") == nullptr; },
       {{kE, "Could not find Missing node"}}},
      {"negative index",
       [](const Deserializer& d) {
         // A negative index is a caller's mistake and is logged, unlike an index past the end.
         return d.CreateDeserializerFromListElementAt("T", "One", -1) == nullptr;
       },
       {{kE, "Index must be greater than or equal to zero"}}},
      {"empty list name",
       [](const Deserializer& d) {
         return d.CreateDeserializerFromListElementAt("T", "", 0) == nullptr;
       },
       {{kE, "Parent name cannot be empty"}}},
      {"list element without Seq",
       [](const Deserializer& d) {
         // T:NoSeq does hold an rdf:li, but inside an rdf:Bag; only items of an rdf:Seq count.
         return d.CreateDeserializerFromListElementAt("T", "NoSeq", 0) == nullptr;
       },
       {{kE, "No rdf:Seq node found on NoSeq"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    android_host::ScopedLogCapture capture;
    EXPECT_TRUE(c.call(*reader_));
    const auto records = capture.Stop();
    // Order and number of lines matter: for a missing list the warning about the node has to come
    // before the error about the rdf:Seq.
    EXPECT_EQ(Logged(records), c.lines);
    for (const auto& line : xml_test::XmpLines(records)) {
      EXPECT_TRUE(line.file == "deserializer_impl.cc") << line.file;
    }
  }
}

// A null node is accepted by the constructor and each operation then fails on its own.
// SerializerImpl behaves differently: its constructor treats a null node as fatal.
TEST(DeserializerNullNode, EveryOperationFails) {
  DeserializerImpl reader(nullptr);
  std::string s = "s";
  bool b = true;
  int i = 1;
  int64_t l = 1;
  double d = 1;
  std::vector<int> ints = {1};
  std::vector<double> doubles = {1};
  android_host::ScopedLogCapture capture;
  EXPECT_FALSE(reader.ParseString("T", "P", &s));
  EXPECT_FALSE(reader.ParseBase64("T", "P", &s));
  EXPECT_FALSE(reader.ParseBoolean("T", "P", &b));
  EXPECT_FALSE(reader.ParseInt("T", "P", &i));
  EXPECT_FALSE(reader.ParseLong("T", "P", &l));
  EXPECT_FALSE(reader.ParseDouble("T", "P", &d));
  // The single-property reads are silent.
  EXPECT_TRUE(capture.Records().empty());
  // Records() above looked at the log without ending the capture, so the lines from here on are
  // collected by the same capture and compared at the end.
  EXPECT_FALSE(reader.ParseIntArray("T", "L", &ints));
  EXPECT_FALSE(reader.ParseDoubleArray("T", "L", &doubles));
  EXPECT_EQ(reader.CreateDeserializer("T", "C"), nullptr);
  EXPECT_EQ(reader.CreateDeserializerFromListElementAt("T", "L", 0), nullptr);
  EXPECT_EQ(s, "s");
  EXPECT_EQ(ints, std::vector<int>{1});
  // Nine lines from four calls: three for each array read, two for CreateDeserializer and one for
  // the list element, which gives up right after the null check.
  const Lines expected = {
      {kE, "XML node was null"}, {kW, "Node L not found"},      {kE, "No rdf:Seq node found"},
      {kE, "XML node was null"}, {kW, "Node L not found"},      {kE, "No rdf:Seq node found"},
      {kE, "XML node was null"}, {kE, "Could not find C node"}, {kE, "XML node was null"}};
  EXPECT_EQ(Logged(capture.Stop()), expected);
}

// Several threads read items of two lists through one deserializer, so the
// cached list element is replaced while others read it.
TEST(DeserializerConcurrency, ListCacheUnderConcurrentReaders) {
  // Seq and li have no rdf prefix here, so the list lookup has to match them by local name. Each
  // T:Id spells its list and index, for example "A7", which exposes an item taken from the wrong
  // list or position.
  std::string packet = "<r xmlns:T='http://example.com/t/'>";
  const int kItems = 20;
  for (const char* list : {"A", "B"}) {
    packet += std::string("<T:") + list + "><Seq>";
    for (int i = 0; i < kItems; ++i) {
      packet += std::string("<li T:Id='") + list + std::to_string(i) + "'/>";
    }
    packet += std::string("</Seq></T:") + list + ">";
  }
  packet += "</r>";
  xml_test::DocPtr doc = xml_test::Parse(packet);
  ASSERT_NE(doc, nullptr);
  // The reader is const and shared without a lock, so replacing the cached list inside a const
  // method has to be synchronized by the deserializer itself.
  const DeserializerImpl reader(xmlDocGetRootElement(doc.get()));

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&reader, &mismatches, t] {
      for (int n = 0; n < 400; ++n) {
        // The thread number shifts the pattern, so threads at the same n want different lists: at
        // n = 0, thread 0 asks for A and thread 1 for B. This is what keeps replacing the cached
        // list.
        const std::string list = ((n + t) % 3 == 0) ? "A" : "B";
        // With 20 items this is modulo 21, and 7 divides 21, so each thread cycles through three
        // indexes. Thread 0 reads 0, 7 and 14; thread 6 reads 6, 13 and 20, the one past the end.
        // Changing kItems or the number of threads can lose that last case.
        const int index = (n * 7 + t) % (kItems + 1);  // one past the end included
        auto item = reader.CreateDeserializerFromListElementAt("T", list, index);
        // Past the end null is the right answer, and there is no Id to compare.
        if (index == kItems) {
          if (item != nullptr) ++mismatches;
          continue;
        }
        std::string id;
        // The null test comes first, so the item is used only if it exists.
        if (item == nullptr || !item->ParseString("T", "Id", &id) ||
            id != list + std::to_string(index)) {
          ++mismatches;
        }
      }
    });
  }
  // All threads have to finish before the count is read, and before the reader and the document
  // they refer to are destroyed.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace xml
}  // namespace xmpmeta
