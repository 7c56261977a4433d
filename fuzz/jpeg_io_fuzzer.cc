// Fuzz target of the JPEG section reader and writer. The first input byte
// chooses the reading options; the rest is the stream. Whatever was read,
// writing it and reading that again must give the same sections, and so
// must the stream with a standalone marker (TEM, RSTn) after its SOI: those
// carry no length and hold nothing.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "xmpmeta/jpeg_io.h"

namespace {

std::vector<xmpmeta::Section> ParseString(const xmpmeta::ParseOptions& options,
                                          const std::string& bytes) {
  std::istringstream in(bytes);
  return xmpmeta::Parse(options, &in);
}

bool SameSections(const std::vector<xmpmeta::Section>& a, const std::vector<xmpmeta::Section>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].marker != b[i].marker || a[i].is_scan_data != b[i].is_scan_data ||
        a[i].payload != b[i].payload) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Keep the warnings of malformed input off standard error.
  setenv("NELU_LOG_LEVEL", "F", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  xmpmeta::ParseOptions options;
  options.metadata_only = (choice & 0x01) != 0;
  options.first_match_only = (choice & 0x02) != 0;
  switch ((choice >> 2) & 0x03) {
    case 1:
      options.required_prefix = "http://ns.adobe.com/xap/1.0/";
      break;
    case 2:
      options.required_prefix = std::string("Exif\0\0", 6);
      break;
    case 3:
      options.required_prefix = "J";
      break;
    default:
      break;
  }
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::vector<xmpmeta::Section> sections = ParseString(options, bytes);
  std::ostringstream out;
  xmpmeta::WriteSections(sections, &out);
  if (!out.good()) std::abort();  // every section read fits a length field
  if (!SameSections(ParseString(options, out.str()), sections)) std::abort();
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xD8') {
    const char standalone[] = {'\xFF',
                               static_cast<char>(choice & 0x10 ? 0x01 : 0xD0 + (choice >> 5))};
    const std::string marked = bytes.substr(0, 2) + std::string(standalone, 2) + bytes.substr(2);
    if (!SameSections(ParseString(options, marked), sections)) std::abort();
  }
  return 0;
}
