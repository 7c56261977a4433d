// The one walk over a JPEG's marker segments before its image data. Every
// reader and writer of segments (the section reader, the XMP writer, the
// tool's readers and rewrites) goes through it, so that they all see the
// same segments in the same file.
//
// It takes what libjpeg takes before the first scan:
// - SOI (FF D8) at the start, nothing else;
// - any number of fill bytes (FF) before each marker;
// - the standalone markers TEM (FF 01) and RST0-RST7 (FF D0-D7), which carry
//   no length, anywhere before SOS;
// - every other marker followed by a 16-bit big-endian length that counts
//   itself, then the payload.
// SOS (FF DA) ends the walk before the scan: the bytes after its marker
// byte (its own length field first) are the caller's. The walk also ends at
// EOI (FF D9), a second SOI, FF 00 (a stuffed zero, which belongs to
// entropy-coded data only) and a byte other than FF where a marker belongs:
// libjpeg refuses the first two there, and reports the last two as corrupt
// data it discards. A length below 2, cut off, or running past the end of
// the input ends it too, before any of that segment's payload is read.
#ifndef XMPMETA_JPEG_SEGMENTS_INTERNAL_H_
#define XMPMETA_JPEG_SEGMENTS_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <istream>

namespace xmpmeta {

constexpr int kMarkerTem = 0x01;
constexpr int kMarkerSoi = 0xD8;
constexpr int kMarkerEoi = 0xD9;
constexpr int kMarkerSos = 0xDA;
constexpr int kMarkerApp1 = 0xE1;

// TEM and RST0-RST7: markers without a length field.
constexpr bool IsStandaloneMarker(int marker) {
  return marker == kMarkerTem || (marker >= 0xD0 && marker <= 0xD7);
}

// Where the walk reads from. Byte and Read report failure; remaining() is
// what the walk checks every length against.
class JpegByteSource {
 public:
  virtual ~JpegByteSource() = default;
  // One byte 0..255, or -1 at the end or when the read fails.
  virtual int Byte() = 0;
  // Reads exactly `size` bytes; false when the read fails.
  virtual bool Read(char* data, size_t size) = 0;
  // Passes over `size` bytes, at most remaining(); false when that fails.
  virtual bool Skip(size_t size) = 0;
  // Bytes left between the position and the end.
  virtual uint64_t remaining() const = 0;
  // Bytes read or passed over since the source was made.
  virtual uint64_t offset() const = 0;
  // Called once, when the SOI has been read.
  virtual void AfterSoi() {}
};

// Bytes in memory (not copied; they must outlive the source).
class JpegMemorySource : public JpegByteSource {
 public:
  JpegMemorySource(const char* data, size_t size) : data_(data), size_(size) {}
  int Byte() override;
  bool Read(char* data, size_t size) override;
  bool Skip(size_t size) override;
  uint64_t remaining() const override { return size_ - at_; }
  uint64_t offset() const override { return at_; }

 private:
  const char* data_;
  size_t size_;
  size_t at_ = 0;
};

// A stream from its current position. Its end is found once, after the
// SOI (one seek to the end and back); every read and skip then
// counts against it, so a segment costs no seek. A stream that cannot tell
// its position or seek has 0 bytes remaining. Reads go through the stream
// as they are asked for: markers and lengths byte by byte, payloads with
// one read each, skips with one ignore.
class JpegStreamSource : public JpegByteSource {
 public:
  explicit JpegStreamSource(std::istream* input);
  int Byte() override;
  bool Read(char* data, size_t size) override;
  bool Skip(size_t size) override;
  uint64_t remaining() const override { return remaining_; }
  uint64_t offset() const override { return offset_; }
  void AfterSoi() override;

 private:
  void Consumed(size_t size);

  std::istream* input_;
  uint64_t remaining_ = 0;
  uint64_t offset_ = 0;
};

// A segment or a standalone marker, as the walk met it.
struct JpegSegment {
  int marker = 0;
  uint64_t offset = 0;  // of the FF just before the marker byte (after any fill bytes)
  size_t length = 0;    // the length field, which counts itself; 0 for a standalone marker

  bool standalone() const { return length == 0; }
  size_t payload_size() const { return length < 2 ? 0 : length - 2; }
  uint64_t payload_offset() const { return offset + 4; }
  // Just past the segment (the marker of a standalone one).
  uint64_t end() const { return offset + 2 + length; }
};

// Why the walk ended.
enum class JpegWalkStop {
  kWalking,         // it has not
  kScan,            // at SOS; the source stands just after its marker byte
  kEnd,             // the input ends where a marker would begin
  kNoSoi,           // the input does not start with FF D8
  kNotAMarker,      // a byte other than FF where a marker belongs (stop_byte)
  kEndInMarker,     // the input ends after FF bytes, before a marker byte
  kEoi,             // FF D9
  kSecondSoi,       // FF D8
  kZeroMarker,      // FF 00
  kLengthCut,       // the input ends inside the length field
  kLengthTooSmall,  // the length field is 0 or 1 (stop_length)
  kLengthPastEnd,   // the payload runs past the end (stop_length, stop_available)
  kReadFailed,      // reading or passing over a payload failed
};

class JpegSegmentWalker {
 public:
  // Reads from `source`, whose first bytes must be the SOI.
  explicit JpegSegmentWalker(JpegByteSource* source) : source_(source) {}
  JpegSegmentWalker(const JpegSegmentWalker&) = delete;
  JpegSegmentWalker& operator=(const JpegSegmentWalker&) = delete;

  // The next segment or standalone marker: its marker, offset and length,
  // with its payload next in the source, to be read (ReadPayload) or passed
  // over (SkipPayload, or the next call passes over what is left). The first
  // call reads the SOI. False when the walk ends: stop() says why.
  bool Next(JpegSegment* segment);

  // After stop() is kScan: reads the SOS segment's length field by the
  // rule of every other segment, for a caller that reads the scan's header.
  // True with its payload (the header) next in the source; false with
  // stop() set to the length's fault.
  bool ReadScanHeader(JpegSegment* segment);

  // Reads the next `size` bytes of the current payload (at most
  // payload_left()). False, and the walk ends with kReadFailed, when the
  // source fails.
  bool ReadPayload(char* data, size_t size);
  // Passes over the rest of the current payload; false as ReadPayload.
  bool SkipPayload();
  size_t payload_left() const { return payload_left_; }

  JpegWalkStop stop() const { return stop_; }
  // Where the walk stopped: the FF before the marker that stopped it (the
  // first of its FF bytes for kEndInMarker), the byte for kNotAMarker, the
  // end for kEnd, 0 for kNoSoi.
  uint64_t stop_offset() const { return stop_offset_; }
  int stop_byte() const { return stop_byte_; }  // kNotAMarker
  // The marker whose length stopped the walk (kLengthCut, kLengthTooSmall,
  // kLengthPastEnd), or the one that ended it (kScan, kEoi, kSecondSoi,
  // kZeroMarker); -1 for the other stops.
  int stop_marker() const { return stop_marker_; }
  size_t stop_length() const { return stop_length_; }  // kLengthTooSmall, kLengthPastEnd
  // kLengthPastEnd: the bytes after the length field.
  uint64_t stop_available() const { return stop_available_; }

 private:
  bool Stop(JpegWalkStop stop, uint64_t offset);
  // Reads the length field of the marker at `offset`; false with the stop set.
  bool ReadLength(int marker, uint64_t offset, JpegSegment* segment);

  JpegByteSource* source_;
  bool started_ = false;
  size_t payload_left_ = 0;
  JpegWalkStop stop_ = JpegWalkStop::kWalking;
  uint64_t stop_offset_ = 0;
  int stop_byte_ = -1;
  int stop_marker_ = -1;
  size_t stop_length_ = 0;
  uint64_t stop_available_ = 0;
};

// The end of an image whose first SOS marker is at `sos` (its FF, as
// stop_offset() gives it for kScan): just past the EOI that ends its scans.
// The walk goes over the SOS segment and the entropy-coded data after it
// (stuffed zeros, fill bytes and restart markers passed over), TEM, and
// the segments between scans (DHT, DQT, DRI, the next SOS, ...) by their
// lengths; other bytes between them are passed over, as libjpeg discards
// them. False, *end untouched, when the data ends first or a length is
// below 2.
bool FindJpegImageEnd(const char* data, size_t size, size_t sos, size_t* end);

}  // namespace xmpmeta

#endif  // XMPMETA_JPEG_SEGMENTS_INTERNAL_H_
