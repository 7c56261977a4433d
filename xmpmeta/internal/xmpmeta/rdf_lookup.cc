// Lookup of properties over all rdf:Description elements of a packet.
#include <cstring>
#include <memory>

#include "xmpmeta/external/strings/escaping_internal.h"
#include "xmpmeta/rdf_lookup_internal.h"
#include "xmpmeta/xml/const.h"
#include "xmpmeta/xml/utils.h"

namespace xmpmeta {
namespace {

bool IsDescription(const xmlNodePtr node) {
  return node->type == XML_ELEMENT_NODE && node->name != nullptr &&
         xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(xml::XmlConst::RdfDescription())) ==
             0;
}

// An entity reference node's child pointers lead to the entity's declaration, outside the element
// tree, so the walk goes below elements and documents only.
bool HasTreeChildren(const xmlNodePtr node) {
  return node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE;
}

bool InNamespace(const xmlNsPtr ns, const char* ns_uri) {
  return ns != nullptr && ns->href != nullptr &&
         xmlStrcmp(ns->href, reinterpret_cast<const xmlChar*>(ns_uri)) == 0;
}

// An attribute without a prefix has a null ns in libxml2, so it does not match here even when its
// local name does.
bool NamedIn(const xmlChar* local_name, const xmlNsPtr ns, const char* ns_uri, const char* name) {
  return local_name != nullptr &&
         xmlStrcmp(local_name, reinterpret_cast<const xmlChar*>(name)) == 0 &&
         InNamespace(ns, ns_uri);
}

// The one text node that holds a value, or null when the value is spread
// over several nodes (or has none).
const xmlNode* SoleText(const xmlNode* first_child) {
  // Text mixed with CDATA or entity references makes several sibling nodes, and a lone CDATA node
  // fails the type test below; both go through CopyValue instead.
  if (first_child == nullptr || first_child->next != nullptr) return nullptr;
  if (first_child->type != XML_TEXT_NODE || first_child->content == nullptr) return nullptr;
  return first_child;
}

// xmlFree is a replaceable hook in libxml2, so the deleter calls it by name at release time
// instead of storing its address.
struct XmlFreeDeleter {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using ScopedXmlText = std::unique_ptr<xmlChar, XmlFreeDeleter>;

// The value's children: an attribute's, or an element's.
const xmlNode* ValueChildren(const FoundProperty& property) {
  // Needs a found property: with both pointers null, the element branch would dereference null.
  return property.attribute != nullptr ? property.attribute->children : property.element->children;
}

// A copy of the whole value made by libxml2 (entity references and nested
// nodes included); null when there is nothing to copy or memory ran out
// (*failed tells which).
ScopedXmlText CopyValue(const FoundProperty& property, bool* failed) {
  ScopedXmlText text;
  if (property.attribute != nullptr) {
    xmlNodePtr children = property.attribute->children;
    // The final 1 has entity references replaced by their text. A null result for an attribute
    // without children means an empty value, not a failure.
    text.reset(xmlNodeListGetString(property.attribute->doc, children, 1));
    *failed = text == nullptr && children != nullptr;
  } else {
    text.reset(xmlNodeGetContent(property.element));
    *failed = text == nullptr;  // an element always has content
  }
  return text;
}

}  // namespace

// The first occurrence is read even when count is above 1; refusing a repeated property is left to
// the caller.
bool PropertyText(const FoundProperty& property, std::string* text) {
  if (!property.found()) return false;
  if (const xmlNode* sole = SoleText(ValueChildren(property))) {
    text->assign(reinterpret_cast<const char*>(sole->content));
    return true;
  }
  bool failed = false;
  ScopedXmlText copy = CopyValue(property, &failed);
  if (failed) return false;
  text->assign(copy == nullptr ? "" : reinterpret_cast<const char*>(copy.get()));
  return true;
}

bool PropertyBase64(const FoundProperty& property, std::string* data) {
  if (!property.found()) return false;
  const xmlChar* value = nullptr;
  // Declared outside the branch because value may point into it until DecodeBase64 returns.
  ScopedXmlText copy;
  if (const xmlNode* sole = SoleText(ValueChildren(property))) {
    value = sole->content;
  } else {
    bool failed = false;
    copy = CopyValue(property, &failed);
    if (failed) return false;
    value = copy.get();
  }
  const char* text = value == nullptr ? "" : reinterpret_cast<const char*>(value);
  return DecodeBase64(text, std::strlen(text), data);
}

PacketDescriptions::PacketDescriptions(const xmlDocPtr doc) {
  xmlNodePtr first = xml::GetFirstDescriptionElement(doc);
  if (first == nullptr) return;
  descriptions_.push_back(first);

  // Pre-order walk of the document (the search's order); the subtree of a
  // Description is not entered, and nothing before `first` can match.
  bool after_first = false;
  // The explicit stack keeps deep nesting off the call stack. Siblings are pushed last to first,
  // so they pop in document order: for A, B, C the stack holds C, B, A; A pops first, and its
  // children then go above B and are visited before it.
  std::vector<xmlNodePtr> stack;
  for (xmlNodePtr node = doc->last; node != nullptr; node = node->prev) stack.push_back(node);
  while (!stack.empty()) {
    xmlNodePtr node = stack.back();
    stack.pop_back();
    // first is already recorded, so it only switches matching on; skipping its children keeps
    // Descriptions nested in it out of the list.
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

// Descriptions are the outer loop, so an element in the first one beats an attribute in the
// second, and count is then 2. The found() test covers both pointers, so at most one of them is
// set.
FoundProperty PacketDescriptions::Find(const char* ns_uri, const char* name) const {
  FoundProperty found;
  for (xmlNodePtr description : descriptions_) {
    for (xmlAttrPtr attribute = description->properties; attribute != nullptr;
         attribute = attribute->next) {
      if (NamedIn(attribute->name, attribute->ns, ns_uri, name)) {
        if (!found.found()) found.attribute = attribute;
        ++found.count;
      }
    }
    for (xmlNodePtr child = description->children; child != nullptr; child = child->next) {
      if (child->type == XML_ELEMENT_NODE && NamedIn(child->name, child->ns, ns_uri, name)) {
        if (!found.found()) found.element = child;
        ++found.count;
      }
    }
  }
  return found;
}

// libxml2 keeps xmlns declarations in nsDef, apart from properties, so a namespace that is
// declared but not used does not count.
bool PacketDescriptions::CarriesNamespace(const char* ns_uri) const {
  for (xmlNodePtr description : descriptions_) {
    for (xmlAttrPtr attribute = description->properties; attribute != nullptr;
         attribute = attribute->next) {
      if (InNamespace(attribute->ns, ns_uri)) return true;
    }
    for (xmlNodePtr child = description->children; child != nullptr; child = child->next) {
      if (child->type == XML_ELEMENT_NODE && InNamespace(child->ns, ns_uri)) return true;
    }
  }
  return false;
}

}  // namespace xmpmeta
