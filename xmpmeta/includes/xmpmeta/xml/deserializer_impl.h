// libxml2-backed Deserializer over one element (not owned; may be null, in
// which case every read fails).
//
// Names match by local name; a prefix matches the prefix text written in the
// document (empty = any). Thread-safe as far as its own state goes: the
// cached list element is guarded by a mutex. The document must not change
// while it is read.
#ifndef XMPMETA_XML_DESERIALIZER_IMPL_H_
#define XMPMETA_XML_DESERIALIZER_IMPL_H_

#include <libxml/tree.h>

#include <mutex>

#include "nelu/export.h"
#include "xmpmeta/xml/deserializer.h"

namespace xmpmeta {
namespace xml {

class NELU_EXPORT DeserializerImpl : public Deserializer {
 public:
  explicit DeserializerImpl(const xmlNodePtr node);
  ~DeserializerImpl() override;

  std::unique_ptr<Deserializer> CreateDeserializer(const std::string& prefix,
                                                   const std::string& child_name) const override;
  std::unique_ptr<Deserializer> CreateDeserializerFromListElementAt(const std::string& prefix,
                                                                    const std::string& list_name,
                                                                    int index) const override;
  bool ParseBase64(const std::string& prefix, const std::string& name,
                   std::string* value) const override;
  bool ParseBoolean(const std::string& prefix, const std::string& name, bool* value) const override;
  bool ParseInt(const std::string& prefix, const std::string& name, int* value) const override;
  bool ParseDouble(const std::string& prefix, const std::string& name,
                   double* value) const override;
  bool ParseLong(const std::string& prefix, const std::string& name, int64_t* value) const override;
  bool ParseString(const std::string& prefix, const std::string& name,
                   std::string* value) const override;
  bool ParseIntArray(const std::string& prefix, const std::string& list_name,
                     std::vector<int>* values) const override;
  bool ParseDoubleArray(const std::string& prefix, const std::string& list_name,
                        std::vector<double>* values) const override;

 private:
  xmlNodePtr node_;
  mutable xmlNodePtr list_node_;
  mutable std::mutex list_node_mutex_;
};

}  // namespace xml
}  // namespace xmpmeta

#endif  // XMPMETA_XML_DESERIALIZER_IMPL_H_
