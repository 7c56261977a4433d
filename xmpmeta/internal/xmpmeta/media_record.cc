// Shared implementation of GImage and GAudio.
#include "xmpmeta/external/strings/escaping.h"
#include "xmpmeta/media_record_internal.h"

namespace xmpmeta {
namespace media_record {

void AddNamespace(const Names& names, std::unordered_map<std::string, std::string>* ns_map) {
  try {
    ns_map->emplace(names.prefix, names.namespace_href);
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
    if (!standard->WriteProperty(names.prefix, kMime, mime)) return SerializeStatus::kWriteFailed;
    if (!extended->WriteProperty(names.prefix, kData, encoded)) {
      return SerializeStatus::kWriteFailed;
    }
    return SerializeStatus::kOk;
  } catch (...) {
    // The Base64 text of a large file, or the property names, did not fit.
    return SerializeStatus::kOutOfMemory;
  }
}

}  // namespace media_record
}  // namespace xmpmeta
