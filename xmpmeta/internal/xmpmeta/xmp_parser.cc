// XMP reader: finds the standard XMP APP1 segment of a JPEG, parses its
// packet, and assembles and parses the extended packet that it names.
//
// Extended chunks are placed by their offset field into a packet of the
// total length that they declare. The chunks must agree on that length and
// cover it exactly, without gaps or overlaps, before the packet is made
// (a segment of the GUID too short for the chunk header's length and offset
// is no chunk, and a chunk that repeats another's offset, length and bytes
// adds nothing: both are passed over),
// and memory follows the chunks present, never a declared length: each
// chunk's data is appended to one buffer as the chunk is read (its payload
// then goes), and for a packet written in order that buffer is the packet.
// The packet's large plain values go into the document without a second
// copy (large_values_internal.h), so the chunks, the packet and the
// document never hold the packet twice over.
#include "xmpmeta/xmp_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <streambuf>
#include <vector>

#include "xmpmeta/extended_chunks_internal.h"
#include "xmpmeta/external/miniglog/glog/logging.h"
#include "xmpmeta/external/strings/ascii_ctype.h"
#include "xmpmeta/jpeg_bytes_internal.h"
#include "xmpmeta/jpeg_io.h"
#include "xmpmeta/jpeg_io_internal.h"
#include "xmpmeta/large_values_internal.h"
#include "xmpmeta/rdf_lookup_internal.h"
#include "xmpmeta/record_names_internal.h"
#include "xmpmeta/safe_xml_read_internal.h"
#include "xmpmeta/xmp_const.h"
#include "xmpmeta/xmp_parser_internal.h"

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

constexpr char kNotWellFormed[] = "not well-formed XML";
constexpr char kNoChunk[] = "no chunk has that GUID";

// Notes why a packet did not parse in *status as `failure`: out of
// memory, or the refusal's reason (logged before the caller's own failure
// messages), or not well-formed.
void NoteParseFailure(const std::string& refusal, bool out_of_memory,
                      const std::string& syntax_error, XmpReadStatus::Failure failure,
                      XmpReadStatus* status) {
  if (out_of_memory) {
    status->failure = XmpReadStatus::kOutOfMemory;
    return;
  }
  if (!refusal.empty()) XMP_LOG(WARNING) << "XMP packet refused: " << refusal;
  status->failure = failure;
  status->reason = !refusal.empty()       ? refusal
                   : syntax_error.empty() ? std::string(kNotWellFormed)
                                          : std::string(kNotWellFormed) + ": " + syntax_error;
}

// Parses one packet with the hardened reader; a failure is noted in *status.
xmlDocPtr ParsePacket(const char* data, size_t size, bool huge, XmpReadStatus* status) {
  std::string refusal, syntax_error;
  bool out_of_memory = false;
  xmlDocPtr doc = SafeReadXmlMemory(data, size, huge, &refusal, &out_of_memory, 0, &syntax_error);
  if (doc == nullptr) {
    NoteParseFailure(refusal, out_of_memory, syntax_error, XmpReadStatus::kStandard, status);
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
bool ParseStandardSection(const std::vector<Section>& sections, XmpData* xmp_data,
                          XmpReadStatus* status) {
  status->failure = XmpReadStatus::kStandard;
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
      ParsePacket(payload.data() + start, static_cast<size_t>(length), false, status);
  if (xmp_data->StandardSection() == nullptr) {
    XMP_LOG(WARNING) << "Failed to parse standard section.";
    XMP_LOG(WARNING) << "Could not parse first section.";
    return false;
  }
  status->failure = XmpReadStatus::kNone;
  return true;
}

// The extended chunks of a file (payloads that start with the extension
// signature and a NUL), kept as they are read: the first kHeadSize bytes of
// each payload (signature, NUL, a 32-character GUID, total, offset) on
// their own, the rest appended to one buffer, so each payload is released
// as soon as it is read and the data of one packet written in order is
// already the packet. Never throws: an allocation failure is remembered and
// reported when the chunks are assembled. The buffer grows with the data
// read, never with a declared length.
class ExtensionChunks {
 public:
  // Signature and NUL, GUID, total and offset.
  static constexpr size_t kHeadSize = kExtendedXmpChunkHeaderSize;

  ExtensionChunks() = default;
  ExtensionChunks(const ExtensionChunks&) = delete;
  ExtensionChunks& operator=(const ExtensionChunks&) = delete;
  ~ExtensionChunks() {
    if (data_ != nullptr) xmlFree(data_);
  }

  void Add(const std::string& payload) {
    if (lost_) return;
    try {
      const size_t head = std::min(payload.size(), kHeadSize);
      const size_t tail = payload.size() - head;
      // Once the buffer cannot grow, the chunks' heads are still kept, so
      // that inconsistent chunks read as such before memory is blamed.
      if (!data_failed_ && tail > 0 && !Reserve(size_ + tail)) data_failed_ = true;
      chunks_.push_back({payload.substr(0, head), size_, tail, !data_failed_});
      if (data_failed_) return;
      if (tail > 0) std::memcpy(data_ + size_, payload.data() + head, tail);
      size_ += tail;
    } catch (const std::bad_alloc&) {
      lost_ = true;
    }
  }

  // Places the chunks that carry `chunk_prefix` by their offsets into
  // *packet; a payload too short for the chunk header after the prefix, and
  // an identical copy of a chunk, are passed over. Result: 1 assembled, 0
  // inconsistent or no chunk (nothing logged here; why in *problem, by the
  // chunk rule of extended_chunks_internal.h), -1 a consistent packet too
  // large to parse (its size in *too_large_size). Throws bad_alloc when
  // memory ran short, now or while the chunks were read. The chunks are
  // released.
  int Assemble(const std::string& chunk_prefix, XmlBytes* packet, int64_t* too_large_size,
               std::string* problem);

 private:
  struct Chunk {
    std::string head;  // the payload's first bytes
    size_t at;         // the rest: data_[at, at + size)
    size_t size;
    bool stored;  // false: the rest could not be kept (out of memory)
  };
  struct Placed {
    uint32_t offset;
    const Chunk* chunk;
    size_t data_start;  // in the payload
    size_t data_size;
  };

  size_t PayloadSize(const Chunk& c) const { return c.head.size() + c.size; }
  // Throws bad_alloc for a byte of a rest that could not be kept.
  unsigned char ByteAt(const Chunk& c, size_t i) const {
    if (i < c.head.size()) return static_cast<unsigned char>(c.head[i]);
    if (!c.stored) throw std::bad_alloc();
    return static_cast<unsigned char>(data_[c.at + (i - c.head.size())]);
  }
  bool StartsWithText(const Chunk& c, const std::string& prefix) const {
    if (PayloadSize(c) < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (ByteAt(c, i) != static_cast<unsigned char>(prefix[i])) return false;
    }
    return true;
  }
  uint32_t BigEndian32At(const Chunk& c, size_t i) const {
    const unsigned char bytes[4] = {ByteAt(c, i), ByteAt(c, i + 1), ByteAt(c, i + 2),
                                    ByteAt(c, i + 3)};
    return BigEndian32(bytes);
  }
  // Whether the data of two placed chunks are the same bytes.
  bool SameData(const Placed& a, const Placed& b) const {
    if (a.data_size != b.data_size) return false;
    if (a.chunk->stored && b.chunk->stored && a.data_start == a.chunk->head.size() &&
        b.data_start == b.chunk->head.size()) {
      // Both data wholly in the buffer (the usual case: the head is the header).
      return a.data_size == 0 ||
             std::memcmp(data_ + a.chunk->at, data_ + b.chunk->at, a.data_size) == 0;
    }
    for (size_t i = 0; i < a.data_size; ++i) {
      if (ByteAt(*a.chunk, a.data_start + i) != ByteAt(*b.chunk, b.data_start + i)) return false;
    }
    return true;
  }
  // Copies payload bytes [from, from + n) of `c` to `out`.
  void CopyOut(const Chunk& c, size_t from, size_t n, char* out) const {
    if (from < c.head.size()) {
      const size_t k = std::min(n, c.head.size() - from);
      std::memcpy(out, c.head.data() + from, k);
      out += k;
      from += k;
      n -= k;
    }
    if (n > 0) std::memcpy(out, data_ + c.at + (from - c.head.size()), n);
  }
  bool Reserve(size_t size) {
    if (size <= capacity_) return true;
    const size_t capacity = std::max(size, capacity_ + capacity_ / 2);
    void* grown = xmlRealloc(data_, capacity + 1);
    if (grown == nullptr) return false;
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
    return true;
  }

  std::vector<Chunk> chunks_;
  char* data_ = nullptr;  // xmlMalloc'd
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool data_failed_ = false;  // some chunks' rests not kept
  bool lost_ = false;         // chunks not kept at all
};

int ExtensionChunks::Assemble(const std::string& chunk_prefix, XmlBytes* packet,
                              int64_t* too_large_size, std::string* problem) {
  if (lost_) throw std::bad_alloc();
  const size_t header_size = chunk_prefix.size() + XmpConst::ExtensionHeaderOffset();
  std::vector<Placed> candidates;
  std::vector<ExtendedChunkPlace> places;
  // A chunk belongs to the packet only when its whole GUID field is the
  // GUID: a shorter GUID is the start of other packets' GUIDs.
  const bool whole_guid = chunk_prefix.size() == kExtendedXmpSignatureSize + kExtendedXmpGuidSize;
  for (const Chunk& chunk : chunks_) {
    if (!whole_guid || !StartsWithText(chunk, chunk_prefix)) continue;
    if (PayloadSize(chunk) < header_size) continue;  // no chunk header
    const uint32_t offset = BigEndian32At(chunk, chunk_prefix.size() + 4);
    candidates.push_back({offset, &chunk, header_size, PayloadSize(chunk) - header_size});
    places.push_back(
        {BigEndian32At(chunk, chunk_prefix.size()), offset, candidates.back().data_size});
  }
  const ExtendedChunksVerdict verdict = JudgeExtendedChunks(
      places,
      [&](size_t placed, size_t chunk) { return SameData(candidates[placed], candidates[chunk]); });
  if (!verdict.complete) {
    *problem = places.empty() ? kNoChunk : verdict.problem;
    return 0;
  }
  const uint32_t total = verdict.total;
  std::vector<Placed> placed;
  placed.reserve(verdict.order.size());
  for (const size_t i : verdict.order) placed.push_back(candidates[i]);
  if (static_cast<int64_t>(total) > kMaxInt32) {
    *too_large_size = total;
    *problem = "the packet's " + std::to_string(total) + " bytes are too many to parse";
    return -1;
  }
  if (data_failed_) throw std::bad_alloc();

  // Every chunk read is one of these, in file order, each with just its
  // header in its head: the buffer holds the packet as it is.
  bool in_place = placed.size() == chunks_.size() && header_size == kHeadSize;
  for (size_t i = 0; i < placed.size() && in_place; ++i) {
    in_place = placed[i].chunk == &chunks_[i] && placed[i].chunk->at == placed[i].offset;
  }
  if (in_place && total > 0) {
    data_[total] = '\0';
    *packet = XmlBytes::Adopt(data_, total);
    data_ = nullptr;
  } else {
    *packet = XmlBytes(total);
    if (packet->empty()) throw std::bad_alloc();
    for (const Placed& p : placed) {
      CopyOut(*p.chunk, p.data_start, p.data_size, packet->data() + p.offset);
    }
  }
  std::vector<Chunk>().swap(chunks_);
  if (data_ != nullptr) xmlFree(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
  return 1;
}

constexpr char kGuidRepeated[] = "xmpNote:HasExtendedXMP given more than once";

// Reads the extended packet named by the standard one, if any, from the
// chunks read (which it releases).
bool ParseExtendedSection(ExtensionChunks* chunks, XmpData* xmp_data, XmpReadStatus* status) {
  std::string guid;
  {
    // By the xmpNote namespace URI, whatever prefix the packet binds to it.
    const FoundProperty named =
        PacketDescriptions(xmp_data->StandardSection())
            .Find(record_names::kNoteNamespace.uri, record_names::kHasExtendedXmp);
    if (!named.found()) return true;  // no extended packet
    if (named.repeated()) {
      // Two GUIDs (or one twice): which packet is meant is not certain, and
      // other readers take the last. Neither is read.
      XMP_LOG(WARNING) << "XMP packet refused: " << kGuidRepeated;
      XMP_LOG(WARNING) << "Extended sections present, but could not be parsed.";
      status->failure = XmpReadStatus::kExtendedRefused;
      status->reason = kGuidRepeated;
      return false;
    }
    if (!PropertyText(named, &guid)) {
      // Named but unreadable (libxml2 could not copy the value): the
      // extended packet is there and must not be dropped in silence.
      XMP_LOG(WARNING) << "Extended sections present, but could not be parsed.";
      status->failure = XmpReadStatus::kOutOfMemory;
      return false;
    }
  }

  std::string chunk_prefix(XmpConst::ExtensionHeader());
  chunk_prefix.push_back('\0');
  chunk_prefix += guid;

  XmlBytes packet;
  int64_t too_large_size = 0;
  int assembled = chunks->Assemble(chunk_prefix, &packet, &too_large_size, &status->reason);
  if (assembled < 0) {
    XMP_LOG(WARNING) << "Extended sections too large, size: " << too_large_size;
    XMP_LOG(WARNING) << "Extended sections present, but could not be parsed.";
    status->failure = XmpReadStatus::kExtendedMissing;
    return false;
  }
  status->failure = XmpReadStatus::kExtendedMissing;
  if (assembled > 0) {
    std::string refusal, syntax_error;
    bool out_of_memory = false;
    *xmp_data->MutableExtendedSection() =
        SafeReadLargeValues(&packet, true, &refusal, nullptr, &out_of_memory, &syntax_error);
    if (xmp_data->ExtendedSection() == nullptr) {
      NoteParseFailure(refusal, out_of_memory, syntax_error, XmpReadStatus::kExtendedRefused,
                       status);
    }
  }
  if (xmp_data->ExtendedSection() == nullptr) {
    XMP_LOG(WARNING) << "Failed to parse extended sections.";
    XMP_LOG(WARNING) << "Extended sections present, but could not be parsed.";
    return false;
  }
  status->failure = XmpReadStatus::kNone;
  return true;
}

// A read-only, seekable view of bytes the caller owns; nothing is copied.
// The get area points into the caller's buffer, which std::streambuf never
// writes through (putting back a different byte fails instead).
class MemoryInput : public std::streambuf {
 public:
  MemoryInput(const char* data, size_t size) {
    char* begin = const_cast<char*>(data);
    setg(begin, begin, begin + size);
  }

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    off_type base = 0;
    if (dir == std::ios_base::cur) base = gptr() - eback();
    if (dir == std::ios_base::end) base = egptr() - eback();
    return Seek(base, off);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
    return Seek(0, static_cast<off_type>(pos));
  }

 private:
  pos_type Seek(off_type base, off_type off) {
    const off_type size = egptr() - eback();
    if ((off < 0 && -off > base) || (off > 0 && off > size - base)) return pos_type(off_type(-1));
    setg(eback(), eback() + base + off, egptr());
    return pos_type(base + off);
  }
};

// A buffered, seekable reader of an open file descriptor that it owns and
// closes. Reads go through pread(2) at the buffer's file offset, so a seek
// only moves that offset. A read larger than the buffer goes straight into
// the caller's memory.
class FileInput : public std::streambuf {
 public:
  FileInput(int fd, off_t size) : fd_(fd), size_(size) { setg(buffer_, buffer_, buffer_); }
  ~FileInput() override { ::close(fd_); }
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    start_ += egptr() - eback();
    ssize_t n;
    do {
      n = ::pread(fd_, buffer_, sizeof(buffer_), start_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      setg(buffer_, buffer_, buffer_);
      return traits_type::eof();
    }
    setg(buffer_, buffer_, buffer_ + n);
    return traits_type::to_int_type(*gptr());
  }
  std::streamsize xsgetn(char* out, std::streamsize count) override {
    std::streamsize done = std::min<std::streamsize>(count, egptr() - gptr());
    if (done > 0) {
      std::memcpy(out, gptr(), static_cast<size_t>(done));
      gbump(static_cast<int>(done));
    }
    if (count - done < static_cast<std::streamsize>(sizeof(buffer_))) {
      return done + std::streambuf::xsgetn(out + done, count - done);
    }
    // Past the buffer: read in place, and leave the buffer empty at the new
    // offset.
    off_t offset = start_ + (egptr() - eback());
    while (done < count) {
      ssize_t n;
      do {
        n = ::pread(fd_, out + done, static_cast<size_t>(count - done), offset);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) break;
      done += n;
      offset += n;
    }
    start_ = offset;
    setg(buffer_, buffer_, buffer_);
    return done;
  }
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    off_type base = start_ + (gptr() - eback());
    if (dir == std::ios_base::beg) base = 0;
    if (dir == std::ios_base::end) base = size_;
    return Seek(base + off);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
    return Seek(static_cast<off_type>(pos));
  }

 private:
  pos_type Seek(off_type pos) {
    if (pos < 0 || pos > size_) return pos_type(off_type(-1));
    if (pos >= start_ && pos <= start_ + (egptr() - eback())) {
      setg(eback(), eback() + (pos - start_), egptr());
    } else {
      start_ = pos;
      setg(buffer_, buffer_, buffer_);
    }
    return pos_type(pos);
  }

  int fd_;
  off_t size_;       // the file's size when it was opened
  off_t start_ = 0;  // file offset of eback()
  char buffer_[4096];
};

constexpr char kNotRegular[] = "not a regular file";

// Opens `filename` for reading when it names a regular file. Anything else
// (a directory, a device, a FIFO or socket) is refused before it is read:
// the name is checked first, so a device is never opened, and the open file
// once more, since the name may have changed in between. The open does not
// wait for a FIFO's writer. -1 with *reason set on failure.
int OpenRegularFile(const std::string& filename, off_t* size, std::string* reason) {
  struct stat st;
  if (::stat(filename.c_str(), &st) != 0) {
    *reason = std::strerror(errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason = kNotRegular;
    return -1;
  }
  int fd;
  do {
    fd = ::open(filename.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *reason = kNotRegular;
    return -1;
  }
  *size = st.st_size;
  return fd;
}

// The stream reader; may throw (bad_alloc), which its callers catch.
bool ReadXmpFromStream(std::istream* input_stream, bool skip_extended, XmpData* xmp_data,
                       XmpReadStatus* status) {
  // Only XMP segments are kept: the standard one (and, when skipping the
  // extended packet, nothing after it) and the extended chunks of any GUID,
  // which go into `chunks` as they are read. Other APP1 payloads (EXIF, for
  // one) are read and dropped at once.
  const std::string header(XmpConst::Header());
  std::string extension(XmpConst::ExtensionHeader());
  extension.push_back('\0');
  ExtensionChunks chunks;
  auto keep = [&](int, const std::string& payload) {
    if (StartsWith(payload, header)) {
      return skip_extended ? SectionChoice::kKeepAndStop : SectionChoice::kKeep;
    }
    if (!skip_extended && StartsWith(payload, extension)) chunks.Add(payload);
    return SectionChoice::kSkip;
  };
  bool app1_seen = false;
  std::vector<Section> sections = ParseFiltered(true, keep, input_stream, &app1_seen);
  // What was read from the stream is all in `sections`: the XmpData does
  // not depend on the stream from here on.
  if (sections.empty() && (skip_extended || !app1_seen)) {
    XMP_LOG(WARNING) << "No sections found.";
    status->failure = XmpReadStatus::kStandard;
    return false;
  }
  if (!ParseStandardSection(sections, xmp_data, status)) return false;
  if (skip_extended) return true;
  return ParseExtendedSection(&chunks, xmp_data, status);
}

}  // namespace

bool ReadXmpWithStatus(std::istream* input_stream, bool skip_extended, XmpData* xmp_data,
                       XmpReadStatus* status) {
  XMP_CHECK_NOTNULL(xmp_data);
  XMP_CHECK_NOTNULL(status);
  xmp_data->Reset();
  *status = XmpReadStatus();
  try {
    return ReadXmpFromStream(input_stream, skip_extended, xmp_data, status);
  } catch (const std::bad_alloc&) {
    XMP_LOG(WARNING) << "XMP parse: out of memory";
    status->failure = XmpReadStatus::kOutOfMemory;
  } catch (...) {
    XMP_LOG(WARNING) << "XMP parse: the read failed";
    if (status->failure == XmpReadStatus::kNone) {
      status->failure = xmp_data->StandardSection() != nullptr ? XmpReadStatus::kExtendedMissing
                                                               : XmpReadStatus::kStandard;
    }
  }
  status->reason.clear();
  return false;
}

namespace {

// The readers that need no status.
bool ReadXmpGuarded(std::istream* input_stream, bool skip_extended, XmpData* xmp_data) {
  XmpReadStatus status;
  return ReadXmpWithStatus(input_stream, skip_extended, xmp_data, &status);
}

}  // namespace

bool ReadXmpHeader(const std::string& filename, bool skip_extended, XmpData* xmp_data) {
  try {
    std::string lower = filename;
    LowerString(&lower);
    if (!EndsWith(lower, "jpg") && !EndsWith(lower, "jpeg")) {
      XMP_LOG(WARNING) << "XMP parse: only JPEG file is supported";
      return false;
    }
    off_t size = 0;
    std::string reason;
    const int fd = OpenRegularFile(filename, &size, &reason);
    if (fd < 0) {
      if (reason == kNotRegular) {
        XMP_LOG(WARNING) << " Could not read file: " << filename << " (" << reason << ")";
      } else {
        XMP_LOG(WARNING) << " Could not read file: " << filename;
      }
      return false;
    }
    FileInput buffer(fd, size);
    std::istream file(&buffer);
    return ReadXmpGuarded(&file, skip_extended, xmp_data);
  } catch (...) {
    XMP_LOG(WARNING) << " Could not read file: " << filename;
    return false;
  }
}

bool ReadXmpFromMemory(const std::string& jpeg_contents, bool skip_extended, XmpData* xmp_data) {
  MemoryInput buffer(jpeg_contents.data(), jpeg_contents.size());
  std::istream stream(&buffer);
  return ReadXmpGuarded(&stream, skip_extended, xmp_data);
}

bool ReadXmpHeader(std::istream* input_stream, bool skip_extended, XmpData* xmp_data) {
  return ReadXmpGuarded(input_stream, skip_extended, xmp_data);
}

}  // namespace xmpmeta
