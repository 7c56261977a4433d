// Extended XMP chunks: grouped by GUID, assembled in offset order, and the
// packet's MD5 compared with its GUID.
#include "extended_xmp.h"

#include <algorithm>
#include <cctype>

#include "xmpmeta/jpeg_io.h"
#include "xmpmeta/md5_internal.h"
#include "xmpmeta/xmp_const.h"

namespace vrphoto {
namespace {

uint32_t ReadBigEndian32(const std::string& bytes, size_t offset) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 0xF]);
  }
  return hex;
}

struct Chunk {
  uint32_t total;
  uint32_t offset;
  const std::string* payload;
};

// Checks that the chunks of one GUID cover their packet exactly once and
// digests it; fills the scan's assembly fields.
void Assemble(std::vector<Chunk> chunks, size_t header_size, ExtendedXmpScan* scan) {
  if (chunks.empty()) return;
  const uint32_t total = chunks.front().total;
  for (const Chunk& chunk : chunks) {
    if (chunk.total != total) {
      scan->problem = "the chunks disagree on the packet length";
      return;
    }
  }
  scan->packet_length = total;
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const Chunk& a, const Chunk& b) { return a.offset < b.offset; });
  uint64_t covered = 0;
  xmpmeta::Md5 md5;
  for (const Chunk& chunk : chunks) {
    if (chunk.offset > covered) {
      scan->problem = "gap at offset " + std::to_string(covered);
      return;
    }
    if (chunk.offset < covered) {
      scan->problem = "overlap at offset " + std::to_string(chunk.offset);
      return;
    }
    const size_t size = chunk.payload->size() - header_size;
    if (covered + size > total) {
      scan->problem = "a chunk ends past the packet length " + std::to_string(total);
      return;
    }
    md5.Update(chunk.payload->data() + header_size, size);
    covered += size;
  }
  if (covered != total) {
    scan->problem = "the chunks end at " + std::to_string(covered) + " of " + std::to_string(total);
    return;
  }
  scan->complete = true;
  scan->md5_hex = Hex(md5.Finish());
  scan->digest_matches = scan->md5_hex == Upper(scan->guid);
}

}  // namespace

bool ScanExtendedXmp(std::istream* stream, const std::string& guid, ExtendedXmpScan* scan) {
  *scan = ExtendedXmpScan();
  scan->guid = guid;
  const std::string signature = std::string(xmpmeta::XmpConst::ExtensionHeader()) + '\0';
  xmpmeta::ParseOptions options;
  options.metadata_only = true;
  options.required_prefix = signature;
  stream->clear();
  stream->seekg(0);
  const std::vector<xmpmeta::Section> sections = xmpmeta::Parse(options, stream);
  const bool read = !stream->bad();

  const size_t guid_end = signature.size() + kGuidSize;
  const size_t header_size = guid_end + 8;
  std::vector<Chunk> chunks;
  for (const xmpmeta::Section& section : sections) {
    const std::string& payload = section.payload;
    if (payload.compare(0, signature.size(), signature) != 0) continue;
    ++scan->segments;
    if (payload.size() < header_size) {
      ++scan->short_segments;
      continue;
    }
    const std::string field = payload.substr(signature.size(), kGuidSize);
    if (guid.size() == kGuidSize && field == guid) {
      ++scan->matching_segments;
      chunks.push_back(
          {ReadBigEndian32(payload, guid_end), ReadBigEndian32(payload, guid_end + 4), &payload});
    } else if (std::find(scan->other_guids.begin(), scan->other_guids.end(), field) ==
               scan->other_guids.end()) {
      scan->other_guids.push_back(field);
    }
  }
  Assemble(std::move(chunks), header_size, scan);
  return read;
}

}  // namespace vrphoto
