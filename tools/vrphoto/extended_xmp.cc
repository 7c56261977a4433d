// Extended XMP chunks: grouped by GUID, assembled in offset order, and the
// packet's MD5 compared with its GUID.
#include "extended_xmp.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <utility>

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

// What a chunk of the named GUID declares.
struct ChunkInfo {
  uint32_t total;
  uint32_t offset;
  uint64_t size;
};

// Checks that the chunks cover their packet exactly once, in offset order;
// fills the scan's assembly fields but the digest.
void CheckCoverage(std::vector<ChunkInfo> chunks, ExtendedXmpScan* scan) {
  if (chunks.empty()) return;
  const uint32_t total = chunks.front().total;
  for (const ChunkInfo& chunk : chunks) {
    if (chunk.total != total) {
      scan->problem = "the chunks disagree on the packet length";
      return;
    }
  }
  scan->packet_length = total;
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const ChunkInfo& a, const ChunkInfo& b) { return a.offset < b.offset; });
  uint64_t covered = 0;
  for (const ChunkInfo& chunk : chunks) {
    if (chunk.offset > covered) {
      scan->problem = "gap at offset " + std::to_string(covered);
      return;
    }
    if (chunk.offset < covered) {
      scan->problem = "overlap at offset " + std::to_string(chunk.offset);
      return;
    }
    if (covered + chunk.size > total) {
      scan->problem = "a chunk ends past the packet length " + std::to_string(total);
      return;
    }
    covered += chunk.size;
  }
  if (covered != total) {
    scan->problem = "the chunks end at " + std::to_string(covered) + " of " + std::to_string(total);
    return;
  }
  scan->complete = true;
}

// The digest of the packet, fed as the chunks arrive: a chunk that starts
// where the bytes digested so far end is digested at once, straight from
// the file; one that arrives early waits in memory for its turn. Chunks in
// file order (every writer's) thus cost one buffer, not the packet.
class PacketDigest {
 public:
  uint64_t next() const { return digested_; }

  void Add(const char* data, size_t size) {
    md5_.Update(data, size);
    digested_ += size;
    for (auto waiting = early_.find(digested_); waiting != early_.end();
         waiting = early_.find(digested_)) {
      const std::string bytes = std::move(waiting->second);
      early_.erase(waiting);
      md5_.Update(bytes.data(), bytes.size());
      digested_ += bytes.size();
    }
  }

  // Keeps a chunk that starts past next() (the first of any at its offset).
  void Keep(uint64_t offset, std::string bytes) {
    if (!bytes.empty()) early_.emplace(offset, std::move(bytes));
  }

  std::string Finish() { return Hex(md5_.Finish()); }

 private:
  xmpmeta::Md5 md5_;
  uint64_t digested_ = 0;
  std::map<uint64_t, std::string> early_;
};

// Reads exactly `size` bytes into `data`.
bool ReadExactly(std::istream* in, char* data, size_t size) {
  in->read(data, static_cast<std::streamsize>(size));
  return static_cast<size_t>(in->gcount()) == size;
}

bool Skip(std::istream* in, uint64_t size) {
  in->seekg(static_cast<std::streamoff>(size), std::ios_base::cur);
  return static_cast<bool>(*in);
}

}  // namespace

// The chunks of one GUID as far as they were read.
struct ExtendedXmpChunks::Group {
  std::string guid;
  std::vector<ChunkInfo> chunks;
  PacketDigest digest;
};

ExtendedXmpChunks::ExtendedXmpChunks() = default;
ExtendedXmpChunks::~ExtendedXmpChunks() = default;
ExtendedXmpChunks::ExtendedXmpChunks(ExtendedXmpChunks&&) noexcept = default;
ExtendedXmpChunks& ExtendedXmpChunks::operator=(ExtendedXmpChunks&&) noexcept = default;

bool ReadExtendedXmpChunks(std::istream* stream, ExtendedXmpChunks* all) {
  *all = ExtendedXmpChunks();
  const std::string signature = std::string(xmpmeta::XmpConst::ExtensionHeader()) + '\0';
  const size_t guid_end = signature.size() + kGuidSize;
  const size_t header_size = guid_end + 8;

  stream->clear();
  stream->seekg(0, std::ios_base::end);
  const std::streamoff end = stream->tellg();
  stream->seekg(0);
  char soi[2];
  if (end < 0 || !ReadExactly(stream, soi, 2) || soi[0] != '\xFF' || soi[1] != '\xD8') {
    return !stream->bad();
  }

  // The segments up to the scan; a segment whose length runs past the end
  // of the file ends the walk before any of it is used.
  std::string header(header_size, '\0');
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    int marker = stream->get();
    if (marker != 0xFF) break;
    while (marker == 0xFF) marker = stream->get();  // fill bytes
    if (marker == std::char_traits<char>::eof() || marker == 0xDA || marker == 0xD9) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    unsigned char length_field[2];
    if (!ReadExactly(stream, reinterpret_cast<char*>(length_field), 2)) break;
    const uint64_t length = (uint64_t{length_field[0]} << 8) | length_field[1];
    if (length < 2 || static_cast<uint64_t>(end - stream->tellg()) < length - 2) break;
    uint64_t left = length - 2;
    if (marker != 0xE1 || left < signature.size()) {
      if (!Skip(stream, left)) break;
      continue;
    }
    const size_t head = static_cast<size_t>(std::min<uint64_t>(left, header_size));
    if (!ReadExactly(stream, &header[0], head)) break;
    left -= head;
    if (header.compare(0, signature.size(), signature) != 0) {
      if (!Skip(stream, left)) break;
      continue;
    }
    ++all->segments_;
    if (head < header_size) {
      ++all->short_segments_;
      continue;
    }
    const std::string guid = header.substr(signature.size(), kGuidSize);
    const auto known = all->index_.find(guid);
    size_t at = known == all->index_.end() ? all->groups_.size() : known->second;
    if (at == all->groups_.size()) {
      // Past kMaxGuids other GUIDs a file is not a photo of ours nor of
      // any writer's; their chunks are counted and passed over, so that
      // neither the time nor the memory of the scan grows with their number.
      if (all->groups_.size() >= kMaxGuids) {
        all->more_guids_ = true;
        if (!Skip(stream, left)) break;
        continue;
      }
      all->groups_.push_back(std::make_unique<ExtendedXmpChunks::Group>());
      all->groups_.back()->guid = guid;
      all->index_.emplace(guid, at);
    }
    ExtendedXmpChunks::Group& chunks = *all->groups_[at];
    const ChunkInfo chunk = {ReadBigEndian32(header, guid_end),
                             ReadBigEndian32(header, guid_end + 4), left};
    chunks.chunks.push_back(chunk);
    if (chunk.offset == chunks.digest.next()) {
      bool read = true;
      while (left > 0 && read) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        read = ReadExactly(stream, buffer.data(), piece);
        if (read) chunks.digest.Add(buffer.data(), piece);
        left -= piece;
      }
      if (!read) break;
    } else {
      std::string bytes(static_cast<size_t>(left), '\0');
      if (!ReadExactly(stream, &bytes[0], bytes.size())) break;
      chunks.digest.Keep(chunk.offset, std::move(bytes));
    }
  }
  return !stream->bad();
}

ExtendedXmpScan ExtendedXmpChunks::Select(const std::string& guid) {
  ExtendedXmpScan scan;
  scan.guid = guid;
  scan.segments = segments_;
  scan.short_segments = short_segments_;
  scan.more_other_guids = more_guids_;
  Group* named = nullptr;
  for (const std::unique_ptr<Group>& group : groups_) {
    if (guid.size() == kGuidSize && group->guid == guid) {
      named = group.get();
    } else {
      scan.other_guids.push_back(group->guid);
    }
  }
  if (named == nullptr) return scan;
  scan.matching_segments = static_cast<int>(named->chunks.size());
  CheckCoverage(named->chunks, &scan);
  if (scan.complete) {
    scan.md5_hex = named->digest.Finish();
    scan.digest_matches = scan.md5_hex == Upper(guid);
  }
  return scan;
}

bool ScanExtendedXmp(std::istream* stream, const std::string& guid, ExtendedXmpScan* scan) {
  ExtendedXmpChunks all;
  const bool read = ReadExtendedXmpChunks(stream, &all);
  *scan = all.Select(guid);
  return read;
}

}  // namespace vrphoto
