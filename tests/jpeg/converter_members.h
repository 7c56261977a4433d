// What the two converter tests share: the YUV converters by name, one call
// that runs any of them, and a guard that restores the stride globals.
#ifndef NELU_TESTS_JPEG_CONVERTER_MEMBERS_H_
#define NELU_TESTS_JPEG_CONVERTER_MEMBERS_H_

#include <cstdint>
#include <cstdlib>
#include <string>

#include "nelu/jpeg_converters.h"
#include "support/image_util.h"

namespace nelu_test {

enum class Member { kNV21One, kNV12One, kNV21Two, kPlanarOne, kPlanarTwo };

// Runs `member` on `data` (`left` picks the half for the "Two" members);
// the JPEG goes to *jpeg (empty when none was made). Its result code.
inline int Convert(Member member, uint8_t* data, int width, int height, int quality, bool left,
                   std::string* jpeg) {
  char* bytes = reinterpret_cast<char*>(data);
  if (member == Member::kNV21One) {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = NV21toOneJPEG(&out, &size, bytes, width, height, quality);
    if (out != nullptr) jpeg->assign(reinterpret_cast<char*>(out), size);
    std::free(out);
    return rc;
  }
  MemoryFile file;
  int rc = 0;
  switch (member) {
    case Member::kNV12One:
      rc = NV12toOneJPEGwithStride(file.get(), bytes, width, height, quality);
      break;
    case Member::kNV21Two:
      rc = NV21toTwoJPEGwithStride(file.get(), bytes, width, height, quality, left);
      break;
    case Member::kPlanarOne:
      rc = YUV420ptoOneJPEGwithStride(file.get(), bytes, width, height, quality);
      break;
    case Member::kPlanarTwo:
      rc = YUV420ptoTwoJPEGwithStride(file.get(), bytes, width, height, quality, left);
      break;
    case Member::kNV21One:
      break;
  }
  *jpeg = file.Finish();
  return rc;
}

// Saves YUVstride and Yscanline and puts them back at the end of its scope
// (a fixture member), so that a test's strides never reach the next test.
class SavedStrides {
 public:
  SavedStrides() : stride_(YUVstride), scanline_(Yscanline) {}
  ~SavedStrides() {
    YUVstride = stride_;
    Yscanline = scanline_;
  }
  SavedStrides(const SavedStrides&) = delete;
  SavedStrides& operator=(const SavedStrides&) = delete;

 private:
  int stride_;
  int scanline_;
};

}  // namespace nelu_test

#endif  // NELU_TESTS_JPEG_CONVERTER_MEMBERS_H_
