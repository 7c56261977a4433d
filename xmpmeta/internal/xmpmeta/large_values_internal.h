// Fast hardened parse of a packet that carries large plain values (a
// Base64 image as one attribute, or as the whole text of one element).
//
// libxml2 reads such a value a character at a time. Before the parse, a
// small strict tokenizer of the packet text finds the attribute values and
// element texts of at least kLargeValueMinSize bytes that libxml2 would
// store exactly as written: only the bytes A-Z a-z 0-9 + / = _ - (and, in
// element text, line feeds). The packet is parsed with each such value
// emptied, by SafeReadXmlMemory, so every refusal and limit of the hardened
// parse applies, and each value is then put back in the document where the
// tokenizer found it, after checking that the document has an empty value
// of that name at that place. Namespace declarations and xml: attributes
// are never lifted.
//
// The document is the one SafeReadXmlMemory gives for the whole packet:
// the same dump, and the same line numbers on its elements and on the
// texts, comments and instructions between them. Whenever there is any doubt (a document
// type or other "<!" declaration, an encoding other than UTF-8, a packet
// the tokenizer does not follow, a refused or malformed reduced packet, a
// value not where it was expected, memory short before the values went in),
// the whole packet is parsed as it is instead, so refusals and their
// reasons are always the plain parse's. Stateless; safe on any thread.
#ifndef XMPMETA_LARGE_VALUES_INTERNAL_H_
#define XMPMETA_LARGE_VALUES_INTERNAL_H_

#include <libxml/tree.h>

#include <cstddef>
#include <string>

namespace xmpmeta {

// Values shorter than this go through libxml2 as they are.
constexpr std::size_t kLargeValueMinSize = 4096;

// A byte buffer from xmlMalloc, freed with xmlFree; move-only.
class XmlBytes {
 public:
  XmlBytes() = default;
  // Allocates `size` bytes plus one (zeroed) past the end; empty() when
  // xmlMalloc fails.
  explicit XmlBytes(std::size_t size);
  XmlBytes(XmlBytes&& other) noexcept;
  XmlBytes& operator=(XmlBytes&& other) noexcept;
  XmlBytes(const XmlBytes&) = delete;
  XmlBytes& operator=(const XmlBytes&) = delete;
  ~XmlBytes();

  char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }
  // Takes `data` (from xmlMalloc, with a byte at data[size]) as a buffer of
  // `size` bytes.
  static XmlBytes Adopt(char* data, std::size_t size);
  // Gives up ownership of the buffer (the caller frees it with xmlFree).
  char* Release();

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// How SafeReadLargeValues read the packet.
enum class LargeValueParse {
  kLifted,         // reduced packet parsed, the values put back
  kNothingLifted,  // no large plain value: the packet parsed as it is
  kWholePacket,    // a doubt (see above): the packet parsed as it is
};

// Parses *packet like SafeReadXmlMemory(packet->data(), packet->size(),
// huge, refusal) and gives the same document (or null, with the same
// refusal). Takes the packet: on return *packet is empty, and the largest
// lifted value has taken over its buffer, so the packet and its copy in the
// document are never both held. *how (when not null) tells which way the
// packet went; *out_of_memory and *syntax_error (when not null) are
// SafeReadXmlMemory's.
xmlDocPtr SafeReadLargeValues(XmlBytes* packet, bool huge, std::string* refusal,
                              LargeValueParse* how = nullptr, bool* out_of_memory = nullptr,
                              std::string* syntax_error = nullptr);

}  // namespace xmpmeta

#endif  // XMPMETA_LARGE_VALUES_INTERNAL_H_
