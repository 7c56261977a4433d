// Hardened XMP packet parse: a libxml2 parser context whose SAX hooks stop
// the parse at the first document type declaration, too deep nesting, an
// element with too many attributes or namespace declarations, a tree of too
// many nodes, or a prefix without a namespace declaration, and refuse a
// document that libxml2 could not build whole for want of memory.
//
// libxml2 checks the attributes of one start tag for duplicates in time
// quadratic in their number, before the start-element hook sees the tag. A
// packet that cannot hold many attributes (plain UTF-8 with few '=' bytes,
// which covers every ordinary XMP packet) is parsed from memory in one go.
// Any other packet reaches libxml2 through a read callback, a few kilobytes
// at a time; the callback watches the size of the parser's attribute and
// namespace tables and cuts a start tag with a huge number of attributes off
// while it is being read.
//
// The hooks and the input callback read private fields of libxml2 2.9.14's
// parser context (nsNr, maxatts, node, errNo): their meaning is that
// release's bookkeeping, not an interface (myDoc and wellFormed, read after
// the parse, are its documented results). The top-level CMakeLists.txt
// warns when another libxml2 series is found.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "xmpmeta/safe_xml_read_internal.h"
#include "xmpmeta/xml/libxml_init_internal.h"

namespace xmpmeta {
namespace {

// The attribute table holds five pointers per attribute and grows by
// doubling; an element within kMaxXmlAttributes never grows it past 10x.
// (libxml2 2.9.14: ctxt->maxatts is the table's size in pointers, and
// ctxt->nsNr counts the namespace table's prefix and URI entries.)
constexpr int kAttributeTableLimit = 20 * kMaxXmlAttributes;
// Two entries per namespace declaration in scope.
constexpr int kNamespaceTableLimit = 4 * kMaxXmlNamespaces;

struct ParseGuard {
  xmlParserCtxtPtr ctxt = nullptr;
  const char* data = nullptr;
  size_t size = 0;
  size_t position = 0;
  int depth = 0;
  size_t nodes = 0;  // of the tree built so far (see kMaxXmlNodes)
  bool refused = false;
  bool incomplete = false;         // libxml2 ran out of memory building the tree
  bool undeclared_prefix = false;  // a start tag used a prefix with no namespace
  const char* reason = nullptr;    // a literal: nothing is allocated in a hook
  // libxml2's first error (the later ones follow from it), copied into a
  // buffer of its own for the same reason.
  bool has_error = false;
  int error_line = 0;
  int error_code = 0;
  char error_message[200] = {0};
  startElementNsSAX2Func start_element = nullptr;
  endElementNsSAX2Func end_element = nullptr;
  charactersSAXFunc characters = nullptr;
  ignorableWhitespaceSAXFunc whitespace = nullptr;
  cdataBlockSAXFunc cdata = nullptr;
  commentSAXFunc comment = nullptr;
  processingInstructionSAXFunc instruction = nullptr;
  referenceSAXFunc reference = nullptr;
};

ParseGuard* GuardOf(void* ctx) {
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  return static_cast<ParseGuard*>(ctxt->_private);
}

constexpr char kTooManyNodes[] = "too many nodes (more than 200000)";
static_assert(kMaxXmlNodes == 200000, "kTooManyNodes names the limit");

// Marks the parse refused and halts it; libxml2 makes no further SAX calls.
void Refuse(ParseGuard* guard, const char* reason) {
  if (!guard->refused) {
    guard->refused = true;
    guard->reason = reason;
  }
  xmlStopParser(guard->ctxt);
}

// Counts `added` more nodes of the tree; past kMaxXmlNodes the parse is
// refused (and false returned).
bool CountNodes(ParseGuard* guard, size_t added) {
  guard->nodes += added;
  if (guard->nodes <= kMaxXmlNodes) return true;
  Refuse(guard, kTooManyNodes);
  return false;
}

// The last child of the element being built (null outside the root), to
// tell whether a text hook made a new node or grew the one before.
const xmlNode* LastChild(const ParseGuard* guard) {
  return guard->ctxt->node != nullptr ? guard->ctxt->node->last : nullptr;
}

void OnError(void* ctx, xmlErrorPtr error) {
  ParseGuard* guard = GuardOf(ctx);
  if (guard->has_error || error == nullptr) return;
  guard->has_error = true;
  guard->error_line = error->line;
  guard->error_code = error->code;
  if (error->message != nullptr) {
    std::strncpy(guard->error_message, error->message, sizeof guard->error_message - 1);
  }
}

void OnInternalSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  Refuse(GuardOf(ctx), "document type declaration");
}

void OnExternalSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  Refuse(GuardOf(ctx), "document type declaration");
}

void OnEntityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  Refuse(GuardOf(ctx), "entity declaration");
}

// True when the element libxml2 just made holds everything its start tag
// declared: its namespace, every namespace definition and every attribute
// with its namespace and value. Out of memory, libxml2 leaves some of them
// out without an error (a definition it could not copy is skipped, and the
// attributes in its prefix then lose their namespace).
bool ElementIsWhole(const xmlNode* node, const xmlChar* uri, int nb_namespaces,
                    const xmlChar** namespaces, int nb_attributes, const xmlChar** attributes) {
  if (node == nullptr || node->type != XML_ELEMENT_NODE || node->name == nullptr) return false;
  if (uri != nullptr && (node->ns == nullptr || node->ns->href == nullptr)) return false;
  int definitions = 0;
  for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next, ++definitions) {
    if (definitions >= nb_namespaces || ns->href == nullptr ||
        (namespaces[2 * definitions] != nullptr && ns->prefix == nullptr)) {
      return false;
    }
  }
  if (definitions != nb_namespaces) return false;
  int count = 0;
  for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next, ++count) {
    if (count >= nb_attributes || attr->name == nullptr) return false;
    // Five entries per attribute: local name, prefix, URI, value, value end.
    const xmlChar** entry = attributes + 5 * count;
    if (entry[2] != nullptr && (attr->ns == nullptr || attr->ns->href == nullptr)) return false;
    if (entry[4] > entry[3]) {
      if (attr->children == nullptr) return false;
      for (const xmlNode* child = attr->children; child != nullptr; child = child->next) {
        if (child->type == XML_TEXT_NODE && child->content == nullptr) return false;
      }
    }
  }
  return count == nb_attributes;
}

void OnStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                    int nb_namespaces, const xmlChar** namespaces, int nb_attributes,
                    int nb_defaulted, const xmlChar** attributes) {
  ParseGuard* guard = GuardOf(ctx);
  if (guard->depth >= kMaxXmlDepth) {
    Refuse(guard, "elements nested too deeply");
    return;
  }
  if (nb_attributes > kMaxXmlAttributes) {
    Refuse(guard, "too many attributes on one element");
    return;
  }
  // Private field of libxml2 2.9.14: two entries per declaration in scope.
  if (guard->ctxt->nsNr / 2 > kMaxXmlNamespaces) {
    Refuse(guard, "too many namespace declarations");
    return;
  }
  // A prefix without a declaration leaves its element or attribute outside
  // any namespace, unreadable (RDF needs namespaces). libxml2 gives this
  // also when it could not store a declaration for want of memory, without
  // any other sign.
  bool undeclared = prefix != nullptr && uri == nullptr;
  for (int i = 0; i < nb_attributes && !undeclared; ++i) {
    undeclared = attributes[5 * i + 1] != nullptr && attributes[5 * i + 2] == nullptr;
  }
  if (undeclared) guard->undeclared_prefix = true;
  // The element, each attribute with its value's text node, and each
  // namespace declaration.
  if (!CountNodes(
          guard, 1 + 2 * static_cast<size_t>(nb_attributes) + static_cast<size_t>(nb_namespaces))) {
    return;
  }
  ++guard->depth;
  guard->start_element(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes,
                       nb_defaulted, attributes);
  // Private fields of libxml2 2.9.14: the error of the parse so far, and
  // the element the start-element hook has just built.
  if (guard->ctxt->errNo == XML_ERR_NO_MEMORY ||
      !ElementIsWhole(guard->ctxt->node, uri, nb_namespaces, namespaces, nb_attributes,
                      attributes)) {
    guard->incomplete = true;
    xmlStopParser(guard->ctxt);
  }
}

void OnEndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
  ParseGuard* guard = GuardOf(ctx);
  --guard->depth;
  guard->end_element(ctx, localname, prefix, uri);
}

// Text, CDATA, comments, instructions and entity references each make a
// node (adjacent text and CDATA grow the node before them instead).
void OnCharacters(void* ctx, const xmlChar* text, int len) {
  ParseGuard* guard = GuardOf(ctx);
  const xmlNode* last = LastChild(guard);
  guard->characters(ctx, text, len);
  if (LastChild(guard) != last) CountNodes(guard, 1);
}

void OnWhitespace(void* ctx, const xmlChar* text, int len) {
  ParseGuard* guard = GuardOf(ctx);
  const xmlNode* last = LastChild(guard);
  guard->whitespace(ctx, text, len);
  if (LastChild(guard) != last) CountNodes(guard, 1);
}

void OnCdata(void* ctx, const xmlChar* text, int len) {
  ParseGuard* guard = GuardOf(ctx);
  const xmlNode* last = LastChild(guard);
  guard->cdata(ctx, text, len);
  if (LastChild(guard) != last) CountNodes(guard, 1);
}

void OnComment(void* ctx, const xmlChar* text) {
  ParseGuard* guard = GuardOf(ctx);
  if (CountNodes(guard, 1)) guard->comment(ctx, text);
}

void OnInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
  ParseGuard* guard = GuardOf(ctx);
  if (CountNodes(guard, 1)) guard->instruction(ctx, target, data);
}

void OnReference(void* ctx, const xmlChar* name) {
  ParseGuard* guard = GuardOf(ctx);
  if (CountNodes(guard, 1)) guard->reference(ctx, name);
}

// Input callback: hands out the next bytes of the packet. It runs while the
// parser is inside a start tag too, which is where the table sizes show an
// element that is far over the limits; the input then ends with an error.
// (The parser cannot be halted from here: it is reading its input buffer.)
int ReadInput(void* context, char* buffer, int len) {
  ParseGuard* guard = static_cast<ParseGuard*>(context);
  // Private fields of libxml2 2.9.14 (see kAttributeTableLimit).
  if (guard->ctxt != nullptr &&
      (guard->ctxt->maxatts > kAttributeTableLimit || guard->ctxt->nsNr > kNamespaceTableLimit)) {
    if (!guard->refused) {
      guard->refused = true;
      guard->reason = "too many attributes or namespace declarations on one element";
    }
    return -1;
  }
  if (len <= 0) return 0;
  size_t n = std::min(static_cast<size_t>(len), guard->size - guard->position);
  if (n > 0) std::memcpy(buffer, guard->data + guard->position, n);
  guard->position += n;
  return static_cast<int>(n);
}

// At most this many '=' bytes keep the duplicate check of one start tag cheap.
constexpr size_t kMaxPlainEquals = 4 * kMaxXmlAttributes;

// True when libxml2 will read the text as UTF-8 (or a single-byte superset of
// ASCII after an encoding error), where every attribute and namespace
// declaration needs one '=' byte, and the text has few of them: no NUL byte
// (so no UTF-16 or UCS-4), a start that no other encoding is detected from,
// and no encoding declaration.
bool IsPlainPacket(const char* data, size_t size) {
  if (std::memchr(data, '\0', size) != nullptr) return false;
  size_t start = 0;
  if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) start = 3;
  if (start >= size) return false;
  char first = data[start];
  if (first != '<' && first != ' ' && first != '\t' && first != '\r' && first != '\n') {
    return false;
  }
  static const char kDecl[] = "<?xml";
  if (size - start >= sizeof(kDecl) - 1 &&
      std::memcmp(data + start, kDecl, sizeof(kDecl) - 1) == 0) {
    const char* decl_end = static_cast<const char*>(std::memchr(data + start, '>', size - start));
    std::string decl(data + start, decl_end == nullptr ? size - start : decl_end - (data + start));
    if (decl.find("encoding") != std::string::npos) return false;
  }
  size_t equals = 0;
  for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '=', data + size - p)));
       ++p) {
    if (++equals > kMaxPlainEquals) return false;
  }
  return true;
}

// Keeps libxml2's generic error output (encoding and I/O errors, which the
// parser options do not silence) off standard error during one parse. The
// handler is per thread; the previous one is restored.
class QuietGenericErrors {
 public:
  QuietGenericErrors() : handler_(xmlGenericError), context_(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, Ignore);
  }
  ~QuietGenericErrors() { xmlSetGenericErrorFunc(context_, handler_); }
  QuietGenericErrors(const QuietGenericErrors&) = delete;
  QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;

 private:
  static void Ignore(void*, const char*, ...) {}

  xmlGenericErrorFunc handler_;
  void* context_;
};

// libxml2's first error of a parse that was not well-formed, as "line N:
// message" (its message on one line, without the line feed).
std::string SyntaxError(const ParseGuard& guard) {
  const xmlError& last = guard.ctxt->lastError;
  const int line = guard.has_error ? guard.error_line : last.line;
  const int code = guard.has_error ? guard.error_code : last.code;
  std::string message = guard.has_error           ? guard.error_message
                        : last.message != nullptr ? last.message
                                                  : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  for (char& c : message) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (message.empty()) message = "error " + std::to_string(code);
  return line > 0 ? "line " + std::to_string(line) + ": " + message : message;
}

// Frees the parser context (not the document) on every path.
struct ContextDeleter {
  void operator()(xmlParserCtxtPtr ctxt) const { xmlFreeParserCtxt(ctxt); }
};

}  // namespace

xmlDocPtr SafeReadXmlMemory(const char* data, size_t size, bool huge, std::string* refusal,
                            bool* out_of_memory, size_t counted_nodes, std::string* syntax_error) {
  if (refusal != nullptr) refusal->clear();
  if (syntax_error != nullptr) syntax_error->clear();
  if (out_of_memory != nullptr) *out_of_memory = false;
  if (data == nullptr || size == 0) return nullptr;
  xml::InitLibxml2();
  QuietGenericErrors quiet;

  ParseGuard guard;
  guard.data = data;
  guard.size = size;
  guard.nodes = counted_nodes;
  std::unique_ptr<xmlParserCtxt, ContextDeleter> ctxt;
  if (size <= static_cast<size_t>(INT_MAX) && IsPlainPacket(data, size)) {
    ctxt.reset(xmlCreateMemoryParserCtxt(data, static_cast<int>(size)));
  } else {
    ctxt.reset(xmlCreateIOParserCtxt(nullptr, nullptr, ReadInput, nullptr, &guard,
                                     XML_CHAR_ENCODING_NONE));
  }
  if (ctxt == nullptr || ctxt->sax == nullptr) {
    if (out_of_memory != nullptr) *out_of_memory = true;  // its only failure
    return nullptr;
  }
  guard.ctxt = ctxt.get();
  ctxt->_private = &guard;

  // No entity substitution, DTD loading, default attributes or validation;
  // no network; libxml2's own error printing off (failures are reported by
  // the caller).
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  if (huge) options |= XML_PARSE_HUGE;
  xmlCtxtUseOptions(ctxt.get(), options);
  ctxt->replaceEntities = 0;
  ctxt->loadsubset = 0;
  ctxt->validate = 0;

  xmlSAXHandlerPtr sax = ctxt->sax;
  guard.start_element = sax->startElementNs;
  guard.end_element = sax->endElementNs;
  guard.characters = sax->characters;
  guard.whitespace = sax->ignorableWhitespace;
  guard.cdata = sax->cdataBlock;
  guard.comment = sax->comment;
  guard.instruction = sax->processingInstruction;
  guard.reference = sax->reference;
  if (sax->initialized != XML_SAX2_MAGIC || guard.start_element == nullptr ||
      guard.end_element == nullptr || guard.characters == nullptr || guard.whitespace == nullptr ||
      guard.cdata == nullptr || guard.comment == nullptr || guard.instruction == nullptr ||
      guard.reference == nullptr) {
    return nullptr;
  }
  sax->internalSubset = OnInternalSubset;
  sax->externalSubset = OnExternalSubset;
  sax->entityDecl = OnEntityDecl;
  sax->startElementNs = OnStartElement;
  sax->endElementNs = OnEndElement;
  sax->characters = OnCharacters;
  sax->ignorableWhitespace = OnWhitespace;
  sax->cdataBlock = OnCdata;
  sax->comment = OnComment;
  sax->processingInstruction = OnInstruction;
  sax->reference = OnReference;
  sax->serror = OnError;

  xmlParseDocument(ctxt.get());

  xmlDocPtr doc = ctxt->myDoc;
  ctxt->myDoc = nullptr;
  // Out of memory, libxml2 stops building the tree and silences the errors
  // that would follow, so the document can be well-formed but cut short.
  if (!guard.refused && guard.undeclared_prefix && ctxt->wellFormed) {
    guard.refused = true;
    guard.reason = "prefix without a namespace declaration";
  }
  if (guard.refused || guard.incomplete || !ctxt->wellFormed || ctxt->errNo == XML_ERR_NO_MEMORY) {
    if (doc != nullptr) xmlFreeDoc(doc);
    if (guard.refused && refusal != nullptr) *refusal = guard.reason;
    const bool short_of_memory = guard.incomplete || ctxt->errNo == XML_ERR_NO_MEMORY;
    if (!guard.refused && out_of_memory != nullptr) *out_of_memory = short_of_memory;
    if (!guard.refused && !short_of_memory && syntax_error != nullptr) {
      *syntax_error = SyntaxError(guard);
    }
    return nullptr;
  }
  return doc;
}

}  // namespace xmpmeta
