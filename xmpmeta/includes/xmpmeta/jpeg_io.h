// JPEG marker segments ("sections"): split a JPEG stream into its segments
// and write a list of segments back as a JPEG file.
//
// Everything from the start-of-scan marker to the end of the stream is one
// opaque scan section. Problems end reading early with one warning; the
// sections read so far are returned. No state; safe on any thread as long as
// a stream is not shared during a call.
#ifndef XMPMETA_JPEG_IO_H_
#define XMPMETA_JPEG_IO_H_

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "nelu/export.h"

namespace xmpmeta {

// One marker segment.
struct NELU_EXPORT Section {
  Section() = default;
  // An APP1 section (marker 0xE1) holding a copy of `buffer`.
  explicit Section(const std::string& buffer);

  // True when marker is APP1 (0xE1).
  bool IsMarkerApp1() const;

  int marker = 0;             // the byte after 0xFF; only its low 8 bits are written
  bool is_scan_data = false;  // the SOS-to-end section, written without a length
  std::string payload;        // bytes after the length field (scan: all after the SOS byte)
};

struct NELU_EXPORT ParseOptions {
  // Keep only APP1 sections; never store other payloads; stop at SOS.
  bool metadata_only = false;
  // Return as soon as one section has been kept.
  bool first_match_only = false;
  // When not empty, keep only sections whose payload begins with these bytes.
  std::string required_prefix;
};

// Reads sections from the current position of a seekable stream, in file
// order. An empty list when the stream does not start with FF D8. The end
// of the stream is found once, after the SOI; every length is checked
// against the bytes left before anything is allocated. No exception leaves
// (a stream set to throw, or out of memory, ends the read).
NELU_EXPORT std::vector<Section> Parse(const ParseOptions& options, std::istream* input_stream);

// Writes FF D8 and every section in order (no EOI is added). A non-scan
// payload over 65533 bytes does not fit its length field: then nothing is
// written and the stream's failbit is set. Other errors show only in the
// stream state.
NELU_EXPORT void WriteSections(const std::vector<Section>& sections, std::ostream* output_stream);

}  // namespace xmpmeta

#endif  // XMPMETA_JPEG_IO_H_
