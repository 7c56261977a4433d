// In-memory XMP of one JPEG: the standard and (optionally) the extended
// packet as libxml2 documents.
//
// XmpData owns both documents and frees them with xmlFreeDoc in Reset() and
// in its destructor. It is not copyable. One thread at a time.
#ifndef XMPMETA_XMP_DATA_H_
#define XMPMETA_XMP_DATA_H_

#include <libxml/tree.h>

#include <memory>

#include "nelu/export.h"

namespace xmpmeta {

class NELU_EXPORT XmpData {
 public:
  XmpData();
  ~XmpData();
  XmpData(const XmpData&) = delete;
  XmpData& operator=(const XmpData&) = delete;

  // Frees the standard, then the extended document; both become null.
  void Reset();

  // The documents (null when absent). They stay modifiable through these.
  xmlDocPtr StandardSection() const;
  xmlDocPtr ExtendedSection() const;

  // Addresses of the pointer fields; a document stored through them is
  // owned by this XmpData.
  xmlDocPtr* MutableStandardSection();
  xmlDocPtr* MutableExtendedSection();

 private:
  xmlDocPtr xmp_;
  xmlDocPtr xmp_extended_;
};

// A new XmpData whose standard document (and, when `create_extended`, a
// separate extended document) holds the empty XMP skeleton:
//   <x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Adobe XMP">
//     <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
//       <rdf:Description rdf:about=""/>
//     </rdf:RDF>
//   </x:xmpmeta>
// Null when memory runs out.
NELU_EXPORT std::unique_ptr<XmpData> CreateXmpData(bool create_extended);

}  // namespace xmpmeta

#endif  // XMPMETA_XMP_DATA_H_
