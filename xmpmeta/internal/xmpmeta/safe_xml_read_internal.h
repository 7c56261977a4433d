// Hardened parse of one XMP packet held in memory.
//
// Packets come from files and are untrusted. The parse refuses, before any
// of its declarations takes effect, a packet with a document type
// declaration (internal or external subset, in any encoding), and refuses
// documents nested deeper than kMaxXmlDepth, elements with more than
// kMaxXmlAttributes attributes and more than kMaxXmlNamespaces namespace
// declarations in scope, and documents that use a prefix without declaring
// its namespace, and refuses a tree of more than kMaxXmlNodes nodes. A
// document that libxml2 could not build whole for want of memory is a
// failure too (it does not always say so). Entities are never substituted,
// no DTD is loaded or validated, and the network is never used. Time stays
// proportional to the packet's size, and the tree's memory to its nodes
// (some 150 to 200 bytes each, so at most about 40 MB). Stateless; safe on
// any thread.
#ifndef XMPMETA_SAFE_XML_READ_INTERNAL_H_
#define XMPMETA_SAFE_XML_READ_INTERNAL_H_

#include <libxml/tree.h>

#include <cstddef>
#include <string>

namespace xmpmeta {

constexpr int kMaxXmlDepth = 256;
constexpr int kMaxXmlAttributes = 1024;
constexpr int kMaxXmlNamespaces = 1024;
// Nodes of one document: elements, attributes (two each, the attribute and
// its text), namespace declarations, texts, CDATA sections, comments,
// processing instructions and entity references. Packets we and ExifTool
// write hold a few dozen; the standard packet, one segment of at most 64 KB,
// cannot reach it.
constexpr size_t kMaxXmlNodes = 200000;

// Parses `size` bytes at `data` into a new document, which the caller owns
// (xmlFreeDoc). `huge` lifts libxml2's built-in size limits (needed for a
// multi-megabyte Base64 attribute); the refusals above apply either way.
// Returns null when the text is empty, not well-formed, or refused; for a
// refusal, *refusal (when not null) receives a one-line reason, and it is
// left empty otherwise. *out_of_memory (when not null) tells a document
// that libxml2 could not make for want of memory from one it refused or
// that is not well-formed. `counted_nodes` starts the node count (for a
// caller that parses a packet with some of its nodes taken out). For a
// packet that is not well-formed, *syntax_error (when not null) receives
// libxml2's first error as "line N: message" (empty otherwise).
xmlDocPtr SafeReadXmlMemory(const char* data, size_t size, bool huge, std::string* refusal,
                            bool* out_of_memory = nullptr, size_t counted_nodes = 0,
                            std::string* syntax_error = nullptr);

}  // namespace xmpmeta

#endif  // XMPMETA_SAFE_XML_READ_INTERNAL_H_
