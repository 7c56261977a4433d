// Property lookup over every rdf:Description of one XMP packet.
//
// XMP lets a packet spread its properties over several rdf:Description
// elements (other writers put each namespace in its own). A lookup looks in
// all of them, in document order; the first that carries the property wins.
//
// Find() names a property by its namespace URI, as XML namespaces mean it:
// the prefix a packet binds to the URI is its own choice ("gp:" works as
// well as "GPano:"), and a prefix bound to another URI is another
// namespace. A property of the packet is an attribute of a top-level
// Description or an element directly under one; elements nested deeper
// (inside a struct, say) belong to the property that holds them.
// Not installed. Does not own the document, which must outlive the object
// and not change while it is read; const members are safe on any thread.
#ifndef XMPMETA_RDF_LOOKUP_INTERNAL_H_
#define XMPMETA_RDF_LOOKUP_INTERNAL_H_

#include <libxml/tree.h>

#include <string>
#include <vector>

namespace xmpmeta {

// One property found by PacketDescriptions::Find: an attribute or an
// element of the document (not owned), or neither when absent, and how many
// times the packet gives it. A property given more than once (in two
// Descriptions, as an attribute and an element, or as two elements) is
// ambiguous: readers differ on which value counts (ExifTool takes the
// last), so the records refuse it.
struct FoundProperty {
  xmlAttrPtr attribute = nullptr;
  xmlNodePtr element = nullptr;
  int count = 0;  // the first of them is the one above

  bool found() const { return attribute != nullptr || element != nullptr; }
  bool repeated() const { return count > 1; }
};

// The text of a found property: an attribute's value, an element's whole
// text content. False when the property is absent or libxml2 could not copy
// the value (out of memory); *text is then unchanged.
bool PropertyText(const FoundProperty& property, std::string* text);

// The property's text decoded with DecodeBase64 (the standard alphabet,
// then the web-safe one). A value held in one text node is decoded in
// place, without a copy of the text. False when absent, not Base64 or out
// of memory.
bool PropertyBase64(const FoundProperty& property, std::string* data);

class PacketDescriptions {
 public:
  // Finds the first Description element with xml::GetFirstDescriptionElement
  // (which logs a missing document or element), then every later one that
  // is not inside an earlier one. A null document gives none.
  explicit PacketDescriptions(const xmlDocPtr doc);

  // The Description elements in document order; empty when there are none.
  const std::vector<xmlNodePtr>& Elements() const { return descriptions_; }

  // The property `name` of the namespace `ns_uri`: the first Description
  // (in document order) with such an attribute or, failing that, such an
  // element directly under it, and the number of such attributes and
  // elements in all Descriptions. Not found when absent. Logs nothing.
  FoundProperty Find(const char* ns_uri, const char* name) const;

  // True when some Description carries a property of the namespace
  // `ns_uri` (an attribute, or an element directly under it). Logs nothing.
  bool CarriesNamespace(const char* ns_uri) const;

 private:
  std::vector<xmlNodePtr> descriptions_;
};

}  // namespace xmpmeta

#endif  // XMPMETA_RDF_LOOKUP_INTERNAL_H_
