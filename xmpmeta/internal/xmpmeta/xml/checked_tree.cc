// Checked libxml2 tree building; see checked_tree_internal.h.
#include "xmpmeta/xml/checked_tree_internal.h"

namespace xmpmeta {
namespace xml {
namespace {

const xmlChar* ToXmlChar(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// True when `node` has exactly one child, a text node with its text.
bool HasOneStoredTextChild(const xmlNode* first_child) {
  return first_child != nullptr && first_child->next == nullptr &&
         first_child->type == XML_TEXT_NODE && first_child->content != nullptr;
}

}  // namespace

xmlNodePtr NewElement(xmlNsPtr ns, const char* name) {
  xmlNodePtr element = xmlNewNode(ns, ToXmlChar(name));
  if (element != nullptr && element->name == nullptr) {
    xmlFreeNode(element);
    return nullptr;
  }
  return element;
}

xmlNodePtr AppendNewElement(xmlNodePtr parent, xmlNsPtr ns, const char* name) {
  xmlNodePtr element = NewElement(ns, name);
  if (element == nullptr) return nullptr;
  if (xmlAddChild(parent, element) == nullptr) {
    xmlFreeNode(element);
    return nullptr;
  }
  return element;
}

xmlNsPtr NewNamespace(xmlNodePtr node, const char* href, const char* prefix) {
  // Checked before it is linked: a definition linked to a node cannot be
  // taken out again.
  xmlNsPtr ns = xmlNewNs(nullptr, ToXmlChar(href), ToXmlChar(prefix));
  if (ns == nullptr) return nullptr;
  if ((href != nullptr && ns->href == nullptr) || (prefix != nullptr && ns->prefix == nullptr)) {
    xmlFreeNs(ns);
    return nullptr;
  }
  if (node == nullptr) return ns;
  // Link it the way xmlNewNs(node, ...) does: at the end of the node's
  // definitions, unless the prefix is defined there already.
  if (node->type != XML_ELEMENT_NODE) {
    xmlFreeNs(ns);
    return nullptr;
  }
  xmlNsPtr* link = &node->nsDef;
  for (; *link != nullptr; link = &(*link)->next) {
    if (xmlStrEqual((*link)->prefix, ns->prefix)) {
      xmlFreeNs(ns);
      return nullptr;
    }
  }
  *link = ns;
  return ns;
}

bool SetAttribute(xmlNodePtr node, xmlNsPtr ns, const char* name, const char* value) {
  xmlAttrPtr attribute = xmlSetNsProp(node, ns, ToXmlChar(name), ToXmlChar(value));
  if (attribute == nullptr) return false;
  if (attribute->name == nullptr || !HasOneStoredTextChild(attribute->children)) {
    // Nameless, or without its value (an old value is gone already).
    xmlRemoveProp(attribute);
    return false;
  }
  return true;
}

bool HasStoredText(const xmlNode* element) { return HasOneStoredTextChild(element->children); }

}  // namespace xml
}  // namespace xmpmeta
