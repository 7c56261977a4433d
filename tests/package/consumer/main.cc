// A program outside the project that uses the installed library: it encodes
// two small eyes, writes them as a VR photo and reads the photo back through
// the XMP library. Every installed header is compiled into it as well
// (all_headers.cc, made by the install test).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "nelu/jpeg_converters.h"
#include "nelu/vr_photo_composition.h"
#include "xmpmeta/external/strings/escaping.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"

namespace {

int Fail(const std::string& what) {
  std::cerr << "consumer: " << what << "\n";
  return 1;
}

// One 16 x 16 NV21 eye of flat colour as a JPEG.
bool EncodeEye(unsigned char luma, std::string* jpeg) {
  std::string nv21(16 * 16 * 3 / 2, static_cast<char>(128));
  for (int i = 0; i < 16 * 16; ++i) nv21[i] = static_cast<char>(luma);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (NV21toOneJPEG(&out, &size, &nv21[0], 16, 16, 95) != 0 || out == nullptr) return false;
  jpeg->assign(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string encoded;
  if (!xmpmeta::EncodeBase64("VR", &encoded) || encoded != "VlI") {
    return Fail("unexpected Base64 text: " + encoded);
  }
  const std::string path = argc > 1 ? argv[1] : "consumer_vr.jpg";
  std::string left, right;
  if (!EncodeEye(60, &left) || !EncodeEye(200, &right)) return Fail("encoding failed");
  nelu::recorder::MetaData meta{};
  meta.frame_width = 32;
  meta.frame_height = 16;
  {
    std::ofstream out(path, std::ios::binary);
    if (XMPMetaWriter(left, right, meta, &out) != 0 || !out.flush()) {
      return Fail("XMPMetaWriter failed");
    }
  }
  auto pano = xmpmeta::GPano::FromJpegFile(path);
  auto image = xmpmeta::GImage::FromJpegFile(path);
  std::remove(path.c_str());
  if (pano == nullptr || image == nullptr)
    return Fail("the photo reads back without GPano or GImage");
  const xmpmeta::PanoMetaData& geometry = pano->GetPanoMetaData();
  if (geometry.full_pano_width_pixels != 32 || geometry.cropped_area_image_width_pixels != 16) {
    return Fail("unexpected GPano geometry");
  }
  if (image->GetData() != right || image->GetMime() != "image/jpeg") {
    return Fail("the right eye reads back changed");
  }
  std::cout << "consumer OK\n";
  return 0;
}
