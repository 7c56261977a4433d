// Property lookup over every rdf:Description of one XMP packet.
//
// XMP lets a packet spread its properties over several rdf:Description
// elements (other writers put each namespace in its own). A lookup looks in
// all of them, in document order; the first that carries the property wins.
// Not installed. Does not own the document, which must outlive the object
// and not change while it is read; const members are safe on any thread.
#ifndef XMPMETA_RDF_LOOKUP_INTERNAL_H_
#define XMPMETA_RDF_LOOKUP_INTERNAL_H_

#include <libxml/tree.h>

#include <string>
#include <vector>

namespace xmpmeta {

class PacketDescriptions {
 public:
  // Finds the first Description element with xml::GetFirstDescriptionElement
  // (which logs a missing document or element), then every later one that
  // is not inside an earlier one. A null document gives none.
  explicit PacketDescriptions(const xmlDocPtr doc);

  // The Description elements in document order; empty when there are none.
  const std::vector<xmlNodePtr>& Elements() const { return descriptions_; }

  // True when some Description carries prefix:name, as an attribute or as
  // an element at or under it (the property forms the deserializer reads).
  // Logs nothing.
  bool Has(const std::string& prefix, const std::string& name) const;

  // The first Description that carries prefix:name. When none does, the
  // first Description (so that a read on it fails, and logs, exactly as a
  // read of a one-Description packet does), or null when there is none.
  xmlNodePtr HolderOf(const std::string& prefix, const std::string& name) const;

 private:
  xmlNodePtr Find(const std::string& prefix, const std::string& name) const;

  std::vector<xmlNodePtr> descriptions_;
};

}  // namespace xmpmeta

#endif  // XMPMETA_RDF_LOOKUP_INTERNAL_H_
