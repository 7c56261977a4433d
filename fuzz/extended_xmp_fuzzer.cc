// Fuzz target of the tool's scan of a photo's extended XMP segments (the
// photo library's ReadExtendedXmpChunks and ScanExtendedXmp): the input is
// a JPEG file, read as inspect and check read it. Each GUID the scan meets
// is selected; what the scan says must hold together, and a standalone
// marker (TEM) put after the SOI, which carries no length, must change
// nothing.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "extended_xmp.h"

namespace {

vrphoto::ExtendedXmpScan Scan(const std::string& bytes, const std::string& guid) {
  std::istringstream in(bytes);
  vrphoto::ExtendedXmpScan scan;
  if (!vrphoto::ScanExtendedXmp(&in, guid, &scan)) std::abort();  // a string stream never fails
  return scan;
}

bool Same(const vrphoto::ExtendedXmpScan& a, const vrphoto::ExtendedXmpScan& b) {
  return a.guid == b.guid && a.segments == b.segments &&
         a.matching_segments == b.matching_segments && a.short_segments == b.short_segments &&
         a.copied_chunks == b.copied_chunks && a.other_guids == b.other_guids &&
         a.more_other_guids == b.more_other_guids && a.complete == b.complete &&
         a.problem == b.problem && a.packet_length == b.packet_length && a.md5_hex == b.md5_hex &&
         a.digest_matches == b.digest_matches;
}

void CheckScan(const vrphoto::ExtendedXmpScan& scan) {
  if (scan.matching_segments + scan.short_segments > scan.segments) std::abort();
  if (scan.complete != (!scan.problem.empty() ? false : scan.matching_segments > 0)) std::abort();
  if (scan.complete != !scan.md5_hex.empty()) std::abort();
  if (scan.digest_matches && !scan.complete) std::abort();
  if (scan.other_guids.size() > vrphoto::kMaxGuids) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // No GUID named: every GUID met is another one.
  const vrphoto::ExtendedXmpScan none = Scan(bytes, "");
  CheckScan(none);
  std::vector<std::string> guids = none.other_guids;
  if (guids.size() > 4) guids.resize(4);
  guids.push_back(std::string(32, 'A'));
  const bool jpeg = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xD8';
  const std::string marked = jpeg ? bytes.substr(0, 2) + "\xFF\x01" + bytes.substr(2) : bytes;
  for (const std::string& guid : guids) {
    const vrphoto::ExtendedXmpScan scan = Scan(bytes, guid);
    CheckScan(scan);
    if (scan.segments != none.segments) std::abort();
    if (!Same(Scan(marked, guid), scan)) std::abort();
  }
  return 0;
}
