// Steps of the XMP writer, for the capture pipeline's composition and for
// tests. Not installed.
//
// Every XMP APP1 segment is built by MakeStandardXmpSection or
// MakeExtendedXmpSectionsWithGuid (PrepareXmpSections calls both), which
// own the size limits: no segment payload exceeds 65533 bytes, and an
// extended packet must fit the 32-bit length and offset fields. The
// one-call writers (AddXmpMetaToJpegStream, AddXmpMetaToJpegImage,
// WriteLeftEyeAndXmpMeta) read the JPEG, call PrepareXmpSections and place
// the segments as AddPreparedXmpToJpegStream does. Stateless; the document
// functions change the document they are given (one thread at a time).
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

// Replaces *packet with the text of `doc` (formatted UTF-8 dump without the
// XML declaration; the line break that ended it is the first byte). A null
// document or one without nodes is logged as a warning and leaves *packet
// unchanged.
void DumpXmpDocument(const xmlDocPtr doc, std::string* packet);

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

// What AddXmpMetaToJpegStream does after it has read the JPEG and before
// it places the segments: dumps the extended document, records its GUID
// (MD5Hash of the dump) in the standard one with MarkExtendedXmpGuid, dumps
// the standard document without the nodes after its root element (a
// packet-end instruction read from a file: readers end the packet at its
// last '>', which such an instruction may hold) and builds the segments.
// False when nothing may be written (logged).
bool PrepareXmpSections(const XmpData& xmp_data, PreparedXmpSections* prepared);

// Sets xmpNote:HasExtendedXMP = `guid` (MD5Hash of the extended packet,
// computed by the caller) on the first rdf:Description element of
// `standard_doc`, declaring the xmpNote namespace there or reusing the
// declaration of "xmpNote" in scope (a document written before, or read
// from a file); a plain HasExtendedXMP attribute there is removed, and so is
// every other xmpNote:HasExtendedXMP of the packet (an element, or one in a
// later Description), so that it names one GUID. False
// when there is no Description element, the prefix "xmpNote" is bound to
// another namespace there (whatever other prefix names the xmpNote
// namespace: readers look for "xmpNote"), or libxml2 ran out of memory
// (all logged).
bool MarkExtendedXmpGuid(const std::string& guid, xmlDocPtr standard_doc);

// The extended XMP APP1 sections of `packet` in chunk order, appended to
// *sections: floor(size / 65383) + 1 chunks, each with `guid` (MD5Hash of
// the packet, computed by the caller), the total size and its offset; when
// the size is a whole multiple of 65383 the last chunk carries no data.
// False (error, nothing appended) when the packet does not fit the 32-bit
// fields.
bool MakeExtendedXmpSectionsWithGuid(const std::string& packet, const std::string& guid,
                                     std::vector<Section>* sections);

// The rest of AddXmpMetaToJpegImage: reads the JPEG, places the prepared
// segments (moving them out of *prepared: the standard one replaces the
// first existing standard XMP segment, else goes at index 1 after a leading
// APP1, else at 0; the extended ones follow it) and writes the new JPEG.
// The output is byte for byte AddXmpMetaToJpegStream's on the same XmpData
// and JPEG. False as AddXmpMetaToJpegImage (null stream, not a whole JPEG
// image, output failed).
bool AddPreparedXmpToJpegStream(std::istream* input_jpeg_stream, PreparedXmpSections* prepared,
                                std::ostream* output_jpeg_stream);

}  // namespace xmpmeta

#endif  // XMPMETA_INTERNAL_XMP_WRITER_INTERNAL_H_
