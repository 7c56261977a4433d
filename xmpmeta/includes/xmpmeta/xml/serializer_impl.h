// libxml2-backed Serializer.
//
// A SerializerImpl points at one element of a document it does not own and
// keeps its own copy of the prefix -> namespace map. Elements it creates
// stay in the document, also those of a write that failed. Methods report
// failure (libxml2 out of memory included) by their result and never throw.
// Not thread-safe; never use one after its document is freed.
#ifndef XMPMETA_XML_SERIALIZER_IMPL_H_
#define XMPMETA_XML_SERIALIZER_IMPL_H_

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "nelu/export.h"
#include "xmpmeta/xml/serializer.h"

namespace xmpmeta {
namespace xml {

class NELU_EXPORT SerializerImpl : public Serializer {
 public:
  // Fatal check: `node` and its name must not be null.
  SerializerImpl(const std::unordered_map<std::string, xmlNsPtr>& namespaces, xmlNodePtr node);

  // Declares the map's namespaces on the node (appended after the node's own
  // namespace definition); from then on the document owns them. A prefix
  // the node already declares for the same URI is not declared again: the
  // serializer uses that declaration, and the map's namespace is linked
  // without its URI (so it is not written). True for an empty map;
  // false, with nothing changed, when the node has no namespace of its own
  // or a prefix is declared there for another URI (logged).
  bool SerializeNamespaces();

  // A serializer on `node` with the namespaces declared, or null (logged
  // "Could not serialize namespaces"; a null node is logged and refused).
  static std::unique_ptr<SerializerImpl> FromDataAndSerializeNamespaces(
      const std::unordered_map<std::string, xmlNsPtr>& namespaces, xmlNodePtr node);

  std::unique_ptr<Serializer> CreateItemSerializer(const std::string& prefix,
                                                   const std::string& item_name) const override;
  std::unique_ptr<Serializer> CreateListSerializer(const std::string& prefix,
                                                   const std::string& list_name) const override;
  std::unique_ptr<Serializer> CreateSerializer(const std::string& node_ns_name,
                                               const std::string& node_name) const override;
  bool WriteBoolProperty(const std::string& prefix, const std::string& name,
                         bool value) const override;
  bool WriteProperty(const std::string& prefix, const std::string& name,
                     const std::string& value) const override;
  bool WriteIntArray(const std::string& prefix, const std::string& array_name,
                     const std::vector<int>& values) const override;
  bool WriteDoubleArray(const std::string& prefix, const std::string& array_name,
                        const std::vector<double>& values) const override;

 private:
  xmlNodePtr node_;
  std::unordered_map<std::string, xmlNsPtr> namespaces_;
};

}  // namespace xml
}  // namespace xmpmeta

#endif  // XMPMETA_XML_SERIALIZER_IMPL_H_
