// JPEG marker segments: reading a stream into sections and writing them back.
#include "xmpmeta/jpeg_io.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "xmpmeta/external/miniglog/glog/logging.h"
#include "xmpmeta/jpeg_io_internal.h"

namespace xmpmeta {
namespace {

constexpr int kSoi = 0xD8;
constexpr int kSos = 0xDA;
constexpr int kApp1 = 0xE1;
// Largest payload a length field can describe (0xFFFF counts itself).
constexpr size_t kMaxPayloadSize = 0xFFFF - 2;
// The scan data is read in pieces of at most this size, so a stream that
// claims more bytes than it delivers never makes one huge allocation.
constexpr size_t kScanChunkSize = size_t{16} << 20;

// Bytes between the current position and the end; 0 when the stream cannot
// tell or seek.
size_t BytesRemaining(std::istream* input) {
  const std::streampos pos = input->tellg();
  if (pos == std::streampos(-1)) return 0;
  input->seekg(0, std::ios::end);
  if (!input->good()) return 0;
  const std::streampos end = input->tellg();
  if (end == std::streampos(-1)) return 0;
  input->seekg(pos);
  const int64_t here = static_cast<int64_t>(pos);
  const int64_t last = static_cast<int64_t>(end);
  return last > here ? static_cast<size_t>(last - here) : 0;
}

// Reads a stream and counts what is left of it: the end is found once (one
// seek to the end and back), and every read and skip subtracts from the
// count, so that each segment costs no seek and every length read from the
// stream is checked against the bytes that are really there.
class CountedInput {
 public:
  explicit CountedInput(std::istream* input) : input_(input) {}

  // Finds the end; called once, after the SOI.
  void MeasureRemaining() { remaining_ = BytesRemaining(input_); }
  size_t remaining() const { return remaining_; }

  // One byte 0..255, or -1 when the stream is not good after the read.
  int Byte() {
    const int c = input_->get();
    if (!input_->good()) return -1;
    Consumed(1);
    return c & 0xFF;
  }

  // Reads `size` bytes; false when the stream fails.
  bool Read(char* data, size_t size) {
    if (size > 0) input_->read(data, static_cast<std::streamsize>(size));
    if (!input_->good()) return false;
    Consumed(size);
    return true;
  }

  void Skip(size_t size) {
    input_->ignore(static_cast<std::streamsize>(size));
    Consumed(size);
  }

 private:
  void Consumed(size_t size) { remaining_ -= std::min(size, remaining_); }

  std::istream* input_;
  size_t remaining_ = 0;
};

// Reads the rest of the stream after the SOS marker into a scan section.
// False when the stream ends early or fails.
bool ReadScanData(CountedInput* input, std::string* payload) {
  payload->clear();
  while (input->remaining() > 0) {
    const size_t piece = std::min(input->remaining(), kScanChunkSize);
    const size_t offset = payload->size();
    payload->resize(offset + piece);
    if (!input->Read(&(*payload)[offset], piece)) return false;
  }
  return true;
}

bool HasPrefix(const std::string& payload, const std::string& prefix) {
  return payload.size() >= prefix.size() && payload.compare(0, prefix.size(), prefix) == 0;
}

void ParseInto(bool metadata_only, const SectionFilter& filter, std::istream* stream,
               std::vector<Section>* sections, bool* app1_seen) {
  CountedInput input(stream);
  // SOI. The second byte is read only when the first is 0xFF.
  if (input.Byte() != 0xFF || input.Byte() != kSoi) {
    XMP_LOG(WARNING) << "File's first two bytes does not match the sequence "
                     << static_cast<char>(0xFF) << kSoi;
    return;
  }
  input.MeasureRemaining();

  while (true) {
    int c = input.Byte();
    if (c == -1) return;  // end of the stream after a whole segment
    if (c != 0xFF) {
      XMP_LOG(WARNING) << "Read non-padding byte: " << c;
      return;
    }
    // Fill bytes: any further 0xFF before the marker.
    int marker;
    do {
      marker = input.Byte();
    } while (marker == 0xFF);

    if (marker == kSos) {
      if (metadata_only) return;
      Section scan;
      scan.marker = kSos;
      scan.is_scan_data = true;
      if (ReadScanData(&input, &scan.payload)) sections->push_back(std::move(scan));
      return;
    }
    if (marker == -1) {
      XMP_LOG(WARNING) << "No more bytes in file available to be read.";
      return;
    }

    const int high = input.Byte();
    const int low = input.Byte();
    const bool length_read = high != -1 && low != -1;
    const size_t length = length_read ? (static_cast<size_t>(high) << 8) | low : 0;
    if (!length_read || length < 2) {
      XMP_LOG(WARNING) << "No sections to read; section length is " << length;
      return;
    }
    const size_t payload_size = length - 2;
    const size_t available = input.remaining();
    if (payload_size > available) {
      XMP_LOG(WARNING) << "Invalid section length = " << length
                       << " total bytes available = " << available;
      return;
    }

    if (metadata_only && marker != kApp1) {
      input.Skip(payload_size);
      continue;
    }

    Section section;
    section.marker = marker;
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
    if (!input.Read(&section.payload[0], payload_size)) continue;  // the next read ends the loop
    if (marker == kApp1) *app1_seen = true;
    const SectionChoice choice = filter(marker, section.payload);
    if (choice == SectionChoice::kSkip) continue;
    sections->push_back(std::move(section));
    if (choice == SectionChoice::kKeepAndStop) return;
  }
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
