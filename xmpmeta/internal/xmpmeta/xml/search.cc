// Iterative depth-first search for an element by prefix and local name.
#include "xmpmeta/xml/search.h"

#include <deque>
#include <string>
#include <vector>

#include "xmpmeta/external/miniglog/glog/logging.h"

namespace xmpmeta {
namespace xml {
namespace {

const xmlChar* ToXmlChar(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Only elements are candidates: other node kinds are not properties, and
// declarations in a DTD (reachable as top-level nodes of a document) have a
// different layout from element nodes.
bool Matches(const xmlNodePtr node, const char* prefix, const char* name) {
  if (node->type != XML_ELEMENT_NODE || node->name == nullptr) return false;
  if (xmlStrcmp(node->name, ToXmlChar(name)) != 0) return false;
  if (prefix == nullptr || prefix[0] == '\0') return true;
  return node->ns != nullptr && node->ns->prefix != nullptr &&
         xmlStrcmp(node->ns->prefix, ToXmlChar(prefix)) == 0;
}

// Whether `children` of this node is a list of tree nodes. An entity
// reference points at the (shared) entity declaration and a DTD at its
// declarations; neither is part of the document tree, so neither is walked.
bool HasTreeChildren(const xmlNodePtr node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
    case XML_HTML_DOCUMENT_NODE:
      return true;
    default:
      return false;
  }
}

}  // namespace

xmlNodePtr DepthFirstSearch(const xmlNodePtr node, const char* prefix, const char* name) {
  if (node == nullptr) {
    XMP_LOG(ERROR) << "XML node was null";
    return nullptr;
  }
  if (name == nullptr) return nullptr;

  // Pre-order walk with an explicit stack: the first child is always on top.
  std::deque<xmlNodePtr> stack;
  std::vector<xmlNodePtr> children;
  stack.push_back(node);
  while (!stack.empty()) {
    xmlNodePtr current = stack.back();
    stack.pop_back();
    if (Matches(current, prefix, name)) return current;
    if (!HasTreeChildren(current)) continue;
    children.clear();
    for (xmlNodePtr child = current->children; child != nullptr; child = child->next) {
      children.push_back(child);
    }
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return nullptr;
}

xmlNodePtr DepthFirstSearch(const xmlNodePtr node, const char* name) {
  return DepthFirstSearch(node, "", name);
}

xmlNodePtr DepthFirstSearch(const xmlDocPtr doc, const char* prefix, const char* name) {
  if (doc == nullptr || doc->children == nullptr) {
    XMP_LOG(ERROR) << "XML doc was null or has no XML nodes";
    return nullptr;
  }
  for (xmlNodePtr node = doc->children; node != nullptr; node = node->next) {
    xmlNodePtr result = DepthFirstSearch(node, prefix, name);
    if (result != nullptr) return result;
  }
  XMP_LOG(WARNING) << "No node matching " << (prefix == nullptr ? "" : prefix) << ":"
                   << (name == nullptr ? "" : name) << " was found";
  return nullptr;
}

xmlNodePtr DepthFirstSearch(const xmlDocPtr doc, const char* name) {
  return DepthFirstSearch(doc, "", name);
}

}  // namespace xml
}  // namespace xmpmeta
