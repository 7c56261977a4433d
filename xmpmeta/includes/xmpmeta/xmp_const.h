// Names, signatures and size limits of XMP in JPEG. Stateless.
#ifndef XMPMETA_XMP_CONST_H_
#define XMPMETA_XMP_CONST_H_

#include "nelu/export.h"

namespace xmpmeta {

struct NELU_EXPORT XmpConst {
  // "adobe:ns:meta/", the root element's namespace, and its prefix "x".
  static const char* Namespace();
  static const char* NamespacePrefix();
  // "xmpmeta", the root's local name; "xmptk" = "Adobe XMP" on the root.
  static const char* NodeName();
  static const char* AdobePropName();
  static const char* AdobePropValue();
  // The xmpNote namespace URI (29 characters).
  static const char* NoteNamespace();
  // Standard XMP APP1 signature (28 characters, written followed by a NUL).
  static const char* Header();
  // Extended XMP APP1 signature (34 characters, written followed by a NUL).
  static const char* ExtensionHeader();
  // "xmpNote" and "HasExtendedXMP": the property naming the extended GUID.
  static const char* HasExtensionPrefix();
  static const char* HasExtension();
  // 8: full length + offset fields between the GUID and the chunk data.
  static int ExtensionHeaderOffset();
  // 65502: largest standard packet text (signature and NUL not counted).
  static int MaxBufferSize();
  // 65458: largest extended segment payload, chunk header included.
  static int ExtendedMaxBufferSize();
};

}  // namespace xmpmeta

#endif  // XMPMETA_XMP_CONST_H_
