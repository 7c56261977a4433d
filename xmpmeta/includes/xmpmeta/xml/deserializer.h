// Abstract reader of RDF/XML property trees; all operations are const.
//
// A property is found as an attribute of the element or, failing that, as a
// descendant element with text. Reads return false (factories null) on
// failure and leave outputs untouched unless stated.
#ifndef XMPMETA_XML_DESERIALIZER_H_
#define XMPMETA_XML_DESERIALIZER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nelu/export.h"

namespace xmpmeta {
namespace xml {

class NELU_EXPORT Deserializer {
 public:
  virtual ~Deserializer() {}

  // A deserializer on the first prefix:child_name element at or under this one.
  virtual std::unique_ptr<Deserializer> CreateDeserializer(const std::string& prefix,
                                                           const std::string& child_name) const = 0;
  // A deserializer on the index-th rdf:li of the list's rdf:Seq.
  virtual std::unique_ptr<Deserializer> CreateDeserializerFromListElementAt(
      const std::string& prefix, const std::string& list_name, int index) const = 0;
  virtual bool ParseBase64(const std::string& prefix, const std::string& name,
                           std::string* value) const = 0;
  virtual bool ParseBoolean(const std::string& prefix, const std::string& name,
                            bool* value) const = 0;
  virtual bool ParseInt(const std::string& prefix, const std::string& name, int* value) const = 0;
  virtual bool ParseDouble(const std::string& prefix, const std::string& name,
                           double* value) const = 0;
  virtual bool ParseLong(const std::string& prefix, const std::string& name,
                         int64_t* value) const = 0;
  virtual bool ParseString(const std::string& prefix, const std::string& name,
                           std::string* value) const = 0;
  virtual bool ParseIntArray(const std::string& prefix, const std::string& list_name,
                             std::vector<int>* values) const = 0;
  virtual bool ParseDoubleArray(const std::string& prefix, const std::string& list_name,
                                std::vector<double>* values) const = 0;
};

}  // namespace xml
}  // namespace xmpmeta

#endif  // XMPMETA_XML_DESERIALIZER_H_
