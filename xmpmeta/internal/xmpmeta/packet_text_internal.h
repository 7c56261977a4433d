// The text of an XMP document as the XMP writer stores it in a JPEG:
// libxml2's formatted UTF-8 dump (xmlDocDumpFormatMemoryEnc, encoding
// "UTF-8") without the XML declaration, starting with the line break that
// ended it. Not installed.
//
// The text is held as pieces, never joined: the dump, and in place of each
// large attribute value whose characters libxml2 writes unchanged, the
// attribute's own bytes in the document. libxml2 dumps the document with a
// short unique stand-in for each such value, so it neither scans nor copies
// the value, and its output conversion (which moves the rest of its buffer
// after every 64 KiB, quadratic in the value's length) stays small. The
// pieces together are byte for byte the plain dump: values with any other
// character are left to libxml2, and when a stand-in is not found exactly
// once in the dump, the document is dumped again as it is.
//
// The document is changed only during Dump (the stand-ins) and is as before
// when Dump returns; the pieces point into the document and into the dump,
// so the document must outlive the object and stay unchanged while it is
// used. One thread at a time per document.
#ifndef XMPMETA_PACKET_TEXT_INTERNAL_H_
#define XMPMETA_PACKET_TEXT_INTERNAL_H_

#include <libxml/tree.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "xmpmeta/md5_internal.h"

namespace xmpmeta {

class PacketText {
 public:
  enum class DumpResult {
    kOk,
    kNothingToDump,  // null document, or one without nodes; the text is empty
    kDumpFailed,     // libxml2 gave no dump; the text is empty
  };

  PacketText() = default;
  // A text of one piece that is not owned (for text made elsewhere).
  explicit PacketText(std::string_view text);
  PacketText(const PacketText&) = delete;
  PacketText& operator=(const PacketText&) = delete;
  ~PacketText();

  // Replaces the text with that of `doc`.
  DumpResult Dump(xmlDocPtr doc);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Appends bytes [offset, offset + count) of the text to *out; the range
  // must lie within the text.
  void AppendTo(std::size_t offset, std::size_t count, std::string* out) const;
  // Adds the whole text to `md5`.
  void AddTo(Md5* md5) const;
  // The text joined into one string.
  std::string ToString() const;
  // Number of pieces: 1 for a plain dump, 2 more per spliced value (fewer
  // when a value stands at an end).
  std::size_t piece_count() const { return pieces_.size(); }

  // Attribute values at least this long are spliced in rather than dumped.
  static constexpr std::size_t kSpliceMinSize = std::size_t{1} << 16;

 private:
  void Clear();
  void SetPieces(std::string_view dump);

  xmlChar* dump_ = nullptr;               // owned (xmlFree)
  std::vector<std::string_view> pieces_;  // in order; empty pieces omitted
  std::size_t size_ = 0;
};

}  // namespace xmpmeta

#endif  // XMPMETA_PACKET_TEXT_INTERNAL_H_
