// The extended XMP of a photo as its APP1 segments hold it, checked
// against the GUID its standard packet names.
//
// An extended chunk is an APP1 segment whose payload is the signature
// "http://ns.adobe.com/xmp/extension/\0", a 32-byte GUID, the packet's
// total length and the chunk's offset in it (32-bit big-endian each), then
// the chunk's bytes. The chunks of one GUID make the packet when they agree
// on the length and cover it exactly once; its MD5, in hex, is the GUID. A
// segment too short for the GUID, length and offset is no chunk, and a chunk
// that repeats an earlier one's offset, length and bytes is a copy: both are
// passed over, as the library's readers pass them over.
// The readers of the library take a packet whatever its digest; this scan
// tells whether the bytes are the ones the GUID names.
#ifndef VRPHOTO_EXTENDED_XMP_H_
#define VRPHOTO_EXTENDED_XMP_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "xmpmeta/jpeg_bytes_internal.h"

namespace vrphoto {

// 32 hexadecimal characters: the GUID field's size.
constexpr size_t kGuidSize = xmpmeta::kExtendedXmpGuidSize;

// The scan keeps the chunks of at most this many GUIDs; the chunks of any
// further GUID are counted among the segments only (the named GUID is then
// found only among the first kMaxGuids).
constexpr size_t kMaxGuids = 256;

struct ExtendedXmpScan {
  std::string guid;           // the GUID named (xmpNote:HasExtendedXMP), "" when none
  int segments = 0;           // extended XMP segments before the scan, any GUID
  int matching_segments = 0;  // those whose whole GUID field is the named GUID
  int short_segments = 0;     // too short to hold the GUID, length and offset
  int copied_chunks = 0;      // of the named GUID, identical copies of earlier ones
  // GUIDs of the other segments, each once, in file order (at most
  // kMaxGuids; more_other_guids when there were more).
  std::vector<std::string> other_guids;
  bool more_other_guids = false;

  // The chunks of the named GUID make one packet.
  bool complete = false;
  // Why not, when there are such chunks: one line ("the chunks disagree on
  // the packet length", "gap at offset 100", "a chunk at offset 900 runs
  // past the packet's length 800", ...).
  std::string problem;
  uint32_t packet_length = 0;   // as the chunks declare it (when they agree)
  std::string md5_hex;          // MD5 of the packet, upper-case hex (complete only)
  bool digest_matches = false;  // md5_hex is the named GUID (in any letter case)
};

// Scans the segments before the image data of `stream` (seekable; read from
// its start) for the chunks of `guid` (empty: none named; a GUID of another
// length than 32 matches no chunk). Chunks are digested as they are read:
// those in offset order cost one buffer; one that comes before its turn is
// held until the chunks before it have been read. A chunk at the offset of
// one already digested is compared with it by reading that one again.
// False when a read of the stream failed; the scan then holds what was
// found before.
bool ScanExtendedXmp(std::istream* stream, const std::string& guid, ExtendedXmpScan* scan);

// The same in two steps, for a reader that does not know the GUID yet:
// ReadExtendedXmpChunks digests the chunks of every GUID it meets, then
// Select() gives the scan of one.
class ExtendedXmpChunks {
 public:
  ExtendedXmpChunks();
  ~ExtendedXmpChunks();
  ExtendedXmpChunks(ExtendedXmpChunks&&) noexcept;
  ExtendedXmpChunks& operator=(ExtendedXmpChunks&&) noexcept;

  // What ScanExtendedXmp gives for `guid`. Once for each object: the digest
  // of the named GUID's packet is finished here.
  ExtendedXmpScan Select(const std::string& guid);

 private:
  friend bool ReadExtendedXmpChunks(std::istream* stream, ExtendedXmpChunks* all);
  struct Group;

  int segments_ = 0;
  int short_segments_ = 0;
  std::vector<std::unique_ptr<Group>> groups_;     // in the order of their first chunk
  std::unordered_map<std::string, size_t> index_;  // GUID -> its place in groups_
  bool more_guids_ = false;  // chunks of GUIDs past the first kMaxGuids were seen
};

// Fills *all from the segments before the image data of `stream` (seekable;
// read from its start). False when a read of the stream failed; *all then
// holds what was found before.
bool ReadExtendedXmpChunks(std::istream* stream, ExtendedXmpChunks* all);

}  // namespace vrphoto

#endif  // VRPHOTO_EXTENDED_XMP_H_
