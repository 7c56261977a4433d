// Extended XMP chunks: grouped by GUID, assembled in offset order, and the
// packet's MD5 compared with its GUID.
#include "extended_xmp.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <utility>

#include "xmpmeta/extended_chunks_internal.h"
#include "xmpmeta/external/strings/ascii_ctype.h"
#include "xmpmeta/external/strings/escaping.h"
#include "xmpmeta/jpeg_bytes_internal.h"
#include "xmpmeta/jpeg_segments_internal.h"
#include "xmpmeta/md5_internal.h"

namespace vrphoto {
namespace {

// Upper-case hexadecimal of `bytes`.
std::string UpperHex(const std::string& bytes) {
  std::string hex = xmpmeta::strings::b2a_hex(bytes.data(), static_cast<int>(bytes.size()));
  for (char& c : hex) c = xmpmeta::kAsciiToUpper[static_cast<unsigned char>(c)];
  return hex;
}

// What a chunk of a GUID declares, and where its bytes are.
struct ChunkInfo {
  uint32_t total;
  uint32_t offset;
  uint32_t size;           // at most a segment's payload
  bool copy;               // an identical copy of an earlier chunk: passed over
  std::streamoff data_at;  // in the stream
};

// Judges the chunks by the library's rule; fills the scan's assembly fields
// but the digest.
void CheckCoverage(const std::vector<ChunkInfo>& chunks, ExtendedXmpScan* scan) {
  std::vector<xmpmeta::ExtendedChunkPlace> places;
  places.reserve(chunks.size());
  for (const ChunkInfo& chunk : chunks) places.push_back({chunk.total, chunk.offset, chunk.size});
  const xmpmeta::ExtendedChunksVerdict verdict = xmpmeta::JudgeExtendedChunks(
      places, [&](size_t, size_t chunk) { return chunks[chunk].copy; });
  if (verdict.totals_agree) scan->packet_length = verdict.total;
  scan->problem = verdict.problem;
  scan->complete = verdict.complete;
}

// The digest of the packet, fed as the chunks arrive: a chunk that starts
// where the bytes digested so far end is digested at once, straight from
// the file; one that arrives early waits in memory for its turn. Chunks in
// file order (every writer's) thus cost one buffer, not the packet. The
// chunks digested are listed by offset, so that a later chunk at one of
// their offsets can be compared with it.
class PacketDigest {
 public:
  uint64_t next() const { return digested_; }

  // Chunk `index` of its group starts at next(); its bytes follow in Add().
  void Start(size_t index) { order_.push_back({digested_, index}); }

  void Add(const char* data, size_t size) {
    md5_.Update(data, size);
    digested_ += size;
    for (auto waiting = early_.find(digested_); waiting != early_.end();
         waiting = early_.find(digested_)) {
      const Held held = std::move(waiting->second);
      early_.erase(waiting);
      order_.push_back({digested_, held.index});
      md5_.Update(held.bytes.data(), held.bytes.size());
      digested_ += held.bytes.size();
    }
  }

  // Keeps chunk `index`, which starts past next() (the first of any at its
  // offset).
  void Keep(uint64_t offset, size_t index, std::string bytes) {
    if (!bytes.empty()) early_.emplace(offset, Held{index, std::move(bytes)});
  }

  // The chunk with bytes digested from `offset` on, or kept to be; -1 when
  // none. The bytes of a kept one in *bytes.
  long long ChunkAt(uint64_t offset, const std::string** bytes) const {
    *bytes = nullptr;
    if (offset >= digested_) {
      const auto held = early_.find(offset);
      if (held == early_.end()) return -1;
      *bytes = &held->second.bytes;
      return static_cast<long long>(held->second.index);
    }
    const auto at = std::lower_bound(
        order_.begin(), order_.end(), offset,
        [](const std::pair<uint64_t, size_t>& entry, uint64_t o) { return entry.first < o; });
    return at != order_.end() && at->first == offset ? static_cast<long long>(at->second) : -1;
  }

  std::string Finish() { return UpperHex(md5_.Finish()); }

 private:
  struct Held {
    size_t index;
    std::string bytes;
  };
  xmpmeta::Md5 md5_;
  uint64_t digested_ = 0;
  std::map<uint64_t, Held> early_;
  // (offset, chunk index) of the chunks digested, in offset order.
  std::vector<std::pair<uint64_t, size_t>> order_;
};

// Reads exactly `size` bytes into `data`.
bool ReadExactly(std::istream* in, char* data, size_t size) {
  in->read(data, static_cast<std::streamsize>(size));
  return static_cast<size_t>(in->gcount()) == size;
}

}  // namespace

// The chunks of one GUID as far as they were read.
struct ExtendedXmpChunks::Group {
  std::string guid;
  std::vector<ChunkInfo> chunks;
  PacketDigest digest;
  int copies = 0;
};

ExtendedXmpChunks::ExtendedXmpChunks() = default;
ExtendedXmpChunks::~ExtendedXmpChunks() = default;
ExtendedXmpChunks::ExtendedXmpChunks(ExtendedXmpChunks&&) noexcept = default;
ExtendedXmpChunks& ExtendedXmpChunks::operator=(ExtendedXmpChunks&&) noexcept = default;

bool ReadExtendedXmpChunks(std::istream* stream, ExtendedXmpChunks* all) {
  *all = ExtendedXmpChunks();
  const std::string signature(xmpmeta::kExtendedXmpSignature, xmpmeta::kExtendedXmpSignatureSize);
  const size_t guid_end = signature.size() + kGuidSize;
  const size_t header_size = xmpmeta::kExtendedXmpChunkHeaderSize;

  stream->clear();
  stream->seekg(0);
  // The segments up to the scan; a segment whose length runs past the end
  // of the file ends the walk before any of it is used.
  xmpmeta::JpegStreamSource source(stream);
  xmpmeta::JpegSegmentWalker walker(&source);
  xmpmeta::JpegSegment segment;
  std::string header(header_size, '\0');
  // Each holds a whole segment's payload.
  std::vector<char> buffer(64 * 1024);
  std::vector<char> earlier;  // an earlier chunk read again
  // The payload not read of a segment is passed over by the next step.
  while (walker.Next(&segment)) {
    if (segment.marker != xmpmeta::kMarkerApp1 || segment.payload_size() < signature.size()) {
      continue;
    }
    const size_t head = std::min(segment.payload_size(), header_size);
    if (!walker.ReadPayload(&header[0], head)) break;
    if (header.compare(0, signature.size(), signature) != 0) continue;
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
        continue;
      }
      all->groups_.push_back(std::make_unique<ExtendedXmpChunks::Group>());
      all->groups_.back()->guid = guid;
      all->index_.emplace(guid, at);
    }
    ExtendedXmpChunks::Group& chunks = *all->groups_[at];
    const size_t index = chunks.chunks.size();
    const size_t size = walker.payload_left();  // below 64 KiB
    chunks.chunks.push_back(
        {xmpmeta::BigEndian32At(header, guid_end), xmpmeta::BigEndian32At(header, guid_end + 4),
         static_cast<uint32_t>(size), false, static_cast<std::streamoff>(source.offset())});
    ChunkInfo& chunk = chunks.chunks.back();
    if (size == 0) continue;
    if (chunk.offset == chunks.digest.next()) {
      chunks.digest.Start(index);
      if (!walker.ReadPayload(buffer.data(), size)) break;
      chunks.digest.Add(buffer.data(), size);
      continue;
    }
    // A chunk at the offset of one digested or kept: a copy when it has the
    // same length and bytes (else it cannot take part in the packet, which
    // the coverage shows). Otherwise one that comes before its turn.
    const std::string* kept = nullptr;
    const long long same_offset = chunks.digest.ChunkAt(chunk.offset, &kept);
    if (same_offset < 0 && chunk.offset < chunks.digest.next()) continue;
    if (same_offset < 0) {
      std::string bytes(size, '\0');
      if (!walker.ReadPayload(&bytes[0], size)) break;
      chunks.digest.Keep(chunk.offset, index, std::move(bytes));
      continue;
    }
    const ChunkInfo& first = chunks.chunks[static_cast<size_t>(same_offset)];
    if (first.size != chunk.size || first.total != chunk.total) continue;
    if (!walker.ReadPayload(buffer.data(), size)) break;
    if (kept == nullptr) {
      // Digested: read it again from the stream.
      const std::streamoff resume = stream->tellg();
      earlier.resize(size);
      stream->seekg(first.data_at);
      if (!ReadExactly(stream, earlier.data(), size)) break;
      stream->seekg(resume);
      if (!*stream) break;
      chunk.copy = std::memcmp(earlier.data(), buffer.data(), size) == 0;
    } else {
      chunk.copy = kept->compare(0, size, buffer.data(), size) == 0;
    }
    if (chunk.copy) ++chunks.copies;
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
  scan.copied_chunks = named->copies;
  CheckCoverage(named->chunks, &scan);
  if (scan.complete) {
    scan.md5_hex = named->digest.Finish();
    std::string lower_guid = guid;
    xmpmeta::LowerString(&lower_guid);
    std::string lower_md5 = scan.md5_hex;
    xmpmeta::LowerString(&lower_md5);
    scan.digest_matches = lower_md5 == lower_guid;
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
