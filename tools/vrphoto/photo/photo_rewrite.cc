// The tool's rewrites of a photo's segments.
#include "photo_rewrite.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/jpeg_io.h"
#include "xmpmeta/jpeg_segments_internal.h"
#include "xmpmeta/vr_photo_writer.h"
#include "xmpmeta/xmp_const.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"
#include "xmpmeta/xmp_writer.h"

namespace vrphoto {
namespace {

// The compared length takes in the signature's closing NUL, so a payload that merely begins with
// the same text does not match. A payload shorter than that compares unequal.
bool IsExtendedXmpSegment(const xmpmeta::Section& section) {
  const char* signature = xmpmeta::XmpConst::ExtensionHeader();
  return !section.is_scan_data && section.IsMarkerApp1() &&
         section.payload.compare(0, std::strlen(signature) + 1,
                                 std::string(signature, std::strlen(signature) + 1)) == 0;
}

bool IsExifSegment(const std::string& jpeg, const xmpmeta::JpegSegment& segment) {
  static const char kSignature[] = "Exif\0\0";
  // The segment length counts its own two bytes, so a length of at least 8 leaves room for the six
  // signature bytes. Without that test a short segment could match on bytes that lie beyond it.
  return segment.marker == xmpmeta::kMarkerApp1 && segment.length >= 2 + 6 &&
         jpeg.compare(static_cast<size_t>(segment.payload_offset()), 6, kSignature, 6) == 0;
}

}  // namespace

bool AddAudioToPhoto(const std::string& photo, const xmpmeta::GAudio* audio, std::ostream* out,
                     std::string* error) {
  *error = "the photo's records could not be written again with the audio clip";
  // The two records outlive the block below, while the XMP data they come from is freed at its
  // end, before the image is copied.
  std::unique_ptr<xmpmeta::GPano> gpano;
  std::unique_ptr<xmpmeta::GImage> gimage;
  {
    xmpmeta::XmpData xmp;
    if (!xmpmeta::ReadXmpFromMemory(photo, false, &xmp)) return false;
    gpano = xmpmeta::GPano::FromXmp(xmp);
    gimage = xmpmeta::GImage::FromXmp(xmp);
  }
  if (gpano == nullptr || gimage == nullptr) return false;

  // The image without the extended XMP segments; the new standard segment
  // takes the place of the old one and the new extended ones follow it.
  std::string left;
  {
    std::istringstream in(photo);
    std::vector<xmpmeta::Section> sections = xmpmeta::Parse(xmpmeta::ParseOptions(), &in);
    // A parse that does not end in scan data has not reached the image, so the photo is refused
    // while `out` is still untouched.
    if (sections.empty() || !sections.back().is_scan_data) return false;
    sections.erase(std::remove_if(sections.begin(), sections.end(), IsExtendedXmpSegment),
                   sections.end());
    std::ostringstream image;
    xmpmeta::WriteSections(sections, &image);
    if (!image) return false;
    left = image.str();
  }

  std::unique_ptr<xmpmeta::XmpData> xmp = xmpmeta::CreateXmpData(true);
  if (xmp == nullptr || !xmpmeta::WriteVrPhotoMetaToXmp(*gimage, *gpano, audio, xmp.get())) {
    return false;
  }
  gimage.reset();
  std::istringstream left_in(left);
  // The stream holds its own copy by now. The swap gives the string's buffer back, which clear()
  // need not do.
  std::string().swap(left);
  // This is the first write to `out`; each failure above leaves it as it was.
  if (!xmpmeta::AddXmpMetaToJpegStream(&left_in, *xmp, out)) return false;
  // The message set on entry serves every early return, so it is cleared only here.
  error->clear();
  return true;
}

bool StripExif(const std::string& jpeg, std::string* out) {
  xmpmeta::JpegMemorySource source(jpeg.data(), jpeg.size());
  xmpmeta::JpegSegmentWalker walker(&source);
  xmpmeta::JpegSegment segment;
  out->clear();
  size_t copied = 0;  // bytes of `jpeg` copied or dropped so far
  while (walker.Next(&segment)) {
    if (!IsExifSegment(jpeg, segment)) continue;
    // Copies what lies between the last dropped segment and this one. With one EXIF segment from 2
    // to 100, bytes 0 and 1 are copied here, `copied` becomes 100, and the tail from 100 on
    // follows after the walk.
    out->append(jpeg, copied, static_cast<size_t>(segment.offset) - copied);
    copied = static_cast<size_t>(segment.end());
  }
  switch (walker.stop()) {
    case xmpmeta::JpegWalkStop::kScan:  // the first scan
    case xmpmeta::JpegWalkStop::kEoi:   // or the end
    case xmpmeta::JpegWalkStop::kEnd:
      out->append(jpeg, copied, std::string::npos);
      return true;
    default:
      // `*out` may already hold the pieces copied before the walk stopped, so it is no usable JPEG
      // when this returns false.
      return false;
  }
}

}  // namespace vrphoto
