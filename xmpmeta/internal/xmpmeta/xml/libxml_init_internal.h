// One-time set-up of libxml2's process-wide state (the character encoding
// handlers, the parser's tables, its thread-local globals). libxml2 2.9
// fills these lazily and without a lock on first use, so two threads that
// first parse or dump a document at the same moment can crash; callers of
// this library do not know that it uses libxml2 and cannot set it up for
// it. Every entry point that makes, parses or dumps a document calls
// InitLibxml2() first. Thread-safe; a no-op after the first call.
#ifndef XMPMETA_XML_LIBXML_INIT_INTERNAL_H_
#define XMPMETA_XML_LIBXML_INIT_INTERNAL_H_

namespace xmpmeta {
namespace xml {

void InitLibxml2();

}  // namespace xml
}  // namespace xmpmeta

#endif  // XMPMETA_XML_LIBXML_INIT_INTERNAL_H_
