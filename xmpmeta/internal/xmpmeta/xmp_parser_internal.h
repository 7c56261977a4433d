// The XMP reader of xmp_parser.h with the reason of a failure, for callers
// that report it (the vrphoto tool). Not installed.
#ifndef XMPMETA_XMP_PARSER_INTERNAL_H_
#define XMPMETA_XMP_PARSER_INTERNAL_H_

#include <istream>
#include <string>

#include "xmpmeta/xmp_data.h"

namespace xmpmeta {

// Why a read gave false.
struct XmpReadStatus {
  enum Failure {
    kNone,             // read (and the extended packet too, when named and asked for)
    kStandard,         // no standard packet, or one that cannot be read
    kExtendedMissing,  // the named extended packet's chunks are missing,
                       // inconsistent or too large to make it
    kExtendedRefused,  // the chunks make a packet that is not read: `reason`
    kOutOfMemory,      // memory ran short, at whichever step
  };
  Failure failure = kNone;
  // kExtendedRefused (and kStandard for a packet the parse refused): the
  // hardened parse's reason ("document type declaration", "too many nodes
  // (more than 200000)", ...), "not well-formed XML", or "xmpNote:
  // HasExtendedXMP given more than once". A packet that is not well-formed
  // gives libxml2's first error after it: "not well-formed XML: line 3:
  // Opening and ending tag mismatch: RDF line 2 and X". kExtendedMissing:
  // "no chunk has that GUID", the chunk rule's reason (ExtendedChunksVerdict
  // ::problem: "gap at offset 100", ...) or "the packet's N bytes are too
  // many to parse". Empty otherwise.
  std::string reason;
};

// ReadXmpHeader over a stream (xmp_parser.h), with the same result, log
// lines and *xmp_data, and the reason of a false result in *status (which
// must not be null, nor *xmp_data: fatal checks). Never throws.
bool ReadXmpWithStatus(std::istream* input_stream, bool skip_extended, XmpData* xmp_data,
                       XmpReadStatus* status);

}  // namespace xmpmeta

#endif  // XMPMETA_XMP_PARSER_INTERNAL_H_
