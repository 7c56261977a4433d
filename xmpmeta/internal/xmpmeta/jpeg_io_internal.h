// The segment reader behind Parse, with the choice of segments to keep made
// by the caller for each one. Not exported.
#ifndef XMPMETA_JPEG_IO_INTERNAL_H_
#define XMPMETA_JPEG_IO_INTERNAL_H_

#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "xmpmeta/jpeg_io.h"

namespace xmpmeta {

enum class SectionChoice {
  kSkip,         // drop the segment and read on
  kKeep,         // keep it and read on
  kKeepAndStop,  // keep it and return
};

// Called with the marker and payload of every segment read whole (only
// APP1 segments when metadata_only); never for the scan section.
using SectionFilter = std::function<SectionChoice(int marker, const std::string& payload)>;

// Reads like Parse: with `metadata_only` only APP1 segments reach `filter`
// and reading stops at SOS; otherwise the scan section is kept as Parse
// keeps it. *app1_seen (when not null) tells whether any APP1 segment was
// read whole, kept or not. Warnings and early stops are those of Parse;
// no exception leaves.
std::vector<Section> ParseFiltered(bool metadata_only, const SectionFilter& filter,
                                   std::istream* input_stream, bool* app1_seen);

}  // namespace xmpmeta

#endif  // XMPMETA_JPEG_IO_INTERNAL_H_
