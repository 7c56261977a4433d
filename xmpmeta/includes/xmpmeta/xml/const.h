// RDF/XML constants. Stateless.
#ifndef XMPMETA_XML_CONST_H_
#define XMPMETA_XML_CONST_H_

#include "nelu/export.h"

namespace xmpmeta {
namespace xml {

struct NELU_EXPORT XmlConst {
  static const char* EncodingStr();     // "UTF-8"
  static const char* RdfAbout();        // "about"
  static const char* RdfDescription();  // "Description"
  static const char* RdfNodeName();     // "RDF"
  static const char* RdfNodeNs();       // the W3C RDF syntax namespace URI
  static const char* RdfPrefix();       // "rdf"
  static const char* RdfSeq();          // "Seq"
  static const char* RdfLi();           // "li"
  static const char* NsAttrName();      // "xmlns"
  static const char* Separator();       // ":"
  static const char* Version();         // "1.0"
};

}  // namespace xml
}  // namespace xmpmeta

#endif  // XMPMETA_XML_CONST_H_
