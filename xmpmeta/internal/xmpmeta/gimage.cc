// GImage record: construction, serialization and reading back (shared
// with GAudio through media_record).
#include "xmpmeta/gimage.h"

#include "xmpmeta/media_record_internal.h"
#include "xmpmeta/vr_photo_reader_internal.h"
#include "xmpmeta/xmp_parser.h"

namespace xmpmeta {
namespace {

// Holds image bytes with their MIME type and leaves property naming, writing and reading to
// media_record, passing it the same kNames in both directions. Creation refuses empty input, while
// reading fills a default-constructed record in place. The XMP and file readers run inside
// vr_photo_reader::NoThrow, whose first argument is the null or false result to fall back on.
const media_record::Names& kNames = record_names::gimage::kNamespace;

}  // namespace

GImage::GImage() = default;

GImage::GImage(const std::string& data, const std::string& mime) : data_(data), mime_(mime) {}

std::unique_ptr<GImage> GImage::CreateFromData(const std::string& data, const std::string& mime) {
  if (data.empty() || mime.empty()) return nullptr;
  try {
    // The try covers both the allocation and the two string copies made by the constructor.
    return std::unique_ptr<GImage>(new GImage(data, mime));
  } catch (...) {
    XMP_LOG(ERROR) << "Could not copy the image data (" << data.size() << " bytes)";
    return nullptr;
  }
}

const std::string& GImage::GetData() const { return data_; }

const std::string& GImage::GetMime() const { return mime_; }

void GImage::GetNamespaces(std::unordered_map<std::string, std::string>* ns_name_href_map) const {
  if (ns_name_href_map == nullptr) {
    XMPMETA_LOG_MEDIA_NULL_NAMESPACES();
    return;
  }
  media_record::AddNamespace(kNames, ns_name_href_map);
}

bool GImage::Serialize(xml::Serializer* standard_section_serializer,
                       xml::Serializer* extended_section_serializer) const {
  const media_record::SerializeStatus status = media_record::Serialize(
      kNames, data_, mime_, standard_section_serializer, extended_section_serializer);
  XMPMETA_LOG_MEDIA_SERIALIZE_STATUS(status);
  // Callers see only true or false; which failure occurred goes no further than the log call
  // above.
  return status == media_record::SerializeStatus::kOk;
}

std::unique_ptr<GImage> GImage::FromXmp(const XmpData& xmp) {
  return vr_photo_reader::NoThrow(std::unique_ptr<GImage>(), [&]() -> std::unique_ptr<GImage> {
    // Read straight into the record: the data is not copied.
    std::unique_ptr<GImage> record(new GImage());
    // MIME type comes before data here, the reverse of Serialize; both are strings, so a swap
    // would still compile.
    if (!media_record::Read(kNames, xmp, &record->mime_, &record->data_)) return nullptr;
    return record;
  });
}

std::unique_ptr<GImage> GImage::FromJpegFile(const std::string& filename) {
  return vr_photo_reader::NoThrow(std::unique_ptr<GImage>(), [&] {
    XmpData xmp;
    // Passing false requests the extended packet too, as in GPano::FromJpegFile's second read.
    return ReadXmpHeader(filename, false, &xmp) ? FromXmp(xmp) : nullptr;
  });
}

bool GImage::IsPresent(const XmpData& xmp) {
  return vr_photo_reader::NoThrow(false, [&] { return media_record::MimePresent(kNames, xmp); });
}

bool GImage::IsPresent(const std::string& filename) {
  return vr_photo_reader::NoThrow(
      false, [&] { return media_record::MimePresentInFile(kNames, filename); });
}

}  // namespace xmpmeta
