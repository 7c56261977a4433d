// Steps of the XMP writer, reachable by tests. Not installed.
//
// All building of XMP APP1 segments goes through MakeStandardXmpSection and
// MakeExtendedXmpSections, which own the size limits: no segment payload
// exceeds 65533 bytes, and an extended packet must fit the 32-bit length
// and offset fields. Stateless; the document functions change the document
// they are given (one thread at a time).
#ifndef XMPMETA_INTERNAL_XMP_WRITER_INTERNAL_H_
#define XMPMETA_INTERNAL_XMP_WRITER_INTERNAL_H_

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "xmpmeta/jpeg_io.h"
#include "xmpmeta/xmp_data.h"

namespace xmpmeta {

// Bytes before the data in an extended segment payload: signature, NUL,
// GUID, total length, offset (34 + 1 + 32 + 8 = 75).
std::size_t ExtendedXmpChunkHeaderSize();
// Packet bytes one extended segment carries at most (65458 - 75 = 65383).
std::size_t ExtendedXmpChunkDataSize();

// True when an extended packet of `size` bytes can be described by the
// 32-bit total length and offset fields (size <= 4294967295).
bool ExtendedXmpSizeFits(std::uint64_t size);

// The standard XMP APP1 section: signature, NUL, `packet`. False (warning
// with the size) when the packet exceeds XmpConst::MaxBufferSize().
bool MakeStandardXmpSection(const std::string& packet, Section* section);

// The extended XMP APP1 sections of `packet` in chunk order, appended to
// *sections: floor(size / 65383) + 1 chunks, each with the GUID
// MD5Hash(packet), the total size and its offset; when the size is a whole
// multiple of 65383 the last chunk carries no data. False (error, nothing
// appended) when the packet does not fit the 32-bit fields.
bool MakeExtendedXmpSections(const std::string& packet, std::vector<Section>* sections);

// Replaces *packet with the text of `doc` (formatted UTF-8 dump without the
// XML declaration; the line break that ended it is the first byte). A null
// document or one without nodes is logged as a warning and leaves *packet
// unchanged.
void DumpXmpDocument(const xmlDocPtr doc, std::string* packet);

// Sets xmpNote:HasExtendedXMP = MD5Hash(extended_packet) on the first
// rdf:Description element of `standard_doc`, declaring the xmpNote
// namespace there or reusing the declaration of "xmpNote" in scope (a
// document written before, or read from a file). False when there is no
// Description element, the prefix "xmpNote" is bound to another namespace
// there (whatever other prefix names the xmpNote namespace: readers look
// for "xmpNote"), or libxml2 ran out of memory (all logged).
bool MarkExtendedXmp(const std::string& extended_packet, xmlDocPtr standard_doc);

// Places the standard segment of `standard_packet` (replacing the first
// existing standard XMP segment, else at index 1 after a leading APP1, else
// at 0) and the extended segments of `extended_packet` (none when empty)
// right after it. False, with *sections unchanged, when the standard packet
// is empty or too large or the extended packet too large (all logged).
bool InsertXmpSections(const std::string& standard_packet, const std::string& extended_packet,
                       std::vector<Section>* sections);

// AddXmpMetaToJpegStream for the left eye of a VR photo: false, with
// nothing written, also when the input is not a whole JPEG image (SOI,
// complete segments with a frame header, and scan data that starts with a
// complete SOS header), so that a photo is never written without its image.
bool AddXmpMetaToJpegImage(std::istream* input_jpeg_stream, const XmpData& xmp_data,
                           std::ostream* output_jpeg_stream);

// The XMP segments of an XmpData built before the JPEG they go into is
// known, for a caller that gets the JPEG later (the capture pipeline
// prepares them while the left eye is still being encoded).
struct PreparedXmpSections {
  Section standard;
  std::vector<Section> extended;  // in chunk order
};

// What AddXmpMetaToJpegStream does before it looks at the JPEG: dumps both
// documents, records the extended packet's GUID in the standard one and
// builds the segments, with the same checks and log lines. False when
// nothing may be written (logged).
bool PrepareXmpSections(const XmpData& xmp_data, PreparedXmpSections* prepared);

// MarkExtendedXmp and MakeExtendedXmpSections with the extended packet's
// GUID (MD5Hash of the packet) computed by the caller, for a packet that
// was hashed while it was being made.
bool MarkExtendedXmpGuid(const std::string& guid, xmlDocPtr standard_doc);
bool MakeExtendedXmpSectionsWithGuid(const std::string& packet, const std::string& guid,
                                     std::vector<Section>* sections);

// The rest of AddXmpMetaToJpegStream: reads the JPEG, places the prepared
// segments where it would (moving them out of *prepared) and writes the new
// JPEG. The output is byte for byte AddXmpMetaToJpegStream's on the same
// XmpData and JPEG. False as there (null stream, output failed).
bool AddPreparedXmpToJpegStream(std::istream* input_jpeg_stream, PreparedXmpSections* prepared,
                                std::ostream* output_jpeg_stream);

}  // namespace xmpmeta

#endif  // XMPMETA_INTERNAL_XMP_WRITER_INTERNAL_H_
