// XMP reader: the failure table with its exact messages, packet-end search,
// extended chunk matching and placement by offset, the file forms, and
// photos written by the XMP writer read back.
#include "xmpmeta/xmp_parser.h"

#include <android/log_capture_internal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/image_util.h"
#include "support/jpeg_fixtures.h"
#include "xmpmeta/external/strings/escaping.h"
#include "xmpmeta/refusing_allocators.h"
#include "xmpmeta/safe_xml_read_internal.h"
#include "xmpmeta/xml/search.h"
#include "xmpmeta/xml/utils.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser_internal.h"
#include "xmpmeta/xmp_photo_builder.h"
#include "xmpmeta/xmp_segments_util.h"
#include "xmpmeta/xmp_writer.h"
#include "xmpmeta/xmp_writer_internal.h"

namespace xmpmeta {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using xmp_build::ChunkPayload;
using xmp_build::Chunks;
using xmp_build::JpegWith;
using xmp_build::StandardPayload;

// Feeds the XMP reader JPEGs assembled in memory from a standard packet and extended chunks, and
// checks the result, both documents and the exact log lines. Most checks go through Read(), which
// runs one parse under a log capture and copies what came out into plain strings, so that tables
// of cases can be compared by value. Later tests call the path, stream and status forms directly,
// for what a bool and a log cannot show or for behaviour tied to real files. The last test goes
// the other way round: it lets the XMP writer produce the photo and expects the reader to return
// the same documents.
constexpr char kGuid[] = "0123456789abcdef0123456789abcdef";

// An empty GUID leaves the Description without any xmpNote attribute, which is how the cases
// without an extended packet are made. The GUID goes into the attribute unescaped, so it must hold
// no quote or markup character.
std::string StandardPacket(const std::string& guid) {
  std::string attributes;
  if (!guid.empty()) {
    attributes = xmp_build::Xmlns("xmpNote") + " xmpNote:HasExtendedXMP=\"" + guid + "\"";
  }
  return xmp_build::Packet(xmp_build::Description(attributes));
}

// The data is placed unescaped between double quotes and is compared later as attribute text, so
// callers pass plain letters and digits.
std::string ExtendedPacket(const std::string& data) {
  return xmp_build::Packet(
      xmp_build::Description(xmp_build::Xmlns("GImage") + " GImage:Data=\"" + data + "\""));
}

// What one read left behind, copied to strings so that it outlives the XmpData and its libxml2
// documents.
struct Outcome {
  bool ok = false;
  std::string standard;  // whole document text, "" when null
  std::string extended;
  std::vector<std::string> parser_lines;  // "priority message" of xmp_parser.cc lines
  // Lines from every source file as "file: priority message". They are shown when a check fails
  // and are not compared themselves.
  std::vector<std::string> all_lines;
};

// Runs the in-memory form once. A failed read may still have set the standard section, so both
// sections are copied whatever the result.
Outcome Read(const std::string& bytes, bool skip_extended) {
  Outcome outcome;
  XmpData xmp;
  // The capture has to start before the parse and is stopped right after it, so the records belong
  // to this one read.
  android_host::ScopedLogCapture capture;
  outcome.ok = ReadXmpFromMemory(bytes, skip_extended, &xmp);
  for (const auto& record : capture.Stop()) {
    std::string line = std::to_string(record.priority) + " " + xmp_test::XmpMessage(record);
    outcome.all_lines.push_back(xmp_test::XmpFile(record) + ": " + line);
    // Lines logged by other source files are left out here, so the exact lists in the tables pin
    // down the parser's own messages and do not change with what its helpers log.
    if (xmp_test::XmpFile(record) == "xmp_parser.cc") outcome.parser_lines.push_back(line);
  }
  // Turned into text after the capture has stopped, so nothing logged by the conversion is counted
  // as a line of the read.
  if (xmp.StandardSection() != nullptr)
    outcome.standard = xml::XmlDocToString(xmp.StandardSection());
  if (xmp.ExtendedSection() != nullptr)
    outcome.extended = xml::XmlDocToString(xmp.ExtendedSection());
  return outcome;
}

// GImage:Data of the extended document text, or "" when it has none.
std::string DataAttribute(const std::string& document) {
  return xmp_test::AttributeValue(document, "GImage:Data");
}

// The leading digit in these texts is the Android log priority that Read() puts in front: 5 is a
// warning, 6 an error.
const char kNoSections[] = "5 No sections found.";
const char kFirstSection[] = "5 Could not parse first section.";
const char kStandardFailed[] = "5 Failed to parse standard section.";
// Given when the packet's closing '>' is not found. It is not the last line of such a read: the
// standard section's own failure follows, as the two table rows that begin with it show.
const char kNoEnd[] = "5 Failed to find the end of the XMP meta content.";
const char kExtendedFailed[] = "5 Failed to parse extended sections.";
// Closes a read whose standard packet was good but whose extended packet was not. The line before
// it gives the cause, either the general failure above or a refusal with its reason.
const char kExtendedPresent[] = "5 Extended sections present, but could not be parsed.";

// One row of the table: the JPEG, how it is read, and all that is expected to come out.
struct TableCase {
  const char* name;
  std::string bytes;
  bool skip_extended;
  bool ok;
  // Independent of `ok`: a read that fails on the extended packet still keeps the standard
  // document, so false and true stand side by side in those rows.
  bool standard_set;
  std::string extended_data;  // expected GImage:Data of the extended document ("" = none)
  // The exact parser lines, in order. An empty list means the parser must log nothing.
  std::vector<std::string> lines;
};

// Builds the shared payloads first and then the rows. In each list of payloads the standard packet
// comes first, because it names the GUID by which the chunks after it are chosen.
std::vector<TableCase> TableCases() {
  const std::string standard = StandardPayload(StandardPacket(kGuid));
  const std::string extended = ExtendedPacket("QUJD");
  // The length of the whole extended packet, which each of its chunks repeats. It is not the
  // length of the chunk's own data, so a chunk of 40 bytes still declares n.
  const uint32_t n = static_cast<uint32_t>(extended.size());
  std::string upper_guid = kGuid;
  // Only the letters a to f change, so this GUID differs from kGuid in case alone and shows that
  // the comparison is exact.
  for (char& c : upper_guid) c = static_cast<char>(toupper(c));
  nelu_test::JpegFixtureOptions exif;
  exif.exif = true;
  // An APP1 segment that is not XMP. The same bytes give different lines by mode: "Could not parse
  // first section." when the extended packet is wanted too, "No sections found." when only the
  // standard one is.
  const std::string exif_jpeg = nelu_test::MakeJpeg(exif);

  std::vector<std::string> in_order = {standard};
  // Pieces of 40 bytes make several chunks out of a short packet. Element 1 is therefore the chunk
  // at offset 0, which a later row places after the scan data.
  for (const std::string& c : Chunks(kGuid, extended, 40)) in_order.push_back(c);
  std::vector<std::string> reversed = {standard};
  std::vector<std::string> chunks = Chunks(kGuid, extended, 40);
  // Last chunk first, so joining the data in file order would give broken XML. Only placement by
  // offset restores the packet.
  reversed.insert(reversed.end(), chunks.rbegin(), chunks.rend());
  // Same total and offset 0 as the real first chunk but other bytes. If GUIDs were matched without
  // regard to case, this would clash with that chunk and fail the read.
  std::vector<std::string> with_others = {standard, ChunkPayload(upper_guid, n, 0, "junk")};
  with_others.insert(with_others.end(), chunks.begin(), chunks.end());
  // Complete in itself, with 3 bytes declared and 3 present, so the GUID is the one reason to pass
  // it over.
  with_others.push_back(ChunkPayload("ffffffffffffffffffffffffffffffff", 3, 0, "xyz"));

  // 32 + 8 = 40 characters. The first 32 fill a chunk's GUID field and the other 8 land where its
  // 4-byte total and 4-byte offset are expected, so such chunks cannot be read as written.
  const std::string guid40 = std::string(kGuid) + "01234567";
  std::vector<std::string> long_guid = {StandardPayload(StandardPacket(guid40))};
  const std::vector<std::string> long_chunks = Chunks(guid40, extended, 40);
  long_guid.insert(long_guid.end(), long_chunks.rbegin(), long_chunks.rend());

  // Chunks numbered 0, 1, 2 would stand here as 2, 1, 0, 0, 1, 2. A copy is thus met both right
  // after its twin and far away from it.
  std::vector<std::string> copies = {standard};
  copies.insert(copies.end(), chunks.rbegin(), chunks.rend());
  copies.insert(copies.end(), chunks.begin(), chunks.end());

  // The pair expected wherever the standard packet is read, names a GUID, and the chunks give no
  // usable packet. Both lines are needed, in this order.
  const std::vector<std::string> failed = {kExtendedFailed, kExtendedPresent};
  // Some rows rest on arithmetic. An empty chunk's payload is 35 bytes of signature, 32 of GUID, 4
  // of total and 4 of offset, 75 in all: cut to 69 it ends inside the total, cut to 74 it lacks
  // the last byte of the offset. In the gap row bytes 10 to 19 are absent; in the overlap row
  // bytes 20 to 29 come twice. The 29-byte payload is all signature, hence content length 0.
  return {
      {"not a JPEG", "hello", false, false, false, "", {kNoSections}},
      {"no APP1 segment", nelu_test::MakeJpeg(), false, false, false, "", {kNoSections}},
      {"EXIF APP1 only", exif_jpeg, false, false, false, "", {kFirstSection}},
      {"EXIF APP1 only, standard packet wanted", exif_jpeg, true, false, false, "", {kNoSections}},
      {"29-byte standard payload",
       JpegWith({nelu_test::XmpSignature()}),
       false,
       false,
       false,
       "",
       {kNoEnd, "6 Invalid content length: 0", kFirstSection}},
      {"no closing '>'",
       JpegWith({StandardPayload("<x:xmpmeta")}),
       false,
       false,
       false,
       "",
       {kNoEnd, kStandardFailed, kFirstSection}},
      {"malformed standard packet",
       JpegWith({StandardPayload("<a><b></a>")}),
       false,
       false,
       false,
       "",
       {kStandardFailed, kFirstSection}},
      {"no HasExtendedXMP",
       JpegWith({StandardPayload(StandardPacket(""))}),
       false,
       true,
       true,
       "",
       {}},
      {"no HasExtendedXMP, standard packet only",
       JpegWith({StandardPayload(StandardPacket(""))}),
       true,
       true,
       true,
       "",
       {}},
      {"GUID named, extended skipped", JpegWith({standard}), true, true, true, "", {}},
      {"GUID named, no chunks", JpegWith({standard}), false, false, true, "", failed},
      {"GUID in another case", JpegWith({standard, ChunkPayload(upper_guid, n, 0, extended)}),
       false, false, true, "", failed},
      {"chunks after the scan data", JpegWith({standard}, nelu_test::Segment(0xE1, in_order[1])),
       false, false, true, "", failed},
      {"one chunk",
       JpegWith({standard, ChunkPayload(kGuid, n, 0, extended)}),
       false,
       true,
       true,
       "QUJD",
       {}},
      {"chunks in file order", JpegWith(in_order), false, true, true, "QUJD", {}},
      // The GUID is found by the xmpNote namespace URI on a top-level
      // Description, whatever the prefix.
      {"HasExtendedXMP under another prefix",
       JpegWith({StandardPayload(xmp_build::Packet(
                     xmp_build::Description(std::string("xmlns:note=\"") + xmp_build::kNoteNs +
                                            "\" note:HasExtendedXMP=\"" + kGuid + "\""))),
                 ChunkPayload(kGuid, n, 0, extended)}),
       false,
       true,
       true,
       "QUJD",
       {}},
      {"xmpNote prefix bound to another URI",
       JpegWith({StandardPayload(xmp_build::Packet(xmp_build::Description(
                     std::string("xmlns:xmpNote=\"http://example.com/not-note/\" "
                                 "xmpNote:HasExtendedXMP=\"") +
                     kGuid + "\""))),
                 ChunkPayload(kGuid, n, 0, extended)}),
       false,
       true,
       true,
       "",
       {}},
      {"HasExtendedXMP nested in a struct",
       JpegWith(
           {StandardPayload(xmp_build::Packet(xmp_build::Description(
                "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" " + xmp_build::Xmlns("xmpNote"),
                std::string("<exif:Flash rdf:parseType=\"Resource\"><xmpNote:HasExtendedXMP>") +
                    kGuid + "</xmpNote:HasExtendedXMP></exif:Flash>"))),
            ChunkPayload(kGuid, n, 0, extended)}),
       false,
       true,
       true,
       "",
       {}},
      // A chunk belongs to the named GUID only by its whole 32-byte GUID
      // field: under "0123" this chunk's field goes on with a total and an
      // offset that would place its data.
      {"4-character GUID",
       JpegWith({StandardPayload(StandardPacket("0123")), ChunkPayload("0123", n, 0, extended)}),
       false, false, true, "", failed},
      {"chunks out of file order", JpegWith(reversed), false, true, true, "QUJD", {}},
      {"chunks of other GUIDs ignored", JpegWith(with_others), false, true, true, "QUJD", {}},
      // Nor do chunks written under a GUID of another length.
      {"a GUID shorter than 32 characters",
       JpegWith({StandardPayload(StandardPacket("ABC")), ChunkPayload("ABC", n, 0, extended)}),
       false, false, true, "", failed},
      {"a GUID longer than 32 characters, chunks out of file order", JpegWith(long_guid), false,
       false, true, "", failed},
      {"empty last chunk",
       JpegWith({standard, ChunkPayload(kGuid, n, 0, extended), ChunkPayload(kGuid, n, n, "")}),
       false,
       true,
       true,
       "QUJD",
       {}},
      // A segment of the GUID too short for the chunk header's length and
      // offset is no chunk: it is ignored, before or after the chunks.
      {"matching segment shorter than the chunk header, after the chunks",
       JpegWith({standard, ChunkPayload(kGuid, n, 0, extended),
                 std::string(ChunkPayload(kGuid, 0, 0, "")).substr(0, 69)}),
       false,
       true,
       true,
       "QUJD",
       {}},
      {"matching segment shorter than the chunk header, before the chunks",
       JpegWith({standard, std::string(ChunkPayload(kGuid, 0, 0, "")).substr(0, 74),
                 ChunkPayload(kGuid, n, 0, extended)}),
       false,
       true,
       true,
       "QUJD",
       {}},
      {"chunks leave a gap",
       JpegWith({standard, ChunkPayload(kGuid, n, 0, extended.substr(0, 10)),
                 ChunkPayload(kGuid, n, 20, extended.substr(20))}),
       false, false, true, "", failed},
      {"chunks overlap",
       JpegWith({standard, ChunkPayload(kGuid, n, 0, extended.substr(0, 30)),
                 ChunkPayload(kGuid, n, 20, extended.substr(20))}),
       false, false, true, "", failed},
      // An identical copy of a chunk (offset, length and bytes) adds
      // nothing and is passed over; a different chunk at a chunk's place
      // makes the packet ambiguous.
      {"same chunk twice",
       JpegWith(
           {standard, ChunkPayload(kGuid, n, 0, extended), ChunkPayload(kGuid, n, 0, extended)}),
       false,
       true,
       true,
       "QUJD",
       {}},
      {"every chunk twice, the copies first and in reverse order",
       JpegWith(copies),
       false,
       true,
       true,
       "QUJD",
       {}},
      {"a chunk and a different one of its length at its offset",
       JpegWith({standard, ChunkPayload(kGuid, n, 0, extended.substr(0, 40)),
                 ChunkPayload(kGuid, n, 0, std::string(40, ' ')),
                 ChunkPayload(kGuid, n, 40, extended.substr(40))}),
       false, false, true, "", failed},
      {"a copy of a chunk cut short at its offset",
       JpegWith({standard, ChunkPayload(kGuid, n, 0, extended.substr(0, 40)),
                 ChunkPayload(kGuid, n, 0, extended.substr(0, 39)),
                 ChunkPayload(kGuid, n, 40, extended.substr(40))}),
       false, false, true, "", failed},
      {"chunks disagree on the total",
       JpegWith({standard, ChunkPayload(kGuid, n, 0, extended.substr(0, 30)),
                 ChunkPayload(kGuid, n + 1, 30, extended.substr(30))}),
       false, false, true, "", failed},
      {"chunks short of the total", JpegWith({standard, ChunkPayload(kGuid, n + 5, 0, extended)}),
       false, false, true, "", failed},
      {"declared 4 GB total", JpegWith({standard, ChunkPayload(kGuid, 0xFFFFFFFFu, 0, extended)}),
       false, false, true, "", failed},
      {"offset past the total", JpegWith({standard, ChunkPayload(kGuid, n, n, extended)}), false,
       false, true, "", failed},
      {"extended packet not XML", JpegWith({standard, ChunkPayload(kGuid, 5, 0, "<a><b")}), false,
       false, true, "", failed},
      {"zero-length extended packet", JpegWith({standard, ChunkPayload(kGuid, 0, 0, "")}), false,
       false, true, "", failed},
  };
}

TEST(XmpParserTest, FailureTableAndChunkAssembly) {
  for (const TableCase& c : TableCases()) {
    SCOPED_TRACE(c.name);
    Outcome outcome = Read(c.bytes, c.skip_extended);
    EXPECT_EQ(outcome.ok, c.ok);
    // Empty text stands for a null document, so this compares whether the section was set at all.
    EXPECT_EQ(!outcome.standard.empty(), c.standard_set);
    EXPECT_EQ(DataAttribute(outcome.extended), c.extended_data);
    // DataAttribute also gives "" for a document that merely lacks the attribute. Checking the
    // whole text makes sure no extended document was set.
    if (c.extended_data.empty()) {
      EXPECT_THAT(outcome.extended, IsEmpty());
    }
    // On a mismatch the lines of all files are printed, since the cause is often logged by a
    // helper and not by the parser.
    EXPECT_THAT(outcome.parser_lines, ElementsAreArray(c.lines))
        << ::testing::PrintToString(outcome.all_lines);
  }
}

// Both the end instruction and the padding carry a '>' of their own. Cutting the payload at its
// last '>' would keep the word "padding" after the root element, which is not well-formed.
TEST(XmpParserTest, PacketEndDropsTrailingInstructionAndPadding) {
  // Bytes after the end instruction would not be XML; the packet ends at
  // the root element's closing '>'.
  const std::string packet = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>" +
                             StandardPacket("") + "\n<?xpacket end='w'?>" + std::string(2000, ' ') +
                             "padding ?>";
  Outcome outcome = Read(JpegWith({StandardPayload(packet)}), false);
  EXPECT_TRUE(outcome.ok);
  EXPECT_THAT(outcome.parser_lines, IsEmpty());
  EXPECT_NE(outcome.standard.find("rdf:Description"), std::string::npos);
}

TEST(XmpParserTest, HasExtendedXmpInALaterDescription) {
  // Other writers keep the GUID in its own rdf:Description, before or after
  // the others.
  const std::string packet = xmp_build::Packet(
      xmp_build::Description(xmp_build::Xmlns("GPano") + " GPano:CroppedAreaLeftPixels=\"0\"") +
      xmp_build::Description(xmp_build::Xmlns("xmpNote"), std::string("<xmpNote:HasExtendedXMP>") +
                                                              kGuid + "</xmpNote:HasExtendedXMP>"));
  const std::string extended = ExtendedPacket("QUJD");
  Outcome outcome =
      Read(JpegWith({StandardPayload(packet), ChunkPayload(kGuid, extended.size(), 0, extended)}),
           false);
  EXPECT_TRUE(outcome.ok);
  // This is the check that counts. A reader that missed the GUID would still return true, as it
  // does for a packet that has none, but with no extended document.
  EXPECT_EQ(DataAttribute(outcome.extended), "QUJD");
}

// Two xmpNote:HasExtendedXMP (two GUIDs, each with its chunks, or one GUID
// twice) name no one packet: ExifTool takes the last, this reader took the
// first. Neither is read, with a line that says why; the status tells the
// tool the same.
TEST(XmpParserTest, RepeatedHasExtendedXmpReadsNoExtendedPacket) {
  // Each GUID has its own complete chunk in the file, so either packet could be read alone. The
  // refusal can come only from the repeated property.
  const std::string other = "fedcba9876543210fedcba9876543210";
  const std::string extended = ExtendedPacket("QUJD");
  const std::string other_extended = ExtendedPacket("REVG");
  auto note = [](const std::string& guid) {
    return xmp_build::Xmlns("xmpNote") + " xmpNote:HasExtendedXMP=\"" + guid + "\"";
  };
  // The repeats are, in turn, two GUIDs in two Descriptions, an attribute and a child element of
  // one Description, and the same GUID twice. The last shows that equal values do not make a
  // repeat acceptable.
  const std::string packets[] = {
      xmp_build::Packet(xmp_build::Description(note(kGuid)) + xmp_build::Description(note(other))),
      xmp_build::Packet(xmp_build::Description(
          note(kGuid), "<xmpNote:HasExtendedXMP>" + other + "</xmpNote:HasExtendedXMP>")),
      xmp_build::Packet(xmp_build::Description(note(kGuid)) + xmp_build::Description(note(kGuid))),
  };
  for (const std::string& packet : packets) {
    SCOPED_TRACE(packet);
    const std::string jpeg =
        JpegWith({StandardPayload(packet), ChunkPayload(kGuid, extended.size(), 0, extended),
                  ChunkPayload(other, other_extended.size(), 0, other_extended)});
    Outcome outcome = Read(jpeg, false);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.standard, "");
    EXPECT_EQ(outcome.extended, "");
    // The refusal takes the place of "Failed to parse extended sections."; the closing line stays
    // the same.
    EXPECT_EQ(outcome.parser_lines,
              (std::vector<std::string>{"5 XMP packet refused: xmpNote:HasExtendedXMP given more "
                                        "than once",
                                        kExtendedPresent}));
    // Read a second time through the status form, because Read() returns just a bool and log
    // lines.
    XmpData xmp;
    XmpReadStatus status;
    std::istringstream in(jpeg);
    EXPECT_FALSE(ReadXmpWithStatus(&in, false, &xmp, &status));
    EXPECT_EQ(status.failure, XmpReadStatus::kExtendedRefused);
    EXPECT_EQ(status.reason, "xmpNote:HasExtendedXMP given more than once");
  }
}

// Why a read failed, as the tool reports it: the hardened parse's reason for
// a refused extended packet, "not well-formed XML" with libxml2's first
// error and its line in the packet, chunks that make no packet (the chunk
// rule's reason), or a standard packet that cannot be read.
TEST(XmpParserTest, StatusTellsWhyTheReadFailed) {
  const std::string standard = StandardPayload(StandardPacket(kGuid));
  // Splits the packet into chunks of at most 65000 bytes, so that each fits in a JPEG segment.
  // Short packets take one chunk; the one with 200000 "<a/>" elements has over 800000 bytes and
  // takes 13.
  auto with_extended = [&](const std::string& extended) {
    std::vector<std::string> payloads = {standard};
    for (const std::string& chunk : Chunks(kGuid, extended, 65000)) payloads.push_back(chunk);
    return JpegWith(payloads);
  };
  // The failure value tells how far the read came. kStandard means the first packet could not be
  // read, kExtendedMissing that the chunks make no packet, and kExtendedRefused that they were
  // joined but the XML was turned down. In the gap row the chunks cover 0 to 9 and 12 to 19 of 20
  // bytes, so the end is right and offset 10 is the first one absent.
  const struct {
    const char* name;
    std::string jpeg;
    XmpReadStatus::Failure failure;
    const char* reason;
  } cases[] = {
      {"good", with_extended(ExtendedPacket("QUJD")), XmpReadStatus::kNone, ""},
      {"document type declaration",
       with_extended("<!DOCTYPE x [<!ENTITY a \"b\">]>" + ExtendedPacket("QUJD")),
       XmpReadStatus::kExtendedRefused, "document type declaration"},
      {"too many nodes",
       with_extended(xmp_build::Packet(
           xmp_build::Description("", xmp_build::Repeat("<a/>", static_cast<int>(kMaxXmlNodes))))),
       XmpReadStatus::kExtendedRefused, "too many nodes (more than 200000)"},
      {"not well-formed", with_extended(ExtendedPacket("QUJD") + "<"),
       XmpReadStatus::kExtendedRefused,
       "not well-formed XML: line 1: Extra content at the end of the document"},
      {"not well-formed on line 3",
       with_extended("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n\n<a></b>"),
       XmpReadStatus::kExtendedRefused,
       "not well-formed XML: line 3: Opening and ending tag mismatch: a line 3 and b"},
      {"no chunk", JpegWith({standard}), XmpReadStatus::kExtendedMissing, "no chunk has that GUID"},
      {"a gap",
       JpegWith({standard, ChunkPayload(kGuid, 20, 0, "0123456789"),
                 ChunkPayload(kGuid, 20, 12, "01234567")}),
       XmpReadStatus::kExtendedMissing, "gap at offset 10"},
      {"lengths disagree",
       JpegWith({standard, ChunkPayload(kGuid, 20, 0, "0123456789"),
                 ChunkPayload(kGuid, 21, 10, "0123456789")}),
       XmpReadStatus::kExtendedMissing, "the chunks disagree on the packet length"},
      {"standard not well-formed", JpegWith({StandardPayload("<a><b></a>")}),
       XmpReadStatus::kStandard,
       "not well-formed XML: line 1: Opening and ending tag mismatch: b line 1 and a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XmpData xmp;
    XmpReadStatus status;
    std::istringstream in(c.jpeg);
    // Holds the log lines of the expected failures. They are not looked at, since the status alone
    // is under test here.
    android_host::ScopedLogCapture quiet;
    EXPECT_EQ(ReadXmpWithStatus(&in, false, &xmp, &status), c.failure == XmpReadStatus::kNone);
    EXPECT_EQ(status.failure, c.failure);
    // Compared word for word, libxml2's own error text included, so a libxml2 that words these
    // errors differently would fail the rows for malformed XML.
    EXPECT_EQ(status.reason, c.reason);
  }
}

// An XmpData may be used again. Whatever it held must be gone after a read, whether that read
// fails or succeeds.
TEST(XmpParserTest, ResetsTheXmpDataFirst) {
  std::unique_ptr<XmpData> xmp = CreateXmpData(true);
  // Without an extended section to begin with, the null checks below would pass even if nothing
  // were reset.
  ASSERT_NE(xmp->ExtendedSection(), nullptr);
  EXPECT_FALSE(ReadXmpFromMemory("not a jpeg", false, xmp.get()));
  EXPECT_EQ(xmp->StandardSection(), nullptr);
  EXPECT_EQ(xmp->ExtendedSection(), nullptr);

  // Filled again for the second half: a successful read of a photo without an extended packet must
  // not leave the old extended section beside the new standard one.
  xmp = CreateXmpData(true);
  EXPECT_TRUE(ReadXmpFromMemory(JpegWith({StandardPayload(StandardPacket(""))}), false, xmp.get()));
  EXPECT_NE(xmp->StandardSection(), nullptr);
  EXPECT_EQ(xmp->ExtendedSection(), nullptr);
}

TEST(XmpParserTest, FileNamesAndMissingFiles) {
  nelu_test::TempDir files;
  const std::string photo = JpegWith({StandardPayload(StandardPacket(""))});
  struct NameCase {
    const char* name;
    bool accepted;
  };
  // The end of the name decides, in any letter case. No dot is required, so "photojpg" passes,
  // while "photo.jpg.txt" is refused although it contains ".jpg".
  const NameCase cases[] = {{"photo.jpg", true},     {"PHOTO.JPG", true},  {"photo.JpEg", true},
                            {"photojpg", true},      {"photo.png", false}, {"photo.jpe", false},
                            {"photo.jpg.txt", false}};
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = files.Write(c.name, photo);
    XmpData xmp;
    android_host::ScopedLogCapture capture;
    EXPECT_EQ(ReadXmpHeader(path, false, &xmp), c.accepted);
    const auto records = capture.Stop();
    if (c.accepted) {
      EXPECT_NE(xmp.StandardSection(), nullptr);
    } else {
      // Refused by name, before the (readable, valid) file is opened.
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].priority, 5);
      EXPECT_EQ(xmp_test::XmpMessage(records[0]), "XMP parse: only JPEG file is supported");
    }
  }

  // The name passes the extension check, so the failure comes from opening the file. Its mixed
  // case also shows that the message repeats the path as given.
  const std::string missing = files.File("Missing.JPG");
  XmpData xmp;
  android_host::ScopedLogCapture capture;
  EXPECT_FALSE(ReadXmpHeader(missing, true, &xmp));
  const auto records = capture.Stop();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(xmp_test::XmpMessage(records[0]), " Could not read file: " + missing);
}

// Anything but a regular file is refused before it is read, with one line:
// a directory, a device (through a link with a JPEG name) and a FIFO with
// no writer, which must not be waited on. The FIFO case runs in a child
// process, so that a read that waits ends as a failure, not a stuck test.
TEST(XmpParserTest, OnlyRegularFilesAreRead) {
  nelu_test::TempDir files;
  const std::string photo =
      files.Write("photo.jpg", JpegWith({StandardPayload(StandardPacket(""))}));
  const std::string directory = files.File("directory.jpg");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  const std::string device = files.File("zero.jpg");
  // Reading /dev/zero never reaches an end of file, so a reader that only looked at the name would
  // not return.
  ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
  const std::string fifo = files.File("fifo.jpg");
  // Opening a FIFO for reading normally blocks until some process opens it for writing, and none
  // does here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = files.File("link.jpg");
  // The counterpart to the device link: a link is followed and the type of its target decides, so
  // a link to a regular photo is read.
  ASSERT_EQ(symlink(photo.c_str(), link.c_str()), 0);

  struct FileCase {
    std::string path;
    bool regular;
  };
  for (const FileCase& c : {FileCase{directory, false}, FileCase{device, false},
                            FileCase{fifo, false}, FileCase{link, true}}) {
    for (bool skip_extended : {false, true}) {
      SCOPED_TRACE(c.path + (skip_extended ? ", standard only" : ""));
      // Writes out pending stdio output before the fork. Otherwise the child would start with a
      // copy of the parent's buffers and the same text could appear twice.
      std::fflush(nullptr);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // SIGALRM ends the child after 10 seconds if the reader is stuck. The parent then sees a
        // signal instead of an exit status, and reports it as such.
        alarm(10);
        XmpData xmp;
        android_host::ScopedLogCapture capture;
        const bool ok = ReadXmpHeader(c.path, skip_extended, &xmp);
        const auto records = capture.Stop();
        // The child gathers its verdict in one bool, because a failed gtest check here would be
        // recorded in the child's memory and lost to the parent. The exit status carries the
        // answer.
        bool right = ok == c.regular;
        if (!c.regular) {
          right = right && records.size() == 1 &&
                  xmp_test::XmpMessage(records[0]) ==
                      " Could not read file: " + c.path + " (not a regular file)";
        }
        // _exit runs no destructors or exit handlers, so the child's copy of `files` is not
        // destroyed while the parent still uses the directory.
        _exit(right ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "status " << status << (WIFSIGNALED(status) ? " (killed: it waited)" : "");
    }
  }
}

// No exception leaves a reader: running out of memory while the extended
// packet is put together gives false and one line, and the standard
// packet stays read.
TEST(XmpParserTest, OutOfMemoryIsAFailureNotAnException) {
  // The sizes are chosen around the 200000-byte limit below: the joined packet has more than
  // 300000 bytes, while a segment with at most 60000 bytes of data stays under it.
  const std::string extended = ExtendedPacket(std::string(300000, 'Q'));
  std::vector<std::string> payloads = {StandardPayload(StandardPacket(kGuid))};
  for (const std::string& c : Chunks(kGuid, extended, 60000)) payloads.push_back(c);
  const std::string bytes = JpegWith(payloads);
  nelu_test::TempDir files;
  const std::string path = files.Write("photo.jpg", bytes);

  // The joined packet is a libxml2 block (large_values_internal.h).
  refusing::InstallRefusingXmlAllocator();
  for (int form = 0; form < 3; ++form) {
    SCOPED_TRACE(form);
    XmpData xmp;
    // Copies the whole photo, more than 300000 bytes, so it has to be built before the limits take
    // effect.
    std::istringstream stream(bytes);
    android_host::ScopedLogCapture capture;
    // Starts as true, so that the false expected below must have come from the reader.
    bool ok = true;
    {
      // The joined packet, not a segment.
      refusing::Limit limit(&refusing::new_from, 200000);
      // Blocks that libxml2 allocates do not go through operator new, so they need a limit of
      // their own.
      refusing::Limit xml_limit(&refusing::xml_from, 200000);
      // Form 0 reads from memory, 1 from the path and 2 from the stream. All three have to turn
      // the failed allocation into a return value.
      EXPECT_NO_THROW(ok = form == 0   ? ReadXmpFromMemory(bytes, false, &xmp)
                           : form == 1 ? ReadXmpHeader(path, false, &xmp)
                                       : ReadXmpHeader(&stream, false, &xmp));
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(xmp.StandardSection(), nullptr);
    EXPECT_EQ(xmp.ExtendedSection(), nullptr);
    // Records of all files count here. The usual pair of lines for a failed extended packet must
    // not follow the one about memory.
    const auto records = capture.Stop();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(xmp_test::XmpMessage(records[0]), "XMP parse: out of memory");
  }
  XmpData xmp;
  // The same bytes read well once the limits are gone, so the failures above came from the refused
  // blocks and not from the photo.
  EXPECT_TRUE(ReadXmpFromMemory(bytes, false, &xmp));
}

// The packet names no GUID, so the stream form succeeds without an extended packet although one
// was asked for.
TEST(XmpParserTest, StreamFormReadsFromTheStart) {
  std::istringstream stream(JpegWith({StandardPayload(StandardPacket(""))}));
  XmpData xmp;
  EXPECT_TRUE(ReadXmpHeader(&stream, false, &xmp));
  EXPECT_NE(xmp.StandardSection(), nullptr);
}

// Writes an XmpData whose extended packet text is exactly `extended_size`
// bytes, reads the file back, and compares both documents.
void RoundTripExtendedOfSize(size_t extended_size) {
  SCOPED_TRACE(extended_size);
  std::unique_ptr<XmpData> written = CreateXmpData(true);
  xmlNodePtr description = xml::GetFirstDescriptionElement(written->ExtendedSection());
  ASSERT_NE(description, nullptr);
  // The namespace is attached to the Description element and is freed with the document.
  xmlNsPtr ns = xmlNewNs(description,
                         reinterpret_cast<const xmlChar*>("http://ns.google.com/photos/1.0/image/"),
                         reinterpret_cast<const xmlChar*>("GImage"));
  // Set to an empty value first, so that the dump below measures everything except the value.
  xmlAttrPtr data = xmlSetNsProp(description, ns, reinterpret_cast<const xmlChar*>("Data"),
                                 reinterpret_cast<const xmlChar*>(""));
  std::string text;
  DumpXmpDocument(written->ExtendedSection(), &text);
  // Guards the subtraction that follows: sizes are unsigned, and a document already longer than
  // the target would wrap to a huge length.
  ASSERT_LE(text.size(), extended_size);
  // Fills up to the target. If the document with an empty value took 300 bytes, a target of 400
  // would leave 100 characters.
  std::string value(extended_size - text.size(), 'A');
  // A changing pattern can reveal data put in the wrong place, which a run of one letter would
  // hide. None of these letters needs escaping in XML, so each adds exactly one byte to the dump.
  for (size_t i = 0; i < value.size(); ++i) value[i] = "ABCDEFGH"[i % 8];
  // Names the attribute that already exists, so libxml2 replaces its value and does not add a
  // second one.
  xmlSetNsProp(description, ns, data->name, reinterpret_cast<const xmlChar*>(value.c_str()));
  DumpXmpDocument(written->ExtendedSection(), &text);
  ASSERT_EQ(text.size(), extended_size);

  std::istringstream in(nelu_test::MakeJpeg());
  std::ostringstream out;
  ASSERT_TRUE(AddXmpMetaToJpegStream(&in, *written, &out));
  // Not a rounded-up division: with c bytes per chunk, c - 1 gives 1, c gives 2, c + 1 gives 2 and
  // 2 * c gives 3. A packet that fills its last chunk exactly is followed by one more chunk
  // without data, which the reader has to accept.
  const size_t chunk_count = extended_size / ExtendedXmpChunkDataSize() + 1;
  bool well_formed = false;
  size_t extended_segments = 0;
  for (const auto& segment : xmp_test::SplitJpeg(out.str(), &well_formed)) {
    extended_segments += xmp_test::IsExtendedXmp(segment) ? 1 : 0;
  }
  EXPECT_EQ(extended_segments, chunk_count);

  Outcome outcome = Read(out.str(), false);
  ASSERT_TRUE(outcome.ok) << ::testing::PrintToString(outcome.all_lines);
  EXPECT_EQ(outcome.standard, xml::XmlDocToString(written->StandardSection()));
  EXPECT_EQ(outcome.extended, xml::XmlDocToString(written->ExtendedSection()));
  // Compared apart from the whole text, so the check also covers the attribute value that runs
  // across the chunk borders.
  EXPECT_EQ(DataAttribute(outcome.extended), value);

  // The file form reads the same, through as many buffer fills as it takes.
  nelu_test::TempDir files;
  XmpData from_file;
  ASSERT_TRUE(ReadXmpHeader(files.Write("photo.jpg", out.str()), false, &from_file));
  EXPECT_EQ(xml::XmlDocToString(from_file.StandardSection()), outcome.standard);
  EXPECT_EQ(xml::XmlDocToString(from_file.ExtendedSection()), outcome.extended);
}

TEST(XmpParserTest, WrittenPhotosReadBackAtChunkBoundaries) {
  const size_t c = ExtendedXmpChunkDataSize();
  // One small packet, the sizes on both sides of a single full chunk, an exact multiple, and
  // several chunks with a short rest. A failed ASSERT in the helper only leaves the helper, so the
  // remaining sizes still run.
  for (size_t size : {size_t{400}, c - 1, c, c + 1, 2 * c, 3 * c + 7}) {
    RoundTripExtendedOfSize(size);
  }
}

}  // namespace
}  // namespace xmpmeta
