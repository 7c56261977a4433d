// The walk over a JPEG's marker segments before its image data.
#include <algorithm>
#include <cstring>

#include "xmpmeta/jpeg_segments_internal.h"

namespace xmpmeta {

// Steps through a JPEG's marker segments from SOI up to SOS, pulling bytes from a memory block or
// a stream, and separately finds where the image ends in a memory block. Next fills in one segment
// per call and returns false once the walk is over, with the reason kept in the stop fields.
// payload_left_ ties the calls together: a segment's length sets it, ReadPayload lowers it, and
// the following Next skips what remains. ReadScanHeader applies only after the walk has stopped at
// SOS.
int JpegMemorySource::Byte() {
  if (at_ >= size_) return -1;
  return static_cast<unsigned char>(data_[at_++]);
}

// at_ never passes size_, so the subtraction cannot wrap, while at_ + size could. A refused read
// moves nothing.
bool JpegMemorySource::Read(char* data, size_t size) {
  if (size > size_ - at_) return false;
  if (size > 0) std::memcpy(data, data_ + at_, size);
  at_ += size;
  return true;
}

bool JpegMemorySource::Skip(size_t size) {
  if (size > size_ - at_) return false;
  at_ += size;
  return true;
}

JpegStreamSource::JpegStreamSource(std::istream* input) : input_(input) {}

// Measures what is left by seeking to the end and back: in a 1000-byte file read from its start,
// 998 after SOI. If the position cannot be told, remaining_ keeps its earlier value.
void JpegStreamSource::AfterSoi() {
  std::istream* input = input_;
  const std::streampos pos = input->tellg();
  if (pos == std::streampos(-1)) return;
  input->seekg(0, std::ios::end);
  if (!input->good()) return;
  const std::streampos end = input->tellg();
  if (end == std::streampos(-1)) return;
  input->seekg(pos);
  const int64_t here = static_cast<int64_t>(pos);
  const int64_t last = static_cast<int64_t>(end);
  remaining_ = last > here ? static_cast<uint64_t>(last - here) : 0;
}

// The clamp keeps the unsigned remaining_ from wrapping when more is consumed than was measured.
void JpegStreamSource::Consumed(size_t size) {
  remaining_ -= std::min<uint64_t>(size, remaining_);
  offset_ += size;
}

int JpegStreamSource::Byte() {
  const int c = input_->get();
  if (!input_->good()) return -1;
  Consumed(1);
  return c & 0xFF;
}

bool JpegStreamSource::Read(char* data, size_t size) {
  if (size > 0) input_->read(data, static_cast<std::streamsize>(size));
  if (!input_->good()) return false;
  Consumed(size);
  return true;
}

bool JpegStreamSource::Skip(size_t size) {
  if (size > 0) input_->ignore(static_cast<std::streamsize>(size));
  // A short ignore() sets only eofbit, which fail() would miss.
  if (!input_->good()) return false;
  Consumed(size);
  return true;
}

// Returns false so that callers can end the walk and return in one statement.
bool JpegSegmentWalker::Stop(JpegWalkStop stop, uint64_t offset) {
  stop_ = stop;
  stop_offset_ = offset;
  payload_left_ = 0;
  return false;
}

bool JpegSegmentWalker::ReadLength(int marker, uint64_t offset, JpegSegment* segment) {
  // Both bytes are read, as libjpeg reads them, before either is judged.
  const int high = source_->Byte();
  const int low = source_->Byte();
  stop_marker_ = marker;
  if (high == -1 || low == -1) return Stop(JpegWalkStop::kLengthCut, offset);
  const size_t length = (static_cast<size_t>(high) << 8) | static_cast<size_t>(low);
  // The length counts its own two bytes: 00 10 means 16, a payload of 14, and 2 is an empty
  // payload.
  if (length < 2) {
    stop_length_ = length;
    return Stop(JpegWalkStop::kLengthTooSmall, offset);
  }
  const uint64_t available = source_->remaining();
  if (length - 2 > available) {
    stop_length_ = length;
    stop_available_ = available;
    return Stop(JpegWalkStop::kLengthPastEnd, offset);
  }
  stop_marker_ = -1;
  segment->marker = marker;
  segment->offset = offset;
  segment->length = length;
  payload_left_ = length - 2;
  return true;
}

bool JpegSegmentWalker::Next(JpegSegment* segment) {
  if (stop_ != JpegWalkStop::kWalking) return false;
  if (!started_) {
    started_ = true;
    // The second byte is read only when the first is FF.
    if (source_->Byte() != 0xFF || source_->Byte() != kMarkerSoi) {
      return Stop(JpegWalkStop::kNoSoi, 0);
    }
    source_->AfterSoi();
  }
  // Must come before the next marker is looked for, or payload bytes would be taken for one.
  if (payload_left_ > 0 && !SkipPayload()) return false;

  const uint64_t at = source_->offset();
  const int c = source_->Byte();
  if (c == -1) return Stop(JpegWalkStop::kEnd, at);
  if (c != 0xFF) {
    stop_byte_ = c;
    return Stop(JpegWalkStop::kNotAMarker, at);
  }
  // Fill bytes: any further FF before the marker byte.
  uint64_t marker_at = at;
  int marker = source_->Byte();
  while (marker == 0xFF) {
    // The segment's offset is that of the last FF: for FF FF E1 at 20, marker_at is 21.
    marker_at = source_->offset() - 1;
    marker = source_->Byte();
  }
  stop_marker_ = marker;
  switch (marker) {
    case -1:
      return Stop(JpegWalkStop::kEndInMarker, at);
    case kMarkerSos:
      return Stop(JpegWalkStop::kScan, marker_at);
    case kMarkerEoi:
      return Stop(JpegWalkStop::kEoi, marker_at);
    case kMarkerSoi:
      return Stop(JpegWalkStop::kSecondSoi, marker_at);
    case 0x00:
      return Stop(JpegWalkStop::kZeroMarker, marker_at);
    default:
      break;
  }
  stop_marker_ = -1;
  if (IsStandaloneMarker(marker)) {
    segment->marker = marker;
    segment->offset = marker_at;
    segment->length = 0;
    return true;
  }
  return ReadLength(marker, marker_at, segment);
}

// Call at most once, before any scan data is consumed: stop_ stays kScan, so a second call would
// take the following bytes for a length.
bool JpegSegmentWalker::ReadScanHeader(JpegSegment* segment) {
  if (stop_ != JpegWalkStop::kScan) return false;
  const uint64_t at = stop_offset_;
  if (!ReadLength(kMarkerSos, at, segment)) return false;
  // Stop() clears payload_left_, so it is saved here and put back for ReadPayload.
  const size_t left = payload_left_;
  Stop(JpegWalkStop::kScan, at);
  stop_marker_ = kMarkerSos;
  payload_left_ = left;
  return true;
}

// May be called repeatedly to take a payload in pieces. Asking for more than is left fails without
// ending the walk.
bool JpegSegmentWalker::ReadPayload(char* data, size_t size) {
  if (size > payload_left_) return false;
  if (!source_->Read(data, size)) return Stop(JpegWalkStop::kReadFailed, source_->offset());
  payload_left_ -= size;
  return true;
}

bool JpegSegmentWalker::SkipPayload() {
  if (!source_->Skip(payload_left_)) return Stop(JpegWalkStop::kReadFailed, source_->offset());
  payload_left_ = 0;
  return true;
}

// On success *end is the offset just past EOI; otherwise it is left untouched.
bool FindJpegImageEnd(const char* data, size_t size, size_t sos, size_t* end) {
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(data[at]); };
  size_t at = sos;
  while (at + 1 < size) {
    if (byte(at) != 0xFF) {
      ++at;  // entropy-coded data, or bytes libjpeg discards between segments
      continue;
    }
    const int marker = byte(at + 1);
    if (marker == 0x00 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7)) {
      // One step only, since the second FF of a pair may itself begin a marker.
      ++at;  // stuffed zero, fill byte, restart marker
      continue;
    }
    if (marker == kMarkerEoi) {
      *end = at + 2;
      return true;
    }
    if (marker == kMarkerTem) {
      at += 2;
      continue;
    }
    // The scan's own header, or a segment between scans (DHT, DQT, DRI,
    // SOS, ...).
    if (at + 4 > size) return false;
    const size_t length = (size_t{byte(at + 2)} << 8) | byte(at + 3);
    if (length < 2) return false;
    // Jumping the whole segment keeps an FF D9 inside its payload from passing for EOI. FF DA 00
    // 0C at 100 continues at 114; a length past the end finishes the loop and returns false.
    at += 2 + length;
  }
  return false;
}

}  // namespace xmpmeta
