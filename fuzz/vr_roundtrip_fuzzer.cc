// Fuzz target of the VR photo write-then-read round trip. The input gives a
// GPano record (eight 32-bit integers), the bytes of the GImage (and, when
// chosen, of a GAudio), its MIME type and the left-eye JPEG that carries the
// packet: a small valid JPEG or bytes of the input. The photo is written
// with WriteVrPhotoMetaToXmp and AddXmpMetaToJpegStream and read back with
// ReadXmpFromMemory; the records read must equal those written, and a valid
// left-eye JPEG must keep its image data unchanged.
//
// Input layout: 32 bytes of integers (little endian), a flags byte, a split
// byte, then the payload. Flags: bit 0 adds a GAudio, bit 1 takes the left
// JPEG from the payload (its 16-bit big-endian length first), bits 2-3 pick
// the MIME type, bits 4-6 how often the image bytes repeat (so that small
// inputs still span several extended chunks). The split byte divides the
// rest between the image and the audio.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

// After <cstdio>: jpeglib.h uses FILE and size_t without including them.
#include <jpeglib.h>

#include "same_pano.h"
#include "xmpmeta/gaudio.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/pano_meta_data.h"
#include "xmpmeta/vr_photo_writer.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"
#include "xmpmeta/xmp_writer.h"

namespace {

constexpr size_t kHeaderSize = 34;
const char* const kMimes[] = {"image/jpeg", "image/png", "audio/mp4", "application/x-any+xml"};
const int kRepeats[] = {1, 1, 1, 2, 4, 16, 40, 100};

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "round trip: %s\n", what);
    std::abort();
  }
}

// A 16 x 16 grey JPEG made once with libjpeg.
std::string MakeLeftEye() {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = 16;
  cinfo.image_height = 16;
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  unsigned char row[16];
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) row[x] = static_cast<unsigned char>(x * 16 + y);
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string jpeg(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return jpeg;
}

int32_t ReadInt(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}

std::string Repeat(const std::string& bytes, int times) {
  std::string out;
  out.reserve(bytes.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) out += bytes;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string* const kLeftEye = [] {
    setenv("NELU_LOG_LEVEL", "F", 0);
    return new std::string(MakeLeftEye());
  }();
  if (size < kHeaderSize) return 0;

  xmpmeta::PanoMetaData pano;
  pano.full_pano_width_pixels = ReadInt(data);
  pano.full_pano_height_pixels = ReadInt(data + 4);
  pano.cropped_area_image_width_pixels = ReadInt(data + 8);
  pano.cropped_area_image_height_pixels = ReadInt(data + 12);
  pano.cropped_area_left_pixels = ReadInt(data + 16);
  pano.cropped_area_top_pixels = ReadInt(data + 20);
  pano.initial_view_heading_degrees = ReadInt(data + 24);
  pano.pose_heading_degrees = ReadInt(data + 28);
  const uint8_t flags = data[32];
  const uint8_t split = data[33];
  const bool with_audio = (flags & 0x01) != 0;
  const bool left_from_input = (flags & 0x02) != 0;
  const std::string mime = kMimes[(flags >> 2) & 0x03];
  std::string rest(reinterpret_cast<const char*>(data) + kHeaderSize, size - kHeaderSize);

  std::string left = *kLeftEye;
  if (left_from_input) {
    if (rest.size() < 2) return 0;
    const size_t length =
        (static_cast<unsigned char>(rest[0]) << 8) | static_cast<unsigned char>(rest[1]);
    left = rest.substr(2, length);
    rest.erase(0, 2 + left.size());
  }
  const size_t image_size = with_audio ? rest.size() * split / 255 : rest.size();
  const std::string image = Repeat(rest.substr(0, image_size), kRepeats[(flags >> 4) & 0x07]);
  const std::string audio = rest.substr(image_size);

  std::unique_ptr<xmpmeta::GPano> gpano = xmpmeta::GPano::CreateFromData(pano);
  std::unique_ptr<xmpmeta::GImage> gimage = xmpmeta::GImage::CreateFromData(image, mime);
  std::unique_ptr<xmpmeta::GAudio> gaudio;
  if (with_audio) gaudio = xmpmeta::GAudio::CreateFromData(audio, "audio/mp4");
  Check(gpano != nullptr, "GPano not made");
  if (gimage == nullptr) {
    Check(image.empty(), "GImage of data refused");
    return 0;
  }
  if (with_audio && gaudio == nullptr) {
    Check(audio.empty(), "GAudio of data refused");
    return 0;
  }

  std::unique_ptr<xmpmeta::XmpData> written = xmpmeta::CreateXmpData(true);
  Check(written != nullptr, "no packet");
  Check(xmpmeta::WriteVrPhotoMetaToXmp(*gimage, *gpano, gaudio.get(), written.get()),
        "records not written");
  std::istringstream in(left);
  std::ostringstream out;
  Check(xmpmeta::AddXmpMetaToJpegStream(&in, *written, &out), "photo not written");
  const std::string photo = out.str();

  xmpmeta::XmpData read;
  Check(xmpmeta::ReadXmpFromMemory(photo, false, &read), "photo not read");
  std::unique_ptr<xmpmeta::GPano> gpano_read = xmpmeta::GPano::FromXmp(read);
  std::unique_ptr<xmpmeta::GImage> gimage_read = xmpmeta::GImage::FromXmp(read);
  Check(gpano_read != nullptr, "GPano not read");
  Check(gimage_read != nullptr, "GImage not read");

  // The seven values written read back; the others take their defaults.
  const xmpmeta::PanoMetaData& got = gpano_read->GetPanoMetaData();
  Check(got.full_pano_width_pixels == pano.full_pano_width_pixels, "FullPanoWidthPixels");
  Check(got.full_pano_height_pixels == pano.full_pano_height_pixels, "FullPanoHeightPixels");
  Check(got.cropped_area_image_width_pixels == pano.cropped_area_image_width_pixels,
        "CroppedAreaImageWidthPixels");
  Check(got.cropped_area_image_height_pixels == pano.cropped_area_image_height_pixels,
        "CroppedAreaImageHeightPixels");
  Check(got.cropped_area_left_pixels == pano.cropped_area_left_pixels, "CroppedAreaLeftPixels");
  Check(got.cropped_area_top_pixels == pano.cropped_area_top_pixels, "CroppedAreaTopPixels");
  Check(got.initial_view_heading_degrees == pano.initial_view_heading_degrees,
        "InitialViewHeadingDegrees");
  Check(got.pose_heading_degrees == 0, "PoseHeadingDegrees");
  Check(got.projection_type == xmpmeta::kEquirectangular, "ProjectionType");
  Check(got.use_panorama_viewer, "UsePanoramaViewer");

  Check(gimage_read->GetData() == image, "GImage data");
  Check(gimage_read->GetMime() == mime, "GImage mime");
  Check(xmpmeta::GImage::IsPresent(read), "GImage presence");
  std::unique_ptr<xmpmeta::GAudio> gaudio_read = xmpmeta::GAudio::FromXmp(read);
  Check(xmpmeta::GAudio::IsPresent(read) == with_audio, "GAudio presence");
  if (with_audio) {
    Check(gaudio_read != nullptr, "GAudio not read");
    Check(gaudio_read->GetData() == audio, "GAudio data");
    Check(gaudio_read->GetMime() == "audio/mp4", "GAudio mime");
  } else {
    Check(gaudio_read == nullptr, "GAudio read from nothing");
  }

  // The standard packet alone gives the same GPano.
  xmpmeta::XmpData standard_only;
  Check(xmpmeta::ReadXmpFromMemory(photo, true, &standard_only), "standard packet not read");
  Check(standard_only.ExtendedSection() == nullptr, "extended packet read when skipped");
  std::unique_ptr<xmpmeta::GPano> gpano_standard = xmpmeta::GPano::FromXmp(standard_only);
  Check(gpano_standard != nullptr && SamePano(gpano_standard->GetPanoMetaData(), got),
        "GPano of the standard packet");

  // The left eye's image data (from the first scan on) is kept as it was.
  if (!left_from_input) {
    const size_t scan = left.find("\xFF\xDA");
    Check(photo.size() > left.size() && photo.compare(photo.size() - (left.size() - scan),
                                                      std::string::npos, left, scan) == 0,
          "left eye image data");
  }
  return 0;
}
