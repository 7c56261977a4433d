// JPEG marker segments: reading a stream into sections and writing them back.
#include "xmpmeta/jpeg_io.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "xmpmeta/external/miniglog/glog/logging.h"
#include "xmpmeta/jpeg_io_internal.h"
#include "xmpmeta/jpeg_segments_internal.h"

namespace xmpmeta {
namespace {

constexpr int kSoi = kMarkerSoi;
constexpr int kSos = kMarkerSos;
constexpr int kApp1 = kMarkerApp1;
// Largest payload a length field can describe (0xFFFF counts itself).
constexpr size_t kMaxPayloadSize = 0xFFFF - 2;
// The scan data is read in pieces of at most this size, so a stream that
// claims more bytes than it delivers never makes one huge allocation.
constexpr size_t kScanChunkSize = size_t{16} << 20;

// Reads the rest of the stream after the SOS marker into a scan section.
// False when the stream ends early or fails.
bool ReadScanData(JpegByteSource* input, std::string* payload) {
  payload->clear();
  while (input->remaining() > 0) {
    const size_t piece =
        static_cast<size_t>(std::min<uint64_t>(input->remaining(), kScanChunkSize));
    const size_t offset = payload->size();
    payload->resize(offset + piece);
    if (!input->Read(&(*payload)[offset], piece)) return false;
  }
  return true;
}

// The warning for the way a walk that did not reach the scan ended; none
// when the stream simply ended after a whole segment.
void WarnOfStop(const JpegSegmentWalker& walker) {
  switch (walker.stop()) {
    case JpegWalkStop::kNoSoi:
      XMP_LOG(WARNING) << "File's first two bytes does not match the sequence "
                       << static_cast<char>(0xFF) << kSoi;
      break;
    case JpegWalkStop::kNotAMarker:
      XMP_LOG(WARNING) << "Read non-padding byte: " << walker.stop_byte();
      break;
    case JpegWalkStop::kEndInMarker:
      XMP_LOG(WARNING) << "No more bytes in file available to be read.";
      break;
    case JpegWalkStop::kLengthCut:
    case JpegWalkStop::kEoi:
      // EOI carries no length; a stream that ends before the length's
      // two bytes has none either.
      XMP_LOG(WARNING) << "No sections to read; section length is 0";
      break;
    case JpegWalkStop::kLengthTooSmall:
      XMP_LOG(WARNING) << "No sections to read; section length is " << walker.stop_length();
      break;
    case JpegWalkStop::kLengthPastEnd:
      XMP_LOG(WARNING) << "Invalid section length = " << walker.stop_length()
                       << " total bytes available = " << walker.stop_available();
      break;
    case JpegWalkStop::kSecondSoi:
    case JpegWalkStop::kZeroMarker:
      XMP_LOG(WARNING) << "Unexpected marker before the image data: "
                       << (walker.stop() == JpegWalkStop::kSecondSoi ? kSoi : 0);
      break;
    case JpegWalkStop::kWalking:
    case JpegWalkStop::kScan:
    case JpegWalkStop::kEnd:
    case JpegWalkStop::kReadFailed:
      break;
  }
}

bool HasPrefix(const std::string& payload, const std::string& prefix) {
  return payload.size() >= prefix.size() && payload.compare(0, prefix.size(), prefix) == 0;
}

void ParseInto(bool metadata_only, const SectionFilter& filter, std::istream* stream,
               std::vector<Section>* sections, bool* app1_seen) {
  JpegStreamSource input(stream);
  JpegSegmentWalker walker(&input);
  JpegSegment segment;
  while (walker.Next(&segment)) {
    // Standalone markers carry nothing to keep; the payload of a segment
    // not kept is passed over by the next step of the walk.
    if (segment.standalone() || (metadata_only && segment.marker != kApp1)) continue;
    const size_t payload_size = segment.payload_size();
    Section section;
    section.marker = segment.marker;
    section.is_scan_data = false;
    try {
      section.payload.resize(payload_size);
    } catch (const std::bad_alloc&) {
    }
    if (section.payload.size() != payload_size) {
      XMP_LOG(WARNING) << "Discrepancy in section data size " << section.payload.size()
                       << "and data size " << payload_size;
      return;
    }
    if (!walker.ReadPayload(&section.payload[0], payload_size)) return;
    if (segment.marker == kApp1) *app1_seen = true;
    const SectionChoice choice = filter(segment.marker, section.payload);
    if (choice == SectionChoice::kSkip) continue;
    sections->push_back(std::move(section));
    if (choice == SectionChoice::kKeepAndStop) return;
  }
  if (walker.stop() != JpegWalkStop::kScan) {
    WarnOfStop(walker);
    return;
  }
  if (metadata_only) return;
  Section scan;
  scan.marker = kSos;
  scan.is_scan_data = true;
  if (ReadScanData(&input, &scan.payload)) sections->push_back(std::move(scan));
}

}  // namespace

Section::Section(const std::string& buffer) : marker(kApp1), is_scan_data(false), payload(buffer) {}

bool Section::IsMarkerApp1() const { return marker == kApp1; }

std::vector<Section> ParseFiltered(bool metadata_only, const SectionFilter& filter,
                                   std::istream* input_stream, bool* app1_seen) {
  std::vector<Section> sections;
  bool seen = false;
  try {
    ParseInto(metadata_only, filter, input_stream, &sections, &seen);
  } catch (...) {
    // Out of memory, or a stream set to throw: keep what was read.
  }
  if (app1_seen != nullptr) *app1_seen = seen;
  return sections;
}

std::vector<Section> Parse(const ParseOptions& options, std::istream* input_stream) {
  const std::string& prefix = options.required_prefix;
  const bool first_match_only = options.first_match_only;
  return ParseFiltered(
      options.metadata_only,
      [&](int, const std::string& payload) {
        if (!prefix.empty() && !HasPrefix(payload, prefix)) return SectionChoice::kSkip;
        return first_match_only ? SectionChoice::kKeepAndStop : SectionChoice::kKeep;
      },
      input_stream, nullptr);
}

void WriteSections(const std::vector<Section>& sections, std::ostream* output_stream) {
  try {
    // A payload whose length does not fit the 16-bit field would be written
    // with a wrong length and corrupt the file: write nothing and fail the
    // stream instead.
    for (const Section& section : sections) {
      if (!section.is_scan_data && section.payload.size() > kMaxPayloadSize) {
        output_stream->setstate(std::ios::failbit);
        return;
      }
    }
    output_stream->put(static_cast<char>(0xFF));
    output_stream->put(static_cast<char>(kSoi));
    for (const Section& section : sections) {
      output_stream->put(static_cast<char>(0xFF));
      output_stream->put(static_cast<char>(section.marker & 0xFF));
      if (!section.is_scan_data) {
        const size_t length = section.payload.size() + 2;
        output_stream->put(static_cast<char>((length >> 8) & 0xFF));
        output_stream->put(static_cast<char>(length & 0xFF));
      }
      output_stream->write(section.payload.data(),
                           static_cast<std::streamsize>(section.payload.size()));
    }
  } catch (...) {
    // A stream set to throw: its state already shows the failure.
  }
}

}  // namespace xmpmeta
