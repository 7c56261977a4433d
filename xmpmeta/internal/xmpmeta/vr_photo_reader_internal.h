// What the readers of GPano, GImage and GAudio share: the lookup of one
// record's properties by namespace URI in the standard packet, the extended
// one or both, the typed reads of a found property, and the exception
// boundary of every reader. Not installed.
//
// Only the top-level rdf:Description elements of a packet count (see
// rdf_lookup_internal.h): whatever prefix a packet binds to the record's
// URI is read, a prefix bound to another URI is not, and elements nested in
// a struct belong to the struct.
//
// A property given more than once is ambiguous (other readers take the
// last value, these took the first): the typed reads below refuse it, and
// so the records do. Which packets count for a repeat is the lookup's rule:
// GPano takes a property from the standard packet, else from the extended
// one (a copy in the extended packet is then not looked at, so that the
// standard packet alone reads GPano); GImage and GAudio read both packets
// anyway, and a property that both give is repeated.
#ifndef XMPMETA_VR_PHOTO_READER_INTERNAL_H_
#define XMPMETA_VR_PHOTO_READER_INTERNAL_H_

#include <memory>
#include <new>
#include <string>

#include "xmpmeta/rdf_lookup_internal.h"
#include "xmpmeta/xmp_data.h"

namespace xmpmeta {
namespace vr_photo_reader {

// The properties of the namespace `ns_uri` in a parsed packet. The standard
// packet's Descriptions are found at once (a missing standard document or
// Description is logged, as every read of it was); the extended packet's
// only when first asked for, and a missing extended document is not logged.
// Does not own `xmp`, which must outlive it. Not thread-safe.
class RecordProperties {
 public:
  RecordProperties(const XmpData& xmp, const char* ns_uri);

  // The property in the standard packet only; its count is the standard
  // packet's.
  FoundProperty InStandard(const char* name) const;
  // The same in the extended packet (not found when there is none).
  FoundProperty InExtended(const char* name);
  // In the standard packet, else in the extended one; the count is that of
  // the packet it was found in. *in_extended (when not null) tells whether
  // the extended packet holds what was found.
  FoundProperty StandardFirst(const char* name, bool* in_extended = nullptr);
  // In the extended packet, else in the standard one; the count covers both
  // packets.
  FoundProperty ExtendedFirst(const char* name, bool* in_extended = nullptr);
  // In the standard packet only; the count covers both packets.
  FoundProperty StandardOnly(const char* name);

 private:
  const XmpData& xmp_;
  const char* ns_uri_;
  PacketDescriptions standard_;
  std::unique_ptr<PacketDescriptions> extended_;  // made on first use
};

// Typed reads of a property found above, with the rules the records have
// always had. A property that was not found is logged as the warning "Could
// not find string attribute: NAME" (`name`), a repeated one as "Property
// given more than once: NAME", and either gives false, the value
// unchanged. Out of memory gives false or throws std::bad_alloc.
//
// The text as it stands.
bool ReadText(const FoundProperty& property, const char* name, std::string* value);
// A 32-bit decimal integer. *value is set also when the text is not one (to
// 0, the digits read so far or the limit passed), and then false.
bool ReadInt(const FoundProperty& property, const char* name, int* value);
// "true" or "false" in any letter case; other text gives false, *value
// unchanged.
bool ReadBoolean(const FoundProperty& property, const char* name, bool* value);
// Base64 (the standard alphabet, then the web-safe one) decoded; false when
// the text is not Base64.
bool ReadBase64(const FoundProperty& property, const char* name, std::string* value);

// One line for a read stopped by an exception (printed with this unit's
// name, whichever record was read).
void LogOutOfMemory();
void LogReadFailed();

// Runs `read` and gives its result, or `failure` (logged) when it throws:
// no exception leaves a reader.
template <typename Result, typename Read>
Result NoThrow(Result failure, Read read) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
    LogOutOfMemory();
  } catch (...) {
    LogReadFailed();
  }
  return failure;
}

}  // namespace vr_photo_reader
}  // namespace xmpmeta

#endif  // XMPMETA_VR_PHOTO_READER_INTERNAL_H_
