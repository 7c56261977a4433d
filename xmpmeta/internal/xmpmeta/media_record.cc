// Shared implementation of GImage and GAudio: writing and reading back.
#include "xmpmeta/external/strings/escaping.h"
#include "xmpmeta/media_record_internal.h"
#include "xmpmeta/vr_photo_reader_internal.h"
#include "xmpmeta/xmp_parser.h"

namespace xmpmeta {
namespace media_record {

void AddNamespace(const Names& names, std::unordered_map<std::string, std::string>* ns_map) {
  try {
    ns_map->emplace(names.prefix, names.uri);
  } catch (...) {
    // Out of memory: the prefix stays missing, and the writes that need it fail.
    XMP_LOG(ERROR) << "Could not add the namespace " << names.prefix;
  }
}

SerializeStatus Serialize(const Names& names, const std::string& data, const std::string& mime,
                          const xml::Serializer* standard, const xml::Serializer* extended) {
  if (standard == nullptr || extended == nullptr) return SerializeStatus::kNullSerializer;
  try {
    std::string encoded;
    if (!EncodeBase64(data, &encoded)) return SerializeStatus::kEncodingFailed;
    if (!standard->WriteProperty(names.prefix, record_names::kMime, mime))
      return SerializeStatus::kWriteFailed;
    if (!extended->WriteProperty(names.prefix, record_names::kData, encoded)) {
      return SerializeStatus::kWriteFailed;
    }
    return SerializeStatus::kOk;
  } catch (...) {
    // The Base64 text of a large file, or the property names, did not fit.
    return SerializeStatus::kOutOfMemory;
  }
}

FoundProperty FindMime(vr_photo_reader::RecordProperties* properties) {
  return properties->StandardOnly(record_names::kMime);
}

FoundProperty FindData(vr_photo_reader::RecordProperties* properties, bool* in_extended) {
  return properties->ExtendedFirst(record_names::kData, in_extended);
}

bool Read(const Names& names, const XmpData& xmp, std::string* mime, std::string* data) {
  vr_photo_reader::RecordProperties properties(xmp, names.uri);
  return vr_photo_reader::ReadText(FindMime(&properties), record_names::kMime, mime) &&
         vr_photo_reader::ReadBase64(FindData(&properties, nullptr), record_names::kData, data);
}

bool MimePresent(const Names& names, const XmpData& xmp) {
  const FoundProperty found =
      vr_photo_reader::RecordProperties(xmp, names.uri).InStandard(record_names::kMime);
  // A repeated Mime is there, though the record cannot be read.
  if (found.repeated()) return true;
  std::string mime;
  return vr_photo_reader::ReadText(found, record_names::kMime, &mime);
}

bool MimePresentInFile(const Names& names, const std::string& filename) {
  XmpData xmp;
  return ReadXmpHeader(filename, true, &xmp) && MimePresent(names, xmp);
}

}  // namespace media_record
}  // namespace xmpmeta
