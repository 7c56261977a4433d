// Document helpers of the RDF/XML layer: first Description / Seq element,
// list items by index, item text and whole-document text.
#include "xmpmeta/xml/utils.h"

#include <memory>

#include "xmpmeta/external/miniglog/glog/logging.h"
#include "xmpmeta/xml/const.h"
#include "xmpmeta/xml/libxml_init_internal.h"
#include "xmpmeta/xml/search.h"

namespace xmpmeta {
namespace xml {
namespace {

// Owns a buffer that libxml2 allocated; released with xmlFree.
struct XmlFreeDeleter {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using ScopedXmlText = std::unique_ptr<xmlChar, XmlFreeDeleter>;

const xmlChar* ToXmlChar(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// An element whose local name is `name` (any namespace).
bool IsElementNamed(const xmlNodePtr node, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->name != nullptr &&
         xmlStrcmp(node->name, ToXmlChar(name)) == 0;
}

}  // namespace

xmlNodePtr GetFirstDescriptionElement(const xmlDocPtr parent) {
  return DepthFirstSearch(parent, XmlConst::RdfDescription());
}

xmlNodePtr GetFirstSeqElement(xmlDocPtr parent) {
  return DepthFirstSearch(parent, XmlConst::RdfSeq());
}

xmlNodePtr GetFirstSeqElement(xmlNodePtr parent) {
  return DepthFirstSearch(parent, XmlConst::RdfSeq());
}

// Walks the children once, counting only "li" elements; no recursion.
xmlNodePtr GetElementAt(xmlNodePtr node, int index) {
  if (node == nullptr || index < 0) {
    XMP_LOG(ERROR) << "Node was null or index was negative";
    return nullptr;
  }
  if (!IsElementNamed(node, XmlConst::RdfSeq())) {
    XMP_LOG(ERROR) << "Node is not an rdf:Seq node, was "
                   << (node->name == nullptr ? "" : reinterpret_cast<const char*>(node->name));
    return nullptr;
  }
  int count = 0;
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    if (!IsElementNamed(child, XmlConst::RdfLi())) continue;
    if (count == index) return child;
    ++count;
  }
  return nullptr;
}

const std::string GetLiNodeContent(xmlNodePtr node) {
  if (node == nullptr || !IsElementNamed(node, XmlConst::RdfLi())) {
    XMP_LOG(ERROR) << "Node is null or is not an rdf:li node";
    return "";
  }
  ScopedXmlText content(xmlNodeGetContent(node));
  return content == nullptr ? std::string() : std::string(reinterpret_cast<char*>(content.get()));
}

const std::string XmlDocToString(const xmlDocPtr doc) {
  if (doc == nullptr) return "";
  InitLibxml2();
  xmlChar* buffer = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc, &buffer, &size, XmlConst::EncodingStr(), 1);
  ScopedXmlText text(buffer);
  if (text == nullptr || size <= 0) return "";
  return std::string(reinterpret_cast<char*>(text.get()), static_cast<size_t>(size));
}

}  // namespace xml
}  // namespace xmpmeta
