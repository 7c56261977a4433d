// Large plain values lifted out of a packet before the hardened parse and
// put back into its document afterwards (see large_values_internal.h).
//
// The tokenizer follows the XML grammar only as far as it must to know
// where attribute values and element texts lie: start tags with their
// attributes, end tags, comments, processing instructions and CDATA
// sections. It checks nothing else; the parse of the reduced packet does.
// A lifted value holds no character that libxml2 changes or interprets
// (no '&', '<', quote, carriage return or tab; no space or line feed in an
// attribute, where libxml2 would normalize it), so the reduced packet
// differs from the original only by the values' bytes, and libxml2 meets
// every other byte in the same state in both.
#include <libxml/parserInternals.h>
#include <libxml/xmlmemory.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "xmpmeta/large_values_internal.h"
#include "xmpmeta/safe_xml_read_internal.h"

namespace xmpmeta {

XmlBytes::XmlBytes(std::size_t size) {
  data_ = static_cast<char*>(xmlMalloc(size + 1));
  if (data_ != nullptr) {
    data_[size] = '\0';
    size_ = size;
  }
}

XmlBytes::XmlBytes(XmlBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

XmlBytes& XmlBytes::operator=(XmlBytes&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) xmlFree(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

XmlBytes::~XmlBytes() {
  if (data_ != nullptr) xmlFree(data_);
}

XmlBytes XmlBytes::Adopt(char* data, std::size_t size) {
  XmlBytes bytes;
  bytes.data_ = data;
  bytes.size_ = data == nullptr ? 0 : size;
  return bytes;
}

char* XmlBytes::Release() {
  size_ = 0;
  return std::exchange(data_, nullptr);
}

namespace {

// libxml2 2.9.14 refuses longer attribute values and texts (without and
// with XML_PARSE_HUGE); such a value is left in the packet, so that the
// parse refuses it as before.
constexpr std::size_t kMaxValue = XML_MAX_TEXT_LENGTH;
constexpr std::size_t kMaxHugeValue = 1000000000;

// One value found by the tokenizer: bytes [begin, end) of the packet.
struct Lifted {
  std::size_t begin;
  std::size_t end;
  std::size_t element;  // its element's place among all start tags
  int attribute;        // its place among the element's attributes that
                        // are not namespace declarations; -1: the text
  std::string_view element_name;
  std::string_view attribute_name;
  std::size_t newlines;  // line feeds in the value (text only)
};

// Byte classes: 1 Base64 (either alphabet, and padding), 2 line feed.
struct ByteClasses {
  unsigned char of[256] = {};
  constexpr ByteClasses() {
    for (int c = 'A'; c <= 'Z'; ++c) of[c] = 1;
    for (int c = 'a'; c <= 'z'; ++c) of[c] = 1;
    for (int c = '0'; c <= '9'; ++c) of[c] = 1;
    of[static_cast<unsigned char>('+')] = 1;
    of[static_cast<unsigned char>('/')] = 1;
    of[static_cast<unsigned char>('=')] = 1;
    of[static_cast<unsigned char>('_')] = 1;
    of[static_cast<unsigned char>('-')] = 1;
    of[static_cast<unsigned char>('\n')] = 2;
  }
};
constexpr ByteClasses kClasses;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool EndsName(char c) {
  return IsSpace(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\'';
}

#if defined(__SSE2__)
// Bytes in [low, low + count), as a mask of 0xFF bytes (unsigned compare
// through the signed one: both sides moved down by 128).
inline __m128i InRange(__m128i v, char low, int count) {
  const __m128i offset = _mm_xor_si128(_mm_sub_epi8(v, _mm_set1_epi8(low)), _mm_set1_epi8(-128));
  return _mm_cmplt_epi8(offset, _mm_set1_epi8(static_cast<char>(count - 128)));
}
#endif

// Length of the run at `p` (at most `n` bytes) of Base64 bytes, and of line
// feeds too when `newlines` is not null, which then counts them.
std::size_t PlainRun(const char* p, std::size_t n, std::size_t* newlines) {
  std::size_t i = 0;
  std::size_t count = 0;
  const unsigned char wanted = newlines == nullptr ? 1 : 3;
#if defined(__SSE2__)
  // Sixteen at a time while all qualify.
  const __m128i feeds = newlines == nullptr ? _mm_setzero_si128() : _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i ok =
        _mm_or_si128(_mm_or_si128(InRange(v, 'A', 26), InRange(v, 'a', 26)), InRange(v, '0', 10));
    ok = _mm_or_si128(ok, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8('/'))));
    ok = _mm_or_si128(ok, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('=')),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8('_'))));
    ok = _mm_or_si128(ok, _mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
    const unsigned lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, feeds)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ok)) | lf;
    if (mask != 0xFFFF) break;
    count += static_cast<std::size_t>(__builtin_popcount(lf));
  }
#endif
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  for (; i < n && (kClasses.of[u[i]] & wanted) != 0; ++i) count += u[i] == '\n';
  if (newlines != nullptr) *newlines = count;
  return i;
}

bool At(const char* d, std::size_t n, std::size_t p, std::string_view s) {
  return n - p >= s.size() && std::memcmp(d + p, s.data(), s.size()) == 0;
}

// Index of the first `s` at or after `from`; n when there is none.
std::size_t Find(const char* d, std::size_t n, std::size_t from, std::string_view s) {
  const std::string_view text(d, n);
  const std::size_t at = text.find(s, from);
  return at == std::string_view::npos ? n : at;
}

// True when libxml2 reads the packet as UTF-8 (or ASCII): no NUL byte (so no
// UTF-16 or UCS-4), a start that no other encoding is detected from, and no
// encoding declared but UTF-8.
bool IsUtf8Packet(const char* d, std::size_t n) {
  if (std::memchr(d, '\0', n) != nullptr) return false;
  std::size_t start = At(d, n, 0, "\xEF\xBB\xBF") ? 3 : 0;
  if (start >= n || (d[start] != '<' && !IsSpace(d[start]))) return false;
  if (!At(d, n, start, "<?xml")) return true;
  const std::size_t end = Find(d, n, start, "?>");
  std::string_view declaration(d + start, end - start);
  const std::size_t encoding = declaration.find("encoding");
  if (encoding == std::string_view::npos) return true;
  std::string_view rest = declaration.substr(encoding + 8);
  while (!rest.empty() && (IsSpace(rest.front()) || rest.front() == '=')) rest.remove_prefix(1);
  if (rest.size() < 7 || (rest[0] != '"' && rest[0] != '\'') || rest[6] != rest[0]) return false;
  std::string_view name = rest.substr(1, 5);
  return (name[0] == 'U' || name[0] == 'u') && (name[1] == 'T' || name[1] == 't') &&
         (name[2] == 'F' || name[2] == 'f') && name[3] == '-' && name[4] == '8';
}

bool IsNamespaceDeclaration(std::string_view name) {
  return name == "xmlns" || name.substr(0, 6) == "xmlns:";
}

// Finds the large plain values of the packet, in document order. False when
// the tokenizer gives up on the packet.
bool FindLargeValues(const char* d, std::size_t n, std::size_t max_value,
                     std::vector<Lifted>* lifted) {
  if (!IsUtf8Packet(d, n)) return false;
  std::size_t p = 0;
  std::size_t elements = 0;
  bool after_start_tag = false;  // the last token was a start tag with content
  std::string_view open_name;
  while (p < n) {
    if (d[p] != '<') {
      const char* lt = static_cast<const char*>(std::memchr(d + p, '<', n - p));
      const std::size_t q = lt == nullptr ? n : static_cast<std::size_t>(lt - d);
      // The whole text of an element: between its start and its end tag.
      std::size_t newlines = 0;
      if (after_start_tag && q + 1 < n && d[q + 1] == '/' && q - p >= kLargeValueMinSize &&
          q - p <= max_value && PlainRun(d + p, q - p, &newlines) == q - p) {
        lifted->push_back({p, q, elements - 1, -1, open_name, {}, newlines});
      }
      after_start_tag = false;
      p = q;
      continue;
    }
    after_start_tag = false;
    if (At(d, n, p, "<!--")) {
      p = Find(d, n, p + 4, "-->");
      if (p == n) return false;
      p += 3;
    } else if (At(d, n, p, "<![CDATA[")) {
      p = Find(d, n, p + 9, "]]>");
      if (p == n) return false;
      p += 3;
    } else if (At(d, n, p, "<!")) {
      return false;  // a document type or other declaration
    } else if (At(d, n, p, "<?")) {
      p = Find(d, n, p + 2, "?>");
      if (p == n) return false;
      p += 2;
    } else if (At(d, n, p, "</")) {
      p = Find(d, n, p + 2, ">");
      if (p == n) return false;
      p += 1;
    } else {
      std::size_t q = p + 1;
      while (q < n && !EndsName(d[q])) ++q;
      if (q == p + 1) return false;
      const std::string_view name(d + p + 1, q - p - 1);
      const std::size_t element = elements++;
      int attribute = 0;
      for (;;) {
        while (q < n && IsSpace(d[q])) ++q;
        if (q >= n) return false;
        if (d[q] == '>') {
          p = q + 1;
          after_start_tag = true;
          open_name = name;
          break;
        }
        if (d[q] == '/') {
          if (q + 1 >= n || d[q + 1] != '>') return false;
          p = q + 2;
          break;
        }
        const std::size_t a = q;
        while (q < n && !EndsName(d[q])) ++q;
        if (q == a) return false;
        const std::string_view attribute_name(d + a, q - a);
        while (q < n && IsSpace(d[q])) ++q;
        if (q >= n || d[q] != '=') return false;
        ++q;
        while (q < n && IsSpace(d[q])) ++q;
        if (q >= n || (d[q] != '"' && d[q] != '\'')) return false;
        const char quote = d[q];
        const std::size_t v = q + 1;
        std::size_t e = v + PlainRun(d + v, n - v, nullptr);
        const bool plain = e < n && d[e] == quote;
        if (!plain) {
          e = Find(d, n, v, std::string_view(&quote, 1));
          if (e == n) return false;
        }
        if (!IsNamespaceDeclaration(attribute_name)) {
          if (plain && e - v >= kLargeValueMinSize && e - v <= max_value &&
              attribute_name.substr(0, 4) != "xml:") {
            lifted->push_back({v, e, element, attribute, name, attribute_name, 0});
          }
          ++attribute;
        }
        q = e + 1;
      }
    }
  }
  return true;
}

struct DocDeleter {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

// True when the node's qualified name is `name`.
bool NameIs(const xmlChar* local, const xmlNs* ns, std::string_view name) {
  const std::string_view local_name(reinterpret_cast<const char*>(local));
  if (ns == nullptr || ns->prefix == nullptr) return local_name == name;
  const std::string_view prefix(reinterpret_cast<const char*>(ns->prefix));
  return name.size() == prefix.size() + 1 + local_name.size() &&
         name.substr(0, prefix.size()) == prefix && name[prefix.size()] == ':' &&
         name.substr(prefix.size() + 1) == local_name;
}

// The next node after `node` in document order, not entering anything but
// elements (an entity reference's children belong to its declaration).
xmlNodePtr NextInOrder(xmlNodePtr node) {
  if (node->type == XML_ELEMENT_NODE && node->children != nullptr) return node->children;
  while (node != nullptr) {
    if (node->next != nullptr) return node->next;
    node = node->parent;
    if (node == nullptr || node->type != XML_ELEMENT_NODE) return nullptr;
  }
  return nullptr;
}

void ShiftLine(xmlNodePtr node, std::size_t shift) {
  if (shift == 0 || node->line >= 65535) return;  // 65535: that line or later
  node->line = static_cast<unsigned short>(std::min<std::size_t>(node->line + shift, 65535));
}

// Where a lifted value goes back: the element, and the attribute for one.
struct Target {
  xmlNodePtr element;
  xmlAttrPtr attribute;  // null: the element's text
  xmlNodePtr text = nullptr;
};

// Finds each value's place in the reduced document, checks that it is
// empty and named as found, and moves the later nodes' line numbers down by
// the line feeds lifted before them. False on any mismatch.
bool FindTargets(xmlDocPtr doc, const std::vector<Lifted>& lifted, std::vector<Target>* targets) {
  std::size_t ordinal = 0;
  std::size_t next = 0;
  std::size_t shift = 0;
  for (xmlNodePtr node = doc->children; node != nullptr; node = NextInOrder(node)) {
    ShiftLine(node, shift);
    if (node->type != XML_ELEMENT_NODE) continue;
    for (xmlAttrPtr attr = node->properties; attr != nullptr; attr = attr->next) {
      for (xmlNodePtr child = attr->children; child != nullptr; child = child->next) {
        ShiftLine(child, shift);
      }
    }
    for (; next < lifted.size() && lifted[next].element == ordinal; ++next) {
      const Lifted& value = lifted[next];
      if (!NameIs(node->name, node->ns, value.element_name)) return false;
      if (value.attribute < 0) {
        if (node->children != nullptr) return false;
        targets->push_back({node, nullptr});
        shift += value.newlines;
        continue;
      }
      xmlAttrPtr attr = node->properties;
      for (int i = 0; i < value.attribute && attr != nullptr; ++i) attr = attr->next;
      if (attr == nullptr || !NameIs(attr->name, attr->ns, value.attribute_name)) return false;
      const xmlNode* child = attr->children;
      if (child != nullptr && (child->next != nullptr || child->type != XML_TEXT_NODE ||
                               (child->content != nullptr && child->content[0] != '\0'))) {
        return false;
      }
      targets->push_back({node, attr});
    }
    ++ordinal;
  }
  return next == lifted.size();
}

// Puts the values back into `doc` (whose targets FindTargets found). The
// largest value takes over the packet's buffer; false (the document and the
// packet unchanged) when memory runs short first.
bool PutBack(xmlDocPtr doc, const std::vector<Lifted>& lifted, std::vector<Target>* targets,
             XmlBytes* packet) {
  std::size_t largest = 0;
  for (std::size_t i = 1; i < lifted.size(); ++i) {
    if (lifted[i].end - lifted[i].begin > lifted[largest].end - lifted[largest].begin) largest = i;
  }
  bool made = true;
  for (std::size_t i = 0; i < lifted.size() && made; ++i) {
    const Lifted& value = lifted[i];
    Target& target = (*targets)[i];
    if (i == largest) {
      target.text = xmlNewDocTextLen(doc, nullptr, 0);
      made = target.text != nullptr;
    } else {
      target.text =
          xmlNewDocTextLen(doc, reinterpret_cast<const xmlChar*>(packet->data()) + value.begin,
                           static_cast<int>(value.end - value.begin));
      made = target.text != nullptr && target.text->content != nullptr;
    }
  }
  if (!made) {
    for (Target& target : *targets) {
      if (target.text != nullptr) xmlFreeNode(target.text);
      target.text = nullptr;
    }
    return false;
  }

  for (std::size_t i = 0; i < lifted.size(); ++i) {
    Target& target = (*targets)[i];
    xmlNodePtr text = target.text;
    if (target.attribute == nullptr) {
      // Line of the text's end, where libxml2 reports it.
      text->line = target.element->line;
      ShiftLine(text, lifted[i].newlines);
      text->parent = target.element;
      target.element->children = text;
      target.element->last = text;
    } else {
      xmlAttrPtr attr = target.attribute;
      if (attr->children != nullptr) xmlFreeNodeList(attr->children);
      text->line = target.element->line;
      text->parent = reinterpret_cast<xmlNodePtr>(attr);
      attr->children = text;
      attr->last = text;
    }
  }

  // The largest value moves to the start of the packet's buffer, which the
  // text node then owns; the rest of the packet goes.
  const Lifted& value = lifted[largest];
  const std::size_t length = value.end - value.begin;
  char* buffer = packet->Release();
  std::memmove(buffer, buffer + value.begin, length);
  buffer[length] = '\0';
  if (void* fitted = xmlRealloc(buffer, length + 1)) buffer = static_cast<char*>(fitted);
  (*targets)[largest].text->content = reinterpret_cast<xmlChar*>(buffer);
  return true;
}

// The document of the lifted parse, or null when the packet has to be
// parsed as it is (*how says why; a reduced packet that does not parse is
// a doubt too, so that refusals are the plain parse's). May throw bad_alloc
// before the values go back; the packet is then whole.
xmlDocPtr TryLifted(XmlBytes* packet, bool huge, LargeValueParse* how) {
  const char* d = packet->data();
  const std::size_t n = packet->size();
  std::vector<Lifted> lifted;
  if (!FindLargeValues(d, n, huge ? kMaxHugeValue : kMaxValue, &lifted)) {
    *how = LargeValueParse::kWholePacket;
    return nullptr;
  }
  if (lifted.empty()) {
    *how = LargeValueParse::kNothingLifted;
    return nullptr;
  }
  *how = LargeValueParse::kWholePacket;
  std::string reduced;
  std::size_t lifted_size = 0;
  for (const Lifted& value : lifted) lifted_size += value.end - value.begin;
  reduced.reserve(n - lifted_size);
  std::size_t from = 0;
  for (const Lifted& value : lifted) {
    reduced.append(d + from, value.begin - from);
    from = value.end;
  }
  reduced.append(d + from, n - from);

  // The texts taken out are nodes of the whole packet's tree all the same.
  const std::size_t lifted_texts = static_cast<std::size_t>(std::count_if(
      lifted.begin(), lifted.end(), [](const Lifted& value) { return value.attribute < 0; }));
  DocPtr doc(
      SafeReadXmlMemory(reduced.data(), reduced.size(), huge, nullptr, nullptr, lifted_texts));
  if (doc == nullptr) return nullptr;
  std::vector<Target> targets;
  targets.reserve(lifted.size());
  if (!FindTargets(doc.get(), lifted, &targets) || !PutBack(doc.get(), lifted, &targets, packet)) {
    return nullptr;
  }
  *how = LargeValueParse::kLifted;
  return doc.release();
}

}  // namespace

xmlDocPtr SafeReadLargeValues(XmlBytes* packet, bool huge, std::string* refusal,
                              LargeValueParse* how, bool* out_of_memory,
                              std::string* syntax_error) {
  if (refusal != nullptr) refusal->clear();
  if (syntax_error != nullptr) syntax_error->clear();
  if (out_of_memory != nullptr) *out_of_memory = false;
  LargeValueParse way = LargeValueParse::kWholePacket;
  xmlDocPtr doc = nullptr;
  if (!packet->empty()) {
    try {
      doc = TryLifted(packet, huge, &way);
    } catch (const std::bad_alloc&) {
      // Out of memory before the values went in: the packet is whole.
      way = LargeValueParse::kWholePacket;
    }
  }
  if (doc == nullptr && !packet->empty()) {
    doc = SafeReadXmlMemory(packet->data(), packet->size(), huge, refusal, out_of_memory, 0,
                            syntax_error);
  }
  *packet = XmlBytes();
  if (how != nullptr) *how = way;
  return doc;
}

}  // namespace xmpmeta
