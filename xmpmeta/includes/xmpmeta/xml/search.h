// Depth-first node search by prefix and local name (iterative; deep
// documents do not exhaust the stack). No state.
#ifndef XMPMETA_XML_SEARCH_H_
#define XMPMETA_XML_SEARCH_H_

#include <libxml/tree.h>

#include "nelu/export.h"

namespace xmpmeta {
namespace xml {

// First node at or under `node`, in document order, named `name` whose
// namespace prefix is `prefix` (an empty prefix matches any). Null when none
// (a null node is logged as an error).
NELU_EXPORT xmlNodePtr DepthFirstSearch(const xmlNodePtr node, const char* prefix,
                                        const char* name);
NELU_EXPORT xmlNodePtr DepthFirstSearch(const xmlNodePtr node, const char* name);

// The same over the document's top-level nodes; a miss is logged as a warning.
NELU_EXPORT xmlNodePtr DepthFirstSearch(const xmlDocPtr doc, const char* prefix, const char* name);
NELU_EXPORT xmlNodePtr DepthFirstSearch(const xmlDocPtr doc, const char* name);

}  // namespace xml
}  // namespace xmpmeta

#endif  // XMPMETA_XML_SEARCH_H_
