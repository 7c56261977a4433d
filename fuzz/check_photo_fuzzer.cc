// Fuzz target of vrphoto check's reading of a photo (the photo library's
// CheckPhotoFindings): the walk over the segments, the metadata and media
// checks, the extended XMP scan and the decoding of both eyes. The input is
// the file, given to the check as a file in memory. Every finding must be
// one line with a severity.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "check_photo.h"
#include "input_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Keep the library's warnings on malformed input off standard error.
  setenv("NELU_LOG_LEVEL", "F", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const int fd = memfd_create("photo", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t written = write(fd, data + done, size - done);
    if (written <= 0) {
      close(fd);
      return 0;
    }
    done += static_cast<size_t>(written);
  }
  vrphoto::InputFile in;
  std::string error;
  const bool opened = in.Open("/proc/self/fd/" + std::to_string(fd), &error);
  close(fd);
  if (!opened) return 0;
  std::vector<vrphoto::CheckFinding> findings;
  if (!vrphoto::CheckPhotoFindings(&in, bytes, &findings, &error)) return 0;
  for (const vrphoto::CheckFinding& finding : findings) {
    if (finding.severity != "error" && finding.severity != "warning" &&
        finding.severity != "note") {
      std::abort();
    }
    if (finding.what.empty() || finding.what.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
