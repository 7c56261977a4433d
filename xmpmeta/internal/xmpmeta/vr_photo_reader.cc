// What the readers of GPano, GImage and GAudio share: a record's
// properties found by namespace URI in either packet, their typed reads,
// and the lines of a read stopped by an exception (out of memory on a large
// Data value), which never leaves a reader: the call gives null or false
// instead. The records' own readers live with their writers (gpano.cc,
// gimage.cc, gaudio.cc, media_record.cc).
#include <string>

#include "xmpmeta/external/miniglog/glog/logging.h"
#include "xmpmeta/external/strings/ascii_ctype.h"
#include "xmpmeta/external/strings/numbers.h"
#include "xmpmeta/vr_photo_reader_internal.h"

namespace xmpmeta {
namespace vr_photo_reader {
namespace {

bool Found(const FoundProperty& property, const char* name) {
  if (!property.found()) {
    XMP_LOG(WARNING) << "Could not find string attribute: " << name;
    return false;
  }
  if (property.repeated()) {
    XMP_LOG(WARNING) << "Property given more than once: " << name;
    return false;
  }
  return true;
}

}  // namespace

RecordProperties::RecordProperties(const XmpData& xmp, const char* ns_uri)
    : xmp_(xmp), ns_uri_(ns_uri), standard_(xmp.StandardSection()) {}

FoundProperty RecordProperties::InStandard(const char* name) const {
  return standard_.Find(ns_uri_, name);
}

FoundProperty RecordProperties::InExtended(const char* name) {
  if (xmp_.ExtendedSection() == nullptr) return FoundProperty();
  if (extended_ == nullptr) extended_.reset(new PacketDescriptions(xmp_.ExtendedSection()));
  return extended_->Find(ns_uri_, name);
}

FoundProperty RecordProperties::StandardFirst(const char* name, bool* in_extended) {
  FoundProperty found = InStandard(name);
  const bool extended = !found.found();
  if (extended) found = InExtended(name);
  if (in_extended != nullptr) *in_extended = extended && found.found();
  return found;
}

FoundProperty RecordProperties::ExtendedFirst(const char* name, bool* in_extended) {
  FoundProperty found = InExtended(name);
  const FoundProperty standard = InStandard(name);
  const bool extended = found.found();
  if (extended) {
    found.count += standard.count;
  } else {
    found = standard;
  }
  if (in_extended != nullptr) *in_extended = extended;
  return found;
}

FoundProperty RecordProperties::StandardOnly(const char* name) {
  FoundProperty found = InStandard(name);
  found.count += InExtended(name).count;
  return found;
}

bool ReadText(const FoundProperty& property, const char* name, std::string* value) {
  return Found(property, name) && PropertyText(property, value);
}

bool ReadInt(const FoundProperty& property, const char* name, int* value) {
  std::string text;
  if (!ReadText(property, name, &text)) return false;
  int32_t parsed = 0;
  const bool ok = safe_strto32_base(text, &parsed, 10);
  *value = parsed;  // Also on failure: 0, the digits so far, or the limit.
  return ok;
}

bool ReadBoolean(const FoundProperty& property, const char* name, bool* value) {
  std::string text;
  if (!ReadText(property, name, &text)) return false;
  LowerString(&text);
  if (text != "true" && text != "false") return false;
  *value = text == "true";
  return true;
}

bool ReadBase64(const FoundProperty& property, const char* name, std::string* value) {
  return Found(property, name) && PropertyBase64(property, value);
}

void LogOutOfMemory() { XMP_LOG(WARNING) << "VR photo read: out of memory"; }

void LogReadFailed() { XMP_LOG(WARNING) << "VR photo read failed"; }

}  // namespace vr_photo_reader
}  // namespace xmpmeta
