// Names, APP1 signatures and size limits of XMP in JPEG.
#include "xmpmeta/xmp_const.h"

namespace xmpmeta {

const char* XmpConst::Namespace() { return "adobe:ns:meta/"; }
const char* XmpConst::NamespacePrefix() { return "x"; }
const char* XmpConst::NodeName() { return "xmpmeta"; }
const char* XmpConst::AdobePropName() { return "xmptk"; }
const char* XmpConst::AdobePropValue() { return "Adobe XMP"; }
const char* XmpConst::NoteNamespace() { return "http://ns.adobe.com/xmp/note/"; }
// The reader matches these 28 characters without a NUL, then skips one more byte, so the packet
// starts at payload offset 29.
const char* XmpConst::Header() { return "http://ns.adobe.com/xap/1.0/"; }
const char* XmpConst::ExtensionHeader() { return "http://ns.adobe.com/xmp/extension/"; }
const char* XmpConst::HasExtensionPrefix() { return "xmpNote"; }
const char* XmpConst::HasExtension() { return "HasExtendedXMP"; }
// Four bytes of total length and four of chunk offset, both big-endian, follow the GUID: after 35
// + 32 bytes of prefix, data starts at byte 75.
int XmpConst::ExtensionHeaderOffset() { return 8; }
int XmpConst::MaxBufferSize() { return 65502; }
int XmpConst::ExtendedMaxBufferSize() { return 65458; }

}  // namespace xmpmeta
