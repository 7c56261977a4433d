// The shared implementation of GImage and GAudio: one design, two names.
// Each record is a MIME type (written to the standard XMP section) plus the
// bytes of a media file (written as Base64 to the extended section), read
// back by the record's namespace URI whatever prefix a packet binds to it.
// Not installed. Stateless helpers; the records call them with their
// namespace (record_names_internal.h).
#ifndef XMPMETA_MEDIA_RECORD_INTERNAL_H_
#define XMPMETA_MEDIA_RECORD_INTERNAL_H_

#include <string>
#include <unordered_map>

#include "xmpmeta/external/miniglog/glog/logging.h"
#include "xmpmeta/record_names_internal.h"
#include "xmpmeta/vr_photo_reader_internal.h"
#include "xmpmeta/xml/serializer.h"
#include "xmpmeta/xmp_data.h"

namespace xmpmeta {
namespace media_record {

// What tells the two records apart: record_names::gimage::kNamespace or
// record_names::gaudio::kNamespace.
using Names = record_names::Namespace;

enum class SerializeStatus {
  kOk,
  kNullSerializer,  // a serializer argument was null; nothing written
  kEncodingFailed,  // Base64 gave nothing (empty data); nothing written
  kWriteFailed,     // a serializer write failed (it logged why)
  kOutOfMemory,     // the Base64 text or a name could not be allocated
};

// Adds prefix -> URI to a non-null map unless the prefix is present; out of
// memory, logs an error and leaves the map without it.
void AddNamespace(const Names& names, std::unordered_map<std::string, std::string>* ns_map);

// Encodes `data` first, then writes prefix:Mime through `standard` and, once
// that succeeded, prefix:Data (Base64, no pads) through `extended`. Never
// throws.
SerializeStatus Serialize(const Names& names, const std::string& data, const std::string& mime,
                          const xml::Serializer* standard, const xml::Serializer* extended);

// Where Read() takes the record's properties from (for callers that report
// on them, so that they see what the record sees): Mime from the standard
// packet; Data from the extended packet, or from the standard one when the
// extended packet does not carry it (other writers keep a small Data
// there). Each count covers both packets: a property that both packets
// give, or one packet twice, is repeated.
FoundProperty FindMime(vr_photo_reader::RecordProperties* properties);
FoundProperty FindData(vr_photo_reader::RecordProperties* properties, bool* in_extended);

// Reads Mime and Data (Base64) from where FindMime and FindData find them.
// False when either is missing, repeated, or cannot be read or decoded
// (logged). May throw std::bad_alloc.
bool Read(const Names& names, const XmpData& xmp, std::string* mime, std::string* data);

// Whether the standard packet carries Mime, once or more (logged when it
// does not). May throw std::bad_alloc.
bool MimePresent(const Names& names, const XmpData& xmp);

// The same for a JPEG file's standard packet; false when it cannot be read.
bool MimePresentInFile(const Names& names, const std::string& filename);

}  // namespace media_record
}  // namespace xmpmeta

// Logs the message of a failed status; a macro so that the line names the
// record's own source file.
#define XMPMETA_LOG_MEDIA_SERIALIZE_STATUS(status)                                      \
  do {                                                                                  \
    if ((status) == ::xmpmeta::media_record::SerializeStatus::kNullSerializer) {        \
      XMP_LOG(ERROR) << "Serializer for standard section or extended section is null";  \
    } else if ((status) == ::xmpmeta::media_record::SerializeStatus::kEncodingFailed) { \
      XMP_LOG(WARNING) << "Data encoding failed";                                       \
    } else if ((status) == ::xmpmeta::media_record::SerializeStatus::kOutOfMemory) {    \
      XMP_LOG(ERROR) << "Out of memory while serializing";                              \
    }                                                                                   \
  } while (0)

// Logs a null namespace map the same way.
#define XMPMETA_LOG_MEDIA_NULL_NAMESPACES() \
  XMP_LOG(ERROR) << "Namespace list or own namespace is null"

#endif  // XMPMETA_MEDIA_RECORD_INTERNAL_H_
