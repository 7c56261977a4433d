// Fuzz target of vrphoto check's reading of a photo (the photo library's
// CheckPhotoFindings): the walk over the segments, the metadata and media
// checks, the extended XMP scan and the decoding of both eyes. The input is
// the file, given to the check as a file in memory. Every finding must be
// one line with a severity. A file that starts with SOI is checked a second
// time with a TEM marker (FF 01) after the SOI, which libjpeg passes over:
// the findings must be the same, but for the one warning about it first
// (file offsets, in where the findings point, and the file's size move by
// two bytes).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "check_photo.h"
#include "common/fd_io_internal.h"
#include "input_file.h"

namespace {

// The findings of `bytes`; false when the file in memory cannot be made or
// read.
bool Check(const std::string& bytes, std::vector<vrphoto::CheckFinding>* findings) {
  const int fd = memfd_create("photo", MFD_CLOEXEC);
  if (fd < 0) return false;
  if (nelu::WriteFully(fd, bytes.data(), bytes.size()) != 0) {
    close(fd);
    return false;
  }
  vrphoto::InputFile in;
  std::string error;
  const bool opened = in.Open("/proc/self/fd/" + std::to_string(fd), &error);
  close(fd);
  return opened && vrphoto::CheckPhotoFindings(&in, bytes, findings, &error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Keep the library's warnings on malformed input off standard error.
  setenv("NELU_LOG_LEVEL", "F", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<vrphoto::CheckFinding> findings;
  if (!Check(bytes, &findings)) return 0;
  for (const vrphoto::CheckFinding& finding : findings) {
    if (finding.severity != "error" && finding.severity != "warning" &&
        finding.severity != "note") {
      std::abort();
    }
    if (finding.what.empty() || finding.what.find('\n') != std::string::npos) std::abort();
  }

  if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xD8") != 0) return 0;
  std::vector<vrphoto::CheckFinding> with_tem;
  if (!Check(bytes.substr(0, 2) + "\xFF\x01" + bytes.substr(2), &with_tem)) return 0;
  if (with_tem.size() != findings.size() + 1 ||
      with_tem[0].what != "stray marker FF 01 before the image data") {
    std::abort();
  }
  // The left eye's decoder names the file's size ("more than a 1729-byte
  // JPEG can hold").
  const std::string old_size = std::to_string(size) + "-byte JPEG";
  const std::string new_size = std::to_string(size + 2) + "-byte JPEG";
  for (size_t i = 0; i < findings.size(); ++i) {
    std::string what = with_tem[i + 1].what;
    const size_t at = what.rfind(new_size);
    if (what.rfind("the left eye does not decode: ", 0) == 0 && at != std::string::npos) {
      what.replace(at, new_size.size(), old_size);
    }
    if (with_tem[i + 1].severity != findings[i].severity || what != findings[i].what) {
      std::abort();
    }
  }
  return 0;
}
