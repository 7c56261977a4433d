// XmpData: owner of the standard and the extended XMP documents.
#include "xmpmeta/xmp_data.h"

namespace xmpmeta {

XmpData::XmpData() : xmp_(nullptr), xmp_extended_(nullptr) {}

XmpData::~XmpData() { Reset(); }

// Nulling each pointer after its free keeps a later call, or the destructor, from freeing it
// twice.
void XmpData::Reset() {
  if (xmp_ != nullptr) {
    xmlFreeDoc(xmp_);
    xmp_ = nullptr;
  }
  if (xmp_extended_ != nullptr) {
    xmlFreeDoc(xmp_extended_);
    xmp_extended_ = nullptr;
  }
}

xmlDocPtr XmpData::StandardSection() const { return xmp_; }

xmlDocPtr XmpData::ExtendedSection() const { return xmp_extended_; }

// Whatever is stored here becomes owned; overwriting frees nothing, so Reset must come first.
xmlDocPtr* XmpData::MutableStandardSection() { return &xmp_; }

xmlDocPtr* XmpData::MutableExtendedSection() { return &xmp_extended_; }

}  // namespace xmpmeta
