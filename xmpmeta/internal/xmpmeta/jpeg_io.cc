// JPEG marker segments: reading a stream into sections and writing them back.
#include "xmpmeta/jpeg_io.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "xmpmeta/external/miniglog/glog/logging.h"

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

// One byte 0..255, or -1 when the stream is not good after the read.
int ReadByte(std::istream* input) {
  const int c = input->get();
  return input->good() ? (c & 0xFF) : -1;
}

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

// Reads the rest of the stream after the SOS marker into a scan section.
// False when the stream ends early or fails.
bool ReadScanData(std::istream* input, std::string* payload) {
  size_t remaining = BytesRemaining(input);
  payload->clear();
  while (remaining > 0) {
    const size_t piece = std::min(remaining, kScanChunkSize);
    const size_t offset = payload->size();
    payload->resize(offset + piece);
    input->read(&(*payload)[offset], static_cast<std::streamsize>(piece));
    if (!input->good()) return false;
    remaining -= piece;
  }
  return input->good();
}

bool HasPrefix(const std::string& payload, const std::string& prefix) {
  return payload.size() >= prefix.size() && payload.compare(0, prefix.size(), prefix) == 0;
}

void ParseInto(const ParseOptions& options, std::istream* input, std::vector<Section>* sections) {
  // SOI. The second byte is read only when the first is 0xFF.
  if (ReadByte(input) != 0xFF || ReadByte(input) != kSoi) {
    XMP_LOG(WARNING) << "File's first two bytes does not match the sequence "
                     << static_cast<char>(0xFF) << kSoi;
    return;
  }

  while (true) {
    int c = ReadByte(input);
    if (c == -1) return;  // end of the stream after a whole segment
    if (c != 0xFF) {
      XMP_LOG(WARNING) << "Read non-padding byte: " << c;
      return;
    }
    // Fill bytes: any further 0xFF before the marker.
    int marker;
    do {
      marker = ReadByte(input);
    } while (marker == 0xFF);

    if (marker == kSos) {
      if (options.metadata_only) return;
      Section scan;
      scan.marker = kSos;
      scan.is_scan_data = true;
      if (ReadScanData(input, &scan.payload)) sections->push_back(std::move(scan));
      return;
    }
    if (marker == -1) {
      XMP_LOG(WARNING) << "No more bytes in file available to be read.";
      return;
    }

    const int high = ReadByte(input);
    const int low = ReadByte(input);
    const bool length_read = high != -1 && low != -1;
    const size_t length = length_read ? (static_cast<size_t>(high) << 8) | low : 0;
    if (!length_read || length < 2) {
      XMP_LOG(WARNING) << "No sections to read; section length is " << length;
      return;
    }
    const size_t payload_size = length - 2;
    const size_t available = BytesRemaining(input);
    if (payload_size > available) {
      XMP_LOG(WARNING) << "Invalid section length = " << length
                       << " total bytes available = " << available;
      return;
    }

    if (options.metadata_only && marker != kApp1) {
      input->ignore(static_cast<std::streamsize>(payload_size));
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
    if (payload_size > 0) {
      input->read(&section.payload[0], static_cast<std::streamsize>(payload_size));
    }
    if (!input->good()) continue;  // the next read fails and ends the loop
    if (!options.required_prefix.empty() && !HasPrefix(section.payload, options.required_prefix)) {
      continue;
    }
    sections->push_back(std::move(section));
    if (options.first_match_only) return;
  }
}

}  // namespace

Section::Section(const std::string& buffer) : marker(kApp1), is_scan_data(false), payload(buffer) {}

bool Section::IsMarkerApp1() const { return marker == kApp1; }

std::vector<Section> Parse(const ParseOptions& options, std::istream* input_stream) {
  std::vector<Section> sections;
  try {
    ParseInto(options, input_stream, &sections);
  } catch (...) {
    // Out of memory, or a stream set to throw: keep what was read.
  }
  return sections;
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
