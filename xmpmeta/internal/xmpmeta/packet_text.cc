// The text of an XMP document, with large attribute values spliced in (see
// packet_text.h).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "xmpmeta/packet_text_internal.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "xmpmeta/xml/const.h"
#include "xmpmeta/xml/libxml_init_internal.h"

namespace xmpmeta {
namespace {

// True when libxml2 writes every byte of `value` unchanged inside a
// double-quoted attribute: printable ASCII other than the four characters
// it escapes there. (Tab, line feed, carriage return and bytes from 0x80
// on are escaped or written as character references.)
bool WrittenUnchanged(const unsigned char* value, std::size_t size) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: as signed bytes, plain ones are 0x20..0x7E.
  const __m128i below = _mm_set1_epi8(0x1F);
  const __m128i above = _mm_set1_epi8(0x7F);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i less = _mm_set1_epi8('<');
  const __m128i greater = _mm_set1_epi8('>');
  const __m128i ampersand = _mm_set1_epi8('&');
  __m128i bad = _mm_setzero_si128();
  for (; i + 16 <= size; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value + i));
    const __m128i plain = _mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above));
    const __m128i escaped =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, less)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, greater), _mm_cmpeq_epi8(v, ampersand)));
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_andnot_si128(plain, _mm_set1_epi8(-1)), escaped));
  }
  if (_mm_movemask_epi8(bad) != 0) return false;
#endif
  for (; i < size; ++i) {
    const unsigned char c = value[i];
    if (c < 0x20 || c > 0x7E || c == '"' || c == '<' || c == '>' || c == '&') return false;
  }
  return true;
}

// One attribute value taken out of the dump: its text node, the value, and
// the stand-in written in its place while libxml2 dumps.
struct Splice {
  xmlNodePtr text;
  xmlChar* value;
  std::size_t size;
  std::string stand_in;
  std::size_t position = 0;  // of the stand-in in the dump
};

// Adds the attribute values of `element` to splice: attributes whose only
// child is a text node of at least kSpliceMinSize plain bytes.
void AddSplices(xmlNodePtr element, std::vector<Splice>* splices) {
  for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
    xmlNodePtr text = attr->children;
    if (text == nullptr || text->next != nullptr || text->type != XML_TEXT_NODE ||
        text->content == nullptr) {
      continue;
    }
    const std::size_t size = std::strlen(reinterpret_cast<const char*>(text->content));
    if (size < PacketText::kSpliceMinSize || !WrittenUnchanged(text->content, size)) continue;
    Splice splice{text, text->content, size, std::string(), 0};
    char stand_in[64];
    std::snprintf(stand_in, sizeof(stand_in), "xmpmetaSplice%zux%p", splices->size(),
                  static_cast<void*>(text));
    splice.stand_in = stand_in;
    splices->push_back(std::move(splice));
  }
}

// The values to splice in every element under `doc`, in document order.
// Walks the tree without recursion: parsed documents may nest very deeply.
void FindSplices(xmlDocPtr doc, std::vector<Splice>* splices) {
  xmlNodePtr node = doc->children;
  while (node != nullptr) {
    if (node->type == XML_ELEMENT_NODE) {
      AddSplices(node, splices);
      if (node->children != nullptr) {
        node = node->children;
        continue;
      }
    }
    while (node != nullptr && node->next == nullptr) {
      node = node->parent;
      if (node == nullptr || node == reinterpret_cast<xmlNodePtr>(doc)) return;
    }
    if (node != nullptr) node = node->next;
  }
}

// Puts the stand-ins into the document for the life of the object and the
// values back at its end.
class StandIns {
 public:
  explicit StandIns(std::vector<Splice>* splices) : splices_(splices) {
    for (Splice& s : *splices_) {
      s.text->content = reinterpret_cast<xmlChar*>(&s.stand_in[0]);
    }
  }
  ~StandIns() {
    for (Splice& s : *splices_) s.text->content = s.value;
  }
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

 private:
  std::vector<Splice>* splices_;
};

// libxml2's formatted UTF-8 dump of `doc` into *dump (owned, xmlFree) and
// *text; false, with *dump null, when libxml2 gave none.
bool DumpDocument(xmlDocPtr doc, xmlChar** dump, std::string_view* text) {
  int size = 0;
  *dump = nullptr;
  xmlDocDumpFormatMemoryEnc(doc, dump, &size, xml::XmlConst::EncodingStr(), 1);
  if (*dump == nullptr || size <= 0) {
    if (*dump != nullptr) xmlFree(*dump);
    *dump = nullptr;
    return false;
  }
  *text = std::string_view(reinterpret_cast<const char*>(*dump), static_cast<std::size_t>(size));
  return true;
}

// Where the text of a dump starts: the byte before the first '<' after the
// XML declaration (the line break that ended it), or 0.
std::size_t TextBegin(std::string_view dump) {
  const std::size_t element_start = dump.find('<', 2);
  return element_start == std::string_view::npos ? 0 : element_start - 1;
}

}  // namespace

PacketText::PacketText(std::string_view text) {
  if (!text.empty()) pieces_.push_back(text);
  size_ = text.size();
}

PacketText::~PacketText() { Clear(); }

void PacketText::Clear() {
  if (dump_ != nullptr) xmlFree(dump_);
  dump_ = nullptr;
  pieces_.clear();
  size_ = 0;
}

void PacketText::SetPieces(std::string_view dump) {
  const std::size_t begin = TextBegin(dump);
  pieces_.push_back(dump.substr(begin));
  size_ = dump.size() - begin;
}

PacketText::DumpResult PacketText::Dump(xmlDocPtr doc) {
  Clear();
  if (doc == nullptr || doc->children == nullptr) return DumpResult::kNothingToDump;
  xml::InitLibxml2();

  std::vector<Splice> splices;
  FindSplices(doc, &splices);
  std::string_view dump;
  bool dumped = false;
  {
    StandIns stand_ins(&splices);
    dumped = DumpDocument(doc, &dump_, &dump);
  }
  if (!dumped) {
    Clear();
    return DumpResult::kDumpFailed;
  }

  // Each stand-in must stand exactly once in the dump, after the
  // declaration; otherwise the plain dump is taken.
  const std::size_t text_begin = TextBegin(dump);
  bool placed = true;
  for (Splice& s : splices) {
    const std::size_t at = dump.find(s.stand_in);
    if (at == std::string_view::npos || at < text_begin ||
        dump.find(s.stand_in, at + 1) != std::string_view::npos) {
      placed = false;
      break;
    }
    s.position = at;
  }
  if (!splices.empty() && !placed) {
    Clear();
    if (!DumpDocument(doc, &dump_, &dump)) {
      Clear();
      return DumpResult::kDumpFailed;
    }
    splices.clear();
  }
  if (splices.empty()) {
    SetPieces(dump);
    return DumpResult::kOk;
  }

  std::sort(splices.begin(), splices.end(),
            [](const Splice& a, const Splice& b) { return a.position < b.position; });
  std::size_t from = text_begin;
  for (const Splice& s : splices) {
    if (s.position > from) pieces_.push_back(dump.substr(from, s.position - from));
    pieces_.emplace_back(reinterpret_cast<const char*>(s.value), s.size);
    from = s.position + s.stand_in.size();
  }
  if (from < dump.size()) pieces_.push_back(dump.substr(from));
  size_ = 0;
  for (std::string_view piece : pieces_) size_ += piece.size();
  return DumpResult::kOk;
}

void PacketText::AppendTo(std::size_t offset, std::size_t count, std::string* out) const {
  for (std::string_view piece : pieces_) {
    if (count == 0) return;
    if (offset >= piece.size()) {
      offset -= piece.size();
      continue;
    }
    const std::size_t take = std::min(count, piece.size() - offset);
    out->append(piece.data() + offset, take);
    count -= take;
    offset = 0;
  }
}

void PacketText::AddTo(Md5* md5) const {
  for (std::string_view piece : pieces_) md5->Update(piece.data(), piece.size());
}

std::string PacketText::ToString() const {
  std::string text;
  text.reserve(size_);
  for (std::string_view piece : pieces_) text.append(piece);
  return text;
}

}  // namespace xmpmeta
