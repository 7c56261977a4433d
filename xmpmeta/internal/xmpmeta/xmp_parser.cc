// XMP reader: finds the standard XMP APP1 segment of a JPEG, parses its
// packet, and assembles and parses the extended packet that it names.
//
// Extended chunks are placed by their offset field into one buffer of the
// total length that they declare. The chunks must agree on that length and
// cover it exactly, without gaps or overlaps, before anything is allocated,
// so a declared length never costs more memory than the chunks present.
#include "xmpmeta/xmp_parser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "xmpmeta/external/miniglog/glog/logging.h"
#include "xmpmeta/external/strings/ascii_ctype.h"
#include "xmpmeta/jpeg_io.h"
#include "xmpmeta/rdf_lookup.h"
#include "xmpmeta/safe_xml_read.h"
#include "xmpmeta/xml/deserializer_impl.h"
#include "xmpmeta/xmp_const.h"

namespace xmpmeta {
namespace {

constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

uint32_t ReadBigEndian32(const std::string& bytes, size_t offset) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Parses one packet with the hardened reader; a refusal is logged with its
// reason before the caller's own failure messages.
xmlDocPtr ParsePacket(const char* data, size_t size, bool huge) {
  std::string refusal;
  xmlDocPtr doc = SafeReadXmlMemory(data, size, huge, &refusal);
  if (doc == nullptr && !refusal.empty()) {
    XMP_LOG(WARNING) << "XMP packet refused: " << refusal;
  }
  return doc;
}

// Index just past the end of the packet in a standard payload: the last
// '>' (from the last byte down to the second) not preceded by '?'. This
// drops a trailing packet-end instruction and padding. The payload size
// when there is none.
size_t FindPacketEnd(const std::string& payload) {
  for (size_t i = payload.size(); i-- > 1;) {
    if (payload[i] == '>' && payload[i - 1] != '?') return i + 1;
  }
  XMP_LOG(WARNING) << "Failed to find the end of the XMP meta content.";
  return payload.size();
}

// Reads and stores the standard document; false (logged) on failure.
bool ParseStandardSection(const std::vector<Section>& sections, XmpData* xmp_data) {
  const std::string header(XmpConst::Header());
  const Section* standard = nullptr;
  for (const Section& section : sections) {
    if (StartsWith(section.payload, header)) {
      standard = &section;
      break;
    }
  }
  if (standard == nullptr) {
    XMP_LOG(WARNING) << "Could not parse first section.";
    return false;
  }

  const std::string& payload = standard->payload;
  const int64_t start = static_cast<int64_t>(header.size()) + 1;
  const int64_t end = static_cast<int64_t>(FindPacketEnd(payload));
  if (end <= start) {
    XMP_LOG(ERROR) << "Invalid content length: " << (end - start);
    XMP_LOG(WARNING) << "Could not parse first section.";
    return false;
  }
  const int64_t length = end - start;
  if (length > kMaxInt32) {
    XMP_LOG(ERROR) << "First XMP section too large, size: " << length;
    XMP_LOG(WARNING) << "Could not parse first section.";
    return false;
  }
  *xmp_data->MutableStandardSection() =
      ParsePacket(payload.data() + start, static_cast<size_t>(length), false);
  if (xmp_data->StandardSection() == nullptr) {
    XMP_LOG(WARNING) << "Failed to parse standard section.";
    XMP_LOG(WARNING) << "Could not parse first section.";
    return false;
  }
  return true;
}

// One extended chunk: where its data lies in the packet and in the payload.
struct Chunk {
  uint32_t offset;
  const Section* section;
  size_t data_start;
  size_t data_size;
};

// Places the chunks that carry `chunk_prefix` by their offsets into *packet.
// Result: 1 assembled, 0 inconsistent or no chunk (nothing logged here), -1
// a consistent packet too large to parse (its size in *too_large_size).
int AssembleExtendedPacket(const std::vector<Section>& sections, const std::string& chunk_prefix,
                           std::string* packet, int64_t* too_large_size) {
  const size_t header_size = chunk_prefix.size() + XmpConst::ExtensionHeaderOffset();
  std::vector<Chunk> chunks;
  bool have_total = false;
  uint32_t total = 0;
  for (const Section& section : sections) {
    if (!StartsWith(section.payload, chunk_prefix)) continue;
    if (section.payload.size() < header_size) return 0;
    uint32_t chunk_total = ReadBigEndian32(section.payload, chunk_prefix.size());
    if (have_total && chunk_total != total) return 0;
    have_total = true;
    total = chunk_total;
    chunks.push_back({ReadBigEndian32(section.payload, chunk_prefix.size() + 4), &section,
                      header_size, section.payload.size() - header_size});
  }
  if (chunks.empty()) return 0;

  // Chunks in file order with correct offsets stay in that order.
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const Chunk& a, const Chunk& b) { return a.offset < b.offset; });
  uint64_t covered = 0;
  for (const Chunk& chunk : chunks) {
    if (chunk.offset != covered) return 0;  // a gap or an overlap
    covered += chunk.data_size;
    if (covered > total) return 0;
  }
  if (covered != total) return 0;
  if (static_cast<int64_t>(total) > kMaxInt32) {
    *too_large_size = total;
    return -1;
  }

  packet->assign(total, '\0');
  for (const Chunk& chunk : chunks) {
    if (chunk.data_size == 0) continue;
    std::memcpy(&(*packet)[chunk.offset], chunk.section->payload.data() + chunk.data_start,
                chunk.data_size);
  }
  return 1;
}

// Reads the extended packet named by the standard one, if any.
bool ParseExtendedSection(const std::vector<Section>& sections, XmpData* xmp_data) {
  std::string guid;
  {
    PacketDescriptions descriptions(xmp_data->StandardSection());
    const std::string prefix(XmpConst::HasExtensionPrefix());
    const std::string name(XmpConst::HasExtension());
    xml::DeserializerImpl deserializer(descriptions.HolderOf(prefix, name));
    if (!deserializer.ParseString(prefix, name, &guid)) return true;  // no extended packet
  }

  std::string chunk_prefix(XmpConst::ExtensionHeader());
  chunk_prefix.push_back('\0');
  chunk_prefix += guid;

  std::string packet;
  int64_t too_large_size = 0;
  int assembled = AssembleExtendedPacket(sections, chunk_prefix, &packet, &too_large_size);
  if (assembled < 0) {
    XMP_LOG(WARNING) << "Extended sections too large, size: " << too_large_size;
    XMP_LOG(WARNING) << "Extended sections present, but could not be parsed.";
    return false;
  }
  if (assembled > 0) {
    *xmp_data->MutableExtendedSection() = ParsePacket(packet.data(), packet.size(), true);
  }
  if (xmp_data->ExtendedSection() == nullptr) {
    XMP_LOG(WARNING) << "Failed to parse extended sections.";
    XMP_LOG(WARNING) << "Extended sections present, but could not be parsed.";
    return false;
  }
  return true;
}

// The public readers without the exception boundary.
bool ReadXmpFile(const std::string& filename, bool skip_extended, XmpData* xmp_data);
bool ReadXmpStream(std::istream* input_stream, bool skip_extended, XmpData* xmp_data);

// Reading runs out of memory on large or many segments: a failure like any
// other, reported by the result (whatever was stored stays, as documented).
bool OutOfMemory(const char* what) {
  XMP_LOG(WARNING) << what << ": out of memory";
  return false;
}

}  // namespace

bool ReadXmpHeader(const std::string& filename, bool skip_extended, XmpData* xmp_data) {
  try {
    return ReadXmpFile(filename, skip_extended, xmp_data);
  } catch (...) {
    return OutOfMemory("XMP parse");
  }
}

bool ReadXmpFromMemory(const std::string& jpeg_contents, bool skip_extended, XmpData* xmp_data) {
  try {
    std::istringstream stream(jpeg_contents, std::ios::in | std::ios::binary);
    return ReadXmpHeader(&stream, skip_extended, xmp_data);
  } catch (...) {
    return OutOfMemory("XMP parse");
  }
}

bool ReadXmpHeader(std::istream* input_stream, bool skip_extended, XmpData* xmp_data) {
  XMP_CHECK_NOTNULL(xmp_data);
  try {
    return ReadXmpStream(input_stream, skip_extended, xmp_data);
  } catch (...) {
    return OutOfMemory("XMP parse");
  }
}

namespace {

bool ReadXmpFile(const std::string& filename, bool skip_extended, XmpData* xmp_data) {
  std::string lower = filename;
  LowerString(&lower);
  if (!EndsWith(lower, "jpg") && !EndsWith(lower, "jpeg")) {
    XMP_LOG(WARNING) << "XMP parse: only JPEG file is supported";
    return false;
  }
  std::ifstream file(filename, std::ios::in | std::ios::binary);
  if (!file.is_open()) {
    XMP_LOG(WARNING) << " Could not read file: " << filename;
    return false;
  }
  return ReadXmpHeader(&file, skip_extended, xmp_data);
}

bool ReadXmpStream(std::istream* input_stream, bool skip_extended, XmpData* xmp_data) {
  xmp_data->Reset();

  ParseOptions options;
  options.metadata_only = true;
  if (skip_extended) {
    options.required_prefix = XmpConst::Header();
    options.first_match_only = true;
  }
  std::vector<Section> sections = Parse(options, input_stream);
  if (sections.empty()) {
    XMP_LOG(WARNING) << "No sections found.";
    return false;
  }
  if (!ParseStandardSection(sections, xmp_data)) return false;
  if (skip_extended) return true;
  return ParseExtendedSection(sections, xmp_data);
}

}  // namespace
}  // namespace xmpmeta
