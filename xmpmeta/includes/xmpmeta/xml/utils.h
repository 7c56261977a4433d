// Document helpers of the RDF/XML layer. No state.
#ifndef XMPMETA_XML_UTILS_H_
#define XMPMETA_XML_UTILS_H_

#include <libxml/tree.h>

#include <string>

#include "nelu/export.h"

namespace xmpmeta {
namespace xml {

// The first element named "Description" (any prefix), or null.
NELU_EXPORT xmlNodePtr GetFirstDescriptionElement(const xmlDocPtr parent);

// The first element named "Seq" at or under the document / node, or null.
NELU_EXPORT xmlNodePtr GetFirstSeqElement(xmlDocPtr parent);
NELU_EXPORT xmlNodePtr GetFirstSeqElement(xmlNodePtr parent);

// The index-th (from 0) "li" child of a "Seq" node, or null.
NELU_EXPORT xmlNodePtr GetElementAt(xmlNodePtr node, int index);

// Text content of an "li" element, or "" (logged) for anything else.
NELU_EXPORT const std::string GetLiNodeContent(xmlNodePtr node);

// The whole document as formatted UTF-8 text with its XML declaration;
// "" for a null document or a failed dump.
NELU_EXPORT const std::string XmlDocToString(const xmlDocPtr doc);

}  // namespace xml
}  // namespace xmpmeta

#endif  // XMPMETA_XML_UTILS_H_
