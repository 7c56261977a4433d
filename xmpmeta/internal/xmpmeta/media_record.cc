// Shared implementation of GImage and GAudio.
#include "xmpmeta/media_record.h"

#include "xmpmeta/external/strings/escaping.h"

namespace xmpmeta {
namespace media_record {

void AddNamespace(const Names& names, std::unordered_map<std::string, std::string>* ns_map) {
  ns_map->emplace(names.prefix, names.namespace_href);
}

SerializeStatus Serialize(const Names& names, const std::string& data, const std::string& mime,
                          const xml::Serializer* standard, const xml::Serializer* extended) {
  if (standard == nullptr || extended == nullptr) return SerializeStatus::kNullSerializer;
  std::string encoded;
  if (!EncodeBase64(data, &encoded)) return SerializeStatus::kEncodingFailed;
  if (!standard->WriteProperty(names.prefix, kMime, mime)) return SerializeStatus::kWriteFailed;
  if (!extended->WriteProperty(names.prefix, kData, encoded)) {
    return SerializeStatus::kWriteFailed;
  }
  return SerializeStatus::kOk;
}

}  // namespace media_record
}  // namespace xmpmeta
