// Hostile XMP packets, in the standard and in the extended packet of a
// JPEG: entity bombs, external entities and DTDs naming a local file, a
// UTF-16 packet with a DOCTYPE, deep nesting, huge attribute and namespace
// counts, millions of small nodes. Each fails cleanly with the ordinary messages, fast, with little
// memory, and never hands back the named file's content. Packets at the
// limits still read.
#include <android/log_capture_internal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/xmlmemory.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/image_util.h"
#include "xmpmeta/gaudio.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/safe_xml_read_internal.h"
#include "xmpmeta/xml/utils.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"
#include "xmpmeta/xmp_photo_builder.h"
#include "xmpmeta/xmp_segments_util.h"

namespace xmpmeta {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// libxml2's allocations, counted: current and peak bytes. Installed before
// the first test, ahead of any libxml2 allocation in this process.
std::atomic<size_t> g_current{0};
// Count only raises this mark. ReadAll lowers it back to the current count before each read, so
// the growth it reports belongs to that read and not to an earlier, larger case.
std::atomic<size_t> g_peak{0};
constexpr size_t kHeader = 16;  // keeps the user block 16-byte aligned

// A negative delta becomes a huge unsigned value, and the addition wraps round to the right
// smaller total. fetch_add returns the count from before the change, so the delta is added once
// more to get the new count.
void Count(ptrdiff_t delta) {
  size_t now = g_current.fetch_add(static_cast<size_t>(delta)) + static_cast<size_t>(delta);
  size_t peak = g_peak.load();
  // A failed exchange reloads `peak`, so the loop ends either when this value is stored or when
  // another thread has already stored one at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

// Stores the requested size at the start of the block and returns the address 16 bytes further on.
// CountingFree and CountingRealloc step back by the same 16 bytes to find it, so the three must
// change together. The header itself is not counted.
void* CountingMalloc(size_t size) {
  char* block = static_cast<char*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof(size));
  Count(static_cast<ptrdiff_t>(size));
  return block + kHeader;
}

void CountingFree(void* pointer) {
  // A null pointer has no header in front of it, so it must be turned away before the step back.
  if (pointer == nullptr) return;
  char* block = static_cast<char*>(pointer) - kHeader;
  size_t size;
  std::memcpy(&size, block, sizeof(size));
  Count(-static_cast<ptrdiff_t>(size));
  std::free(block);
}

void* CountingRealloc(void* pointer, size_t size) {
  if (pointer == nullptr) return CountingMalloc(size);
  char* block = static_cast<char*>(pointer) - kHeader;
  size_t old_size;
  std::memcpy(&old_size, block, sizeof(old_size));
  char* grown = static_cast<char*>(std::realloc(block, size + kHeader));
  // When realloc fails the old block stays allocated and keeps its stored size, so the count must
  // stay as it was.
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, &size, sizeof(size));
  // Only the difference is counted: growing a block from 100 to 250 bytes adds 150, and shrinking
  // it back subtracts 150.
  Count(static_cast<ptrdiff_t>(size) - static_cast<ptrdiff_t>(old_size));
  return grown + kHeader;
}

// The copy has to come from CountingMalloc, because libxml2 later releases it through
// CountingFree, which expects the header.
char* CountingStrdup(const char* text) {
  size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(CountingMalloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

class CountingAllocator : public ::testing::Environment {
 public:
  // A block handed out by libxml2's earlier allocator would have no header, and CountingFree would
  // then read a false size and free a wrong address. A nonzero result means the functions were not
  // installed, and the memory limits below would measure nothing.
  void SetUp() override {
    ASSERT_EQ(xmlMemSetup(CountingFree, CountingMalloc, CountingRealloc, CountingStrdup), 0);
  }
};
// The variable exists for its initializer, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the object, so nothing here deletes it.
const ::testing::Environment* const kAllocator =
    ::testing::AddGlobalTestEnvironment(new CountingAllocator);

using xmp_build::Repeat;
using xmp_build::ToUtf16Le;

constexpr char kGuid[] = "00112233445566778899AABBCCDDEEFF";
// SetUp writes this text to secret.txt and into an entity of secret.dtd. Finding it in a document
// or a log line therefore proves that one of the two files was read.
constexpr char kSecret[] = "TOP-SECRET-7f3a9c";

// A well-formed standard packet that announces an extended packet under `guid`. Callers pass the
// same value to Photo for the extended packet, so that the two belong together.
std::string StandardNaming(const std::string& guid) {
  return xmp_build::Packet(
      xmp_build::Description(xmp_build::Xmlns("xmpNote") + " xmpNote:HasExtendedXMP=\"" + guid +
                             "\" " + xmp_build::Xmlns("GImage") + " GImage:Mime=\"image/jpeg\""));
}

// Packet text inside <x:xmpmeta>/<rdf:RDF>/<rdf:Description> holding `body`.
std::string Wrapped(const std::string& prolog, const std::string& body) {
  // The prolog goes in front of the packet because a DOCTYPE or an XML declaration must come
  // before the root element.
  return prolog + xmp_build::Packet(xmp_build::Description(xmp_build::Xmlns("GImage"), body));
}

struct Result {
  bool ok = false;
  bool standard_set = false;
  bool extended_set = false;
  std::vector<std::string> parser_lines;
  double seconds = 0;
  size_t peak_bytes = 0;
  std::string everything;  // all documents as text and all log lines
};

// Reads the JPEG, then runs the three readers on what was read.
Result ReadAll(const std::string& jpeg) {
  // Time and peak memory are taken right after the three readers finish, before the documents are
  // turned into text, so that serializing them does not count towards the limits.
  Result result;
  XmpData xmp;
  g_peak.store(g_current.load());
  const size_t base = g_current.load();
  android_host::ScopedLogCapture capture;
  auto start = std::chrono::steady_clock::now();
  result.ok = ReadXmpFromMemory(jpeg, false, &xmp);
  std::unique_ptr<GPano> gpano = GPano::FromXmp(xmp);
  std::unique_ptr<GImage> gimage = GImage::FromXmp(xmp);
  std::unique_ptr<GAudio> gaudio = GAudio::FromXmp(xmp);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peak_bytes = g_peak.load() - base;
  result.standard_set = xmp.StandardSection() != nullptr;
  result.extended_set = xmp.ExtendedSection() != nullptr;
  if (result.standard_set) result.everything += xml::XmlDocToString(xmp.StandardSection());
  if (result.extended_set) result.everything += xml::XmlDocToString(xmp.ExtendedSection());
  if (gimage != nullptr) result.everything += gimage->GetData();
  for (const auto& record : capture.Stop()) {
    result.everything += record.text;
    // Every captured line goes into `everything` for the secret check, but only those of the
    // parser's own source file are compared word for word. They are kept as priority, space,
    // message; 5 is Android's warning level.
    if (xmp_test::XmpFile(record) == "xmp_parser.cc") {
      result.parser_lines.push_back(std::to_string(record.priority) + " " +
                                    xmp_test::XmpMessage(record));
    }
  }
  return result;
}

// One attack, in up to two sizes. The standard form has to fit a single JPEG segment, so it is
// smaller than the extended one or left empty where the attack needs more bytes.
struct HostileCase {
  const char* name;
  std::string standard;  // a hostile standard packet (must fit one segment), or ""
  std::string extended;  // a hostile extended packet, or ""
  const char* reason;    // the refusal reason, or nullptr for a plain parse failure
};

class HostileXmpTest : public ::testing::Test {
 protected:
  // The secret comes first because the DTD quotes its path. The DTD defines `leak`, which needs a
  // second file to be opened, and `inner`, whose text is in the DTD itself, so loading the DTD
  // alone would already show.
  void SetUp() override {
    secret_path_ = files_.Write("secret.txt", kSecret);
    dtd_path_ = files_.Write("secret.dtd", "<!ENTITY leak SYSTEM \"file://" + secret_path_ +
                                               "\"><!ENTITY inner \"" + kSecret + "\">");
  }

  // Built on each call, since the paths inside the prologs are known only after SetUp has run.
  std::vector<HostileCase> Cases() const {
    const std::string doctype_reason = "document type declaration";
    const std::string attrs_reason = "too many attributes";
    // Each entity refers ten times to the one before it, so &l12; stands for 10^12 copies of "ha",
    // two million million bytes, from a prolog of less than a kilobyte.
    std::string laughs = "<!DOCTYPE x:xmpmeta [<!ENTITY l0 \"ha\">";
    for (int i = 1; i <= 12; ++i) {
      laughs += "<!ENTITY l" + std::to_string(i) + " \"" +
                Repeat("&l" + std::to_string(i - 1) + ";", 10) + "\">";
    }
    laughs += "]>";
    // Without any nesting, 8000 references to these 20,000 characters expand to 160 million bytes,
    // and the 200,000 of the extended form to 4 thousand million.
    const std::string big_entity =
        "<!DOCTYPE x:xmpmeta [<!ENTITY big \"" + std::string(20000, 'x') + "\">]>";
    const std::string external =
        "<!DOCTYPE x:xmpmeta [<!ENTITY leak SYSTEM \"file://" + secret_path_ + "\">]>";
    // `%p;` pulls the DTD file into the internal subset, which would define both `leak` and
    // `inner`. The next prolog names the same file as the external subset instead.
    const std::string parameter =
        "<!DOCTYPE x:xmpmeta [<!ENTITY % p SYSTEM \"file://" + dtd_path_ + "\"> %p;]>";
    const std::string external_dtd = "<!DOCTYPE x:xmpmeta SYSTEM \"file://" + dtd_path_ + "\">";
    // The names differ because a repeated attribute is itself an XML error, which would fail the
    // parse before showing that the count is limited.
    std::string many_attributes;
    for (int i = 0; i < 2000; ++i) many_attributes += " a" + std::to_string(i) + "=\"\"";
    std::string huge_attributes;
    for (int i = 0; i < 1000000; ++i) huge_attributes += " a" + std::to_string(i) + "=\"\"";
    std::string huge_namespaces;
    for (int i = 0; i < 200000; ++i) {
      huge_namespaces += " xmlns:p" + std::to_string(i) + "=\"u" + std::to_string(i) + "\"";
    }

    // The last field is matched as a substring, so "too many" accepts the wording of more than one
    // limit. The extended deep-nesting packet does not close its million elements; the refusal has
    // to come while they are being opened. Attributes count as nodes too: 250,000 elements with 4
    // attributes each make 1,250,000.
    return {
        {"nested entities", Wrapped(laughs, "<GImage:Data>&l12;</GImage:Data>"),
         Wrapped(laughs, "<GImage:Data>&l12;</GImage:Data>"), "document type declaration"},
        {"one large entity referenced many times",
         Wrapped(big_entity, "<GImage:Data>" + Repeat("&big;", 8000) + "</GImage:Data>"),
         Wrapped(big_entity, "<GImage:Data>" + Repeat("&big;", 200000) + "</GImage:Data>"),
         "document type declaration"},
        {"external entity naming a local file",
         Wrapped(external, "<GImage:Data>&leak;</GImage:Data>"),
         Wrapped(external, "<GImage:Data>&leak;</GImage:Data>"), "document type declaration"},
        {"external parameter entity", Wrapped(parameter, "<GImage:Data>&inner;</GImage:Data>"),
         Wrapped(parameter, "<GImage:Data>&leak;&inner;</GImage:Data>"),
         "document type declaration"},
        {"external DTD", Wrapped(external_dtd, "<GImage:Data>&leak;</GImage:Data>"),
         Wrapped(external_dtd, "<GImage:Data>&inner;</GImage:Data>"), "document type declaration"},
        {"UTF-16 with a DOCTYPE",
         ToUtf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" +
                   Wrapped(laughs, "<GImage:Data>&l12;</GImage:Data>")),
         ToUtf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" +
                   Wrapped(external, "<GImage:Data>&leak;</GImage:Data>")),
         "document type declaration"},
        {"deep nesting", Wrapped("", Repeat("<a>", 300) + Repeat("</a>", 300)),
         Wrapped("", Repeat("<a>", 1000000)), "elements nested too deeply"},
        {"many attributes", Wrapped("", "<a" + many_attributes + "/>"),
         Wrapped("", "<a" + huge_attributes + "/>"), "too many attributes"},
        {"many namespace declarations", "", Wrapped("", "<a" + huge_namespaces + "/>"), "too many"},
        // A tree of a million small nodes or more: 150 to 200 bytes of memory each.
        {"a million empty elements", "", Wrapped("", Repeat("<a/>", 1000000)), "too many nodes"},
        {"a million comments", "", Wrapped("", Repeat("<!---->", 1000000)), "too many nodes"},
        {"a million instructions", "", Wrapped("", Repeat("<?a?>", 1000000)), "too many nodes"},
        {"a million texts between elements", "", Wrapped("", Repeat("<a/>x", 1000000)),
         "too many nodes"},
        {"250,000 elements of 4 attributes", "",
         Wrapped("", Repeat("<a b=\"\" c=\"\" d=\"\" e=\"\"/>", 250000)), "too many nodes"},
        {"undefined entity", Wrapped("", "<GImage:Data>&leak;</GImage:Data>"),
         Wrapped("", "<GImage:Data>&leak;</GImage:Data>"), nullptr},
    };
  }

  nelu_test::TempDir files_;
  std::string secret_path_;
  std::string dtd_path_;
};

// With a reason, the parser must log three lines in order: the refusal, the failed section and the
// caller's summary. Without one, the refusal line must be absent. The size is asserted before the
// lines are indexed; that assertion leaves only this helper, and the caller goes on.
void ExpectCleanFailure(const Result& result, const char* reason, const char* failed,
                        const char* present) {
  EXPECT_FALSE(result.ok);
  EXPECT_LT(result.seconds, 5.0);
  EXPECT_LT(result.peak_bytes, size_t{64} << 20);
  EXPECT_THAT(result.everything, Not(HasSubstr(kSecret)));
  if (reason != nullptr) {
    ASSERT_EQ(result.parser_lines.size(), 3u) << ::testing::PrintToString(result.parser_lines);
    EXPECT_THAT(result.parser_lines[0], HasSubstr(std::string("5 XMP packet refused: ") + reason));
    EXPECT_EQ(result.parser_lines[1], failed);
    EXPECT_EQ(result.parser_lines[2], present);
  } else {
    EXPECT_THAT(result.parser_lines, ElementsAre(failed, present));
  }
}

TEST_F(HostileXmpTest, StandardPacketsFailCleanly) {
  for (const HostileCase& c : Cases()) {
    if (c.standard.empty()) continue;
    SCOPED_TRACE(c.name);
    // A segment holds at most 65,533 payload bytes, and the XMP signature takes some of them;
    // 65,000 leaves room for it.
    ASSERT_LE(c.standard.size(), 65000u);
    Result result = ReadAll(xmp_build::Photo(c.standard));
    ExpectCleanFailure(result, c.reason, "5 Failed to parse standard section.",
                       "5 Could not parse first section.");
    EXPECT_FALSE(result.standard_set);
  }
}

TEST_F(HostileXmpTest, ExtendedPacketsFailCleanly) {
  for (const HostileCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Result result = ReadAll(xmp_build::Photo(StandardNaming(kGuid), c.extended, kGuid));
    ExpectCleanFailure(result, c.reason, "5 Failed to parse extended sections.",
                       "5 Extended sections present, but could not be parsed.");
    // A bad extended packet makes the whole read return false, yet the standard section parsed
    // before it stays in the XmpData.
    EXPECT_TRUE(result.standard_set);
    EXPECT_FALSE(result.extended_set);
  }
}

// The counterpart of the refusals: 250 nested elements plus the three outer levels make 253 and
// must read, where 303 are refused; 1000 attributes pass, where 2000 do not.
TEST_F(HostileXmpTest, PacketsAtTheLimitsRead) {
  std::string attributes;
  for (int i = 0; i < 1000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  std::string namespaces;
  for (int i = 0; i < 1000; ++i) namespaces += " xmlns:p" + std::to_string(i) + "=\"u\"";
  // The root, rdf:RDF and rdf:Description take three levels.
  const std::string deep = Repeat("<a>", 250) + Repeat("</a>", 250);
  // Nodes: the root, rdf:RDF with its namespace declaration, the
  // Description with its attribute and namespace declaration, and
  // GImage:Data with its text come to 10.
  const std::string many_nodes = Repeat("<a/>", kMaxXmlNodes - 10);
  const std::string bodies[] = {"<a" + attributes + "/>", "<a" + namespaces + "/>", deep,
                                many_nodes};
  for (const std::string& body : bodies) {
    const std::string extended = Wrapped("", body + "<GImage:Data>QUJD</GImage:Data>");
    // Bodies that fit one segment are also tried as the standard packet. There they go without the
    // GImage:Data element that the extended form carries.
    if (body.size() < 65000) {
      Result as_standard = ReadAll(xmp_build::Photo(Wrapped("", body)));
      EXPECT_TRUE(as_standard.ok);
    }
    Result as_extended = ReadAll(xmp_build::Photo(StandardNaming(kGuid), extended, kGuid));
    EXPECT_TRUE(as_extended.ok);
    EXPECT_TRUE(as_extended.extended_set);
  }

  // UTF-16 without a DOCTYPE is ordinary XML.
  const std::string utf16 = ToUtf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" +
                                      Wrapped("", "<GImage:Data>QUJD</GImage:Data>"));
  Result result = ReadAll(xmp_build::Photo(StandardNaming(kGuid), utf16, kGuid));
  EXPECT_TRUE(result.ok);
  // QUJD is the element's text, so finding it shows that the UTF-16 packet was really decoded and
  // not merely accepted.
  EXPECT_THAT(result.everything, HasSubstr("QUJD"));

  // A large legitimate extended packet: one multi-megabyte Base64 attribute.
  const std::string large = xmp_build::Packet(xmp_build::Description(
      xmp_build::Xmlns("GImage") + " GImage:Data=\"" + std::string(6 << 20, 'A') + "\""));
  result = ReadAll(xmp_build::Photo(StandardNaming(kGuid), large, kGuid));
  EXPECT_TRUE(result.ok);
  EXPECT_LT(result.seconds, 5.0);
}

}  // namespace
}  // namespace xmpmeta
