// Building libxml2 trees with every allocation checked. Not installed.
//
// libxml2 2.9 reports some allocation failures only by what it leaves out:
// xmlNewNode and xmlNewNs return an object whose name, URI or prefix is null
// when copying the text failed, and xmlSetNsProp returns the attribute even
// when copying its value failed (an existing attribute then has lost its
// old value). These helpers check the results and make such a step fail.
// Stateless; one thread at a time per document.
#ifndef XMPMETA_XML_CHECKED_TREE_INTERNAL_H_
#define XMPMETA_XML_CHECKED_TREE_INTERNAL_H_

#include <libxml/tree.h>

namespace xmpmeta {
namespace xml {

// A new element <ns:name/> (`ns` may be null), unlinked; null when libxml2
// could not make it whole.
xmlNodePtr NewElement(xmlNsPtr ns, const char* name);

// A new element <ns:name/> appended to `parent`; null, with nothing
// appended, when libxml2 could not make it whole.
xmlNodePtr AppendNewElement(xmlNodePtr parent, xmlNsPtr ns, const char* name);

// xmlNewNs(node, href, prefix) (free-standing when `node` is null, `href`
// may be null); null when libxml2 refused (the prefix is defined on the
// node already) or could not copy the URI or the prefix.
xmlNsPtr NewNamespace(xmlNodePtr node, const char* href, const char* prefix);

// Sets the attribute ns:name="value" on `node`; false when libxml2 could
// not store it with its value (the attribute is then removed: an existing
// one has lost its old value already).
bool SetAttribute(xmlNodePtr node, xmlNsPtr ns, const char* name, const char* value);

// True when the element's content is one text node whose text was stored
// (libxml2 leaves the text out when copying it fails).
bool HasStoredText(const xmlNode* element);

}  // namespace xml
}  // namespace xmpmeta

#endif  // XMPMETA_XML_CHECKED_TREE_INTERNAL_H_
