// Reading the XMP of a JPEG file: the standard XMP packet of its APP1
// segment and, when the standard packet names one through
// xmpNote:HasExtendedXMP, the extended packet split over extended XMP APP1
// segments with that GUID.
//
// Packets are untrusted: a packet with a document type declaration, too deep
// nesting, an element with too many attributes, or more than 200,000 nodes
// (elements, attributes, texts, comments, instructions) is refused; entities
// are never expanded and nothing is loaded from outside. A standard packet
// that gives xmpNote:HasExtendedXMP more than once names no one extended
// packet: the extended packet is then not read (a false result). Time and memory stay
// proportional to the XMP's size, not the file's: only the segments before
// the scan are read, and of those only the XMP ones are kept. No exception
// leaves a reader (out of memory is a false result with one line). Each
// call works on its own stream and XmpData; calls on different threads do
// not interfere.
#ifndef XMPMETA_XMP_PARSER_H_
#define XMPMETA_XMP_PARSER_H_

#include <istream>
#include <string>

#include "nelu/export.h"
#include "xmpmeta/xmp_data.h"

namespace xmpmeta {

// Reads the XMP of the JPEG file `filename` into *xmp_data (reset first).
// With `skip_extended` only the standard packet is read. False, with a
// warning, when the name does not end in "jpg" or "jpeg" (any case), the
// file cannot be opened, it is not a regular file (a directory, device,
// FIFO or socket: refused without reading or waiting, " Could not read
// file: NAME (not a regular file)"), or the XMP cannot be read (see the
// stream form).
NELU_EXPORT bool ReadXmpHeader(const std::string& filename, bool skip_extended, XmpData* xmp_data);

// The same over the bytes of a JPEG file held in memory, read in place
// (never copied whole).
NELU_EXPORT bool ReadXmpFromMemory(const std::string& jpeg_contents, bool skip_extended,
                                   XmpData* xmp_data);

// The same over a seekable stream positioned at the start of a JPEG file.
// `xmp_data` must not be null (fatal check). On true the standard document
// is set and, unless skipped, the extended document when the standard
// packet names one. On false *xmp_data keeps what was stored before the
// failure: nothing when the standard packet could not be read, the standard
// document when the extended part failed.
NELU_EXPORT bool ReadXmpHeader(std::istream* input_stream, bool skip_extended, XmpData* xmp_data);

}  // namespace xmpmeta

#endif  // XMPMETA_XMP_PARSER_H_
