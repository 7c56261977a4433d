// Abstract writer of RDF/XML property trees. One serializer stands for one
// element; records write themselves through this interface only.
//
// Factories return null and writes return false on failure (logged once by
// the implementation). Not thread-safe.
#ifndef XMPMETA_XML_SERIALIZER_H_
#define XMPMETA_XML_SERIALIZER_H_

#include <memory>
#include <string>
#include <vector>

#include "nelu/export.h"

namespace xmpmeta {
namespace xml {

class NELU_EXPORT Serializer {
 public:
  virtual ~Serializer() {}

  // On an rdf:Seq serializer: appends <rdf:li><prefix:item_name/></rdf:li>
  // and returns a serializer for the item element.
  virtual std::unique_ptr<Serializer> CreateItemSerializer(const std::string& prefix,
                                                           const std::string& item_name) const = 0;
  // Appends <prefix:list_name><rdf:Seq/></prefix:list_name>; returns a
  // serializer for the rdf:Seq.
  virtual std::unique_ptr<Serializer> CreateListSerializer(const std::string& prefix,
                                                           const std::string& list_name) const = 0;
  // Appends <prefix:node_name/>; returns a serializer for it.
  virtual std::unique_ptr<Serializer> CreateSerializer(const std::string& node_ns_name,
                                                       const std::string& node_name) const = 0;
  // prefix:name="true" or "false", through WriteProperty.
  virtual bool WriteBoolProperty(const std::string& prefix, const std::string& name,
                                 bool value) const = 0;
  // Sets the attribute prefix:name="value" (no namespace for an empty prefix).
  virtual bool WriteProperty(const std::string& prefix, const std::string& name,
                             const std::string& value) const = 0;
  // Appends <prefix:array_name><rdf:Seq><rdf:li>v</rdf:li>...</rdf:Seq></...>.
  virtual bool WriteIntArray(const std::string& prefix, const std::string& array_name,
                             const std::vector<int>& values) const = 0;
  virtual bool WriteDoubleArray(const std::string& prefix, const std::string& array_name,
                                const std::vector<double>& values) const = 0;
};

}  // namespace xml
}  // namespace xmpmeta

#endif  // XMPMETA_XML_SERIALIZER_H_
