// Lookup of properties over all rdf:Description elements of a packet.
#include <cstring>

#include "xmpmeta/rdf_lookup_internal.h"
#include "xmpmeta/xml/const.h"
#include "xmpmeta/xml/search.h"
#include "xmpmeta/xml/utils.h"

namespace xmpmeta {
namespace {

bool NameEquals(const xmlChar* name, const std::string& text) {
  return name != nullptr && static_cast<size_t>(xmlStrlen(name)) == text.size() &&
         std::memcmp(name, text.data(), text.size()) == 0;
}

// The deserializer's prefix rule: empty matches anything, otherwise the
// namespace must carry exactly that prefix text.
bool PrefixMatches(const xmlNsPtr ns, const std::string& prefix) {
  return prefix.empty() || (ns != nullptr && NameEquals(ns->prefix, prefix));
}

bool IsDescription(const xmlNodePtr node) {
  return node->type == XML_ELEMENT_NODE && node->name != nullptr &&
         xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(xml::XmlConst::RdfDescription())) ==
             0;
}

bool HasTreeChildren(const xmlNodePtr node) {
  return node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE;
}

// Whether `node` carries prefix:name the way the deserializer finds it.
bool Carries(const xmlNodePtr node, const std::string& prefix, const std::string& name) {
  if (name.empty()) return false;
  if (node->type == XML_ELEMENT_NODE) {
    for (xmlAttrPtr attribute = node->properties; attribute != nullptr;
         attribute = attribute->next) {
      if (NameEquals(attribute->name, name) && PrefixMatches(attribute->ns, prefix)) return true;
    }
  }
  return xml::DepthFirstSearch(node, prefix.c_str(), name.c_str()) != nullptr;
}

}  // namespace

PacketDescriptions::PacketDescriptions(const xmlDocPtr doc) {
  xmlNodePtr first = xml::GetFirstDescriptionElement(doc);
  if (first == nullptr) return;
  descriptions_.push_back(first);

  // Pre-order walk of the document (the search's order); the subtree of a
  // Description is not entered, and nothing before `first` can match.
  bool after_first = false;
  std::vector<xmlNodePtr> stack;
  for (xmlNodePtr node = doc->last; node != nullptr; node = node->prev) stack.push_back(node);
  while (!stack.empty()) {
    xmlNodePtr node = stack.back();
    stack.pop_back();
    if (node == first) {
      after_first = true;
      continue;
    }
    if (after_first && IsDescription(node)) {
      descriptions_.push_back(node);
      continue;
    }
    if (!HasTreeChildren(node)) continue;
    for (xmlNodePtr child = node->last; child != nullptr; child = child->prev) {
      stack.push_back(child);
    }
  }
}

xmlNodePtr PacketDescriptions::Find(const std::string& prefix, const std::string& name) const {
  for (xmlNodePtr description : descriptions_) {
    if (Carries(description, prefix, name)) return description;
  }
  return nullptr;
}

bool PacketDescriptions::Has(const std::string& prefix, const std::string& name) const {
  return Find(prefix, name) != nullptr;
}

xmlNodePtr PacketDescriptions::HolderOf(const std::string& prefix, const std::string& name) const {
  xmlNodePtr holder = Find(prefix, name);
  if (holder != nullptr) return holder;
  return descriptions_.empty() ? nullptr : descriptions_.front();
}

}  // namespace xmpmeta
