// Fuzz target of the XMP reader and the VR photo readers: the input is a
// JPEG file; its XMP is read (the first byte chooses whether the extended
// packet is skipped), then GPano, GImage and GAudio are read from it. A
// successful read must leave the documents it promises.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "xmpmeta/gaudio.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Keep the warnings of malformed input off standard error.
  setenv("NELU_LOG_LEVEL", "F", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool skip_extended = (data[0] & 0x01) != 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  xmpmeta::XmpData xmp;
  const bool ok = xmpmeta::ReadXmpFromMemory(bytes, skip_extended, &xmp);
  if (ok && xmp.StandardSection() == nullptr) std::abort();
  if (skip_extended && xmp.ExtendedSection() != nullptr) std::abort();

  std::unique_ptr<xmpmeta::GPano> gpano = xmpmeta::GPano::FromXmp(xmp);
  std::unique_ptr<xmpmeta::GImage> gimage = xmpmeta::GImage::FromXmp(xmp);
  std::unique_ptr<xmpmeta::GAudio> gaudio = xmpmeta::GAudio::FromXmp(xmp);
  // A record read implies its presence test.
  if (gimage != nullptr && !xmpmeta::GImage::IsPresent(xmp)) std::abort();
  if (gaudio != nullptr && !xmpmeta::GAudio::IsPresent(xmp)) std::abort();
  return 0;
}
