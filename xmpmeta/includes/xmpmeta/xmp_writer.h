// Writes the XMP of an XmpData into a JPEG: the standard packet as one APP1
// segment, the extended packet split over extended APP1 segments named by
// the MD5 GUID that the standard packet's xmpNote:HasExtendedXMP carries.
//
// Layout of the segments written (offsets from the 0xFF of the marker):
//   standard:  FF E1 | len16 | "http://ns.adobe.com/xap/1.0/" 00 | packet
//   extended:  FF E1 | len16 | "http://ns.adobe.com/xmp/extension/" 00 |
//              GUID (32 lowercase hex) | total length (u32 BE) |
//              chunk offset (u32 BE) | up to 65383 bytes of the packet
//
// Both writers record the GUID in the caller's standard document, although
// the XmpData is passed as a constant reference: one XmpData must not be
// written by two threads at once. Otherwise stateless.
#ifndef XMPMETA_XMP_WRITER_H_
#define XMPMETA_XMP_WRITER_H_

#include <istream>
#include <ostream>
#include <string>

#include "nelu/export.h"
#include "xmpmeta/xmp_data.h"

namespace xmpmeta {

// Reads the whole JPEG from `input_jpeg_stream`, inserts the XMP segments of
// `xmp_data` (replacing an existing standard XMP segment) and writes the new
// JPEG to `output_jpeg_stream`. Input that is not a JPEG yields SOI plus the
// XMP segments. False, with nothing written, when the packets cannot be
// made into segments (missing or empty standard packet, standard packet over
// 65502 bytes, extended packet over 4 GiB, null stream, the GUID cannot be
// recorded, memory runs out; a JPEG whose segments lead to its scan data is
// never written in part); false also when the output stream has failed
// after the write. Never throws. Besides the standard document (which receives the
// extended packet's GUID), the extended document's large attribute values
// are replaced by short stand-ins while it is dumped and put back before
// the call returns: no other thread may use `xmp_data` during the call.
NELU_EXPORT bool AddXmpMetaToJpegStream(std::istream* input_jpeg_stream, const XmpData& xmp_data,
                                        std::ostream* output_jpeg_stream);

// The same with the JPEG's bytes as input and a file as output. The file is
// created or truncated only once the segments are built. False when the
// segments cannot be built or the file cannot be opened or fully written.
// Never throws.
NELU_EXPORT bool WriteLeftEyeAndXmpMeta(const std::string& left_data, const std::string& filename,
                                        const XmpData& xmp_data);

// The MD5 digest of `to_hash` as 32 lowercase hexadecimal digits; empty
// only when memory runs out.
NELU_EXPORT std::string MD5Hash(const std::string& to_hash);

}  // namespace xmpmeta

#endif  // XMPMETA_XMP_WRITER_H_
