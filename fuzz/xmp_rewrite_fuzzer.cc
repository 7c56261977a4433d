// Fuzz target of rewriting the XMP of a photo: the input is a JPEG file.
// Whatever XMP the reader accepts from it, written into another JPEG with
// AddXmpMetaToJpegStream, must read back the same: the same root element of
// the standard document (with the GUID that the writer records), the same
// extended document, and the same GPano, GImage and GAudio records.
#include <libxml/tree.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "same_pano.h"
#include "xmpmeta/gaudio.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/xml/utils.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"
#include "xmpmeta/xmp_writer.h"

namespace {

// SOI, an APP0 and a scan: enough of a JPEG for the writer.
const char kCarrier[] =
    "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    "\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x12\x34\xFF\xD9";

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "rewrite: %s\n", what);
    std::abort();
  }
}

std::string Text(xmlDocPtr doc) { return doc == nullptr ? "" : xmpmeta::xml::XmlDocToString(doc); }

// The root element as text. The reader cuts what follows the root element's
// end off the standard packet (a packet-end instruction, padding), so only
// the root is compared there.
std::string RootText(xmlDocPtr doc) {
  if (doc == nullptr) return "";
  xmlBufferPtr buffer = xmlBufferCreate();
  xmlNodeDump(buffer, doc, xmlDocGetRootElement(doc), 0, 1);
  std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                   static_cast<size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return text;
}

template <typename Record>
bool SameMedia(const xmpmeta::XmpData& a, const xmpmeta::XmpData& b) {
  std::unique_ptr<Record> ra = Record::FromXmp(a);
  std::unique_ptr<Record> rb = Record::FromXmp(b);
  if (Record::IsPresent(a) != Record::IsPresent(b)) return false;
  if ((ra == nullptr) != (rb == nullptr)) return false;
  return ra == nullptr || (ra->GetData() == rb->GetData() && ra->GetMime() == rb->GetMime());
}

bool SameGPano(const xmpmeta::XmpData& a, const xmpmeta::XmpData& b) {
  std::unique_ptr<xmpmeta::GPano> pa = xmpmeta::GPano::FromXmp(a);
  std::unique_ptr<xmpmeta::GPano> pb = xmpmeta::GPano::FromXmp(b);
  if ((pa == nullptr) != (pb == nullptr)) return false;
  if (pa == nullptr) return true;
  return SamePano(pa->GetPanoMetaData(), pb->GetPanoMetaData());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] { return setenv("NELU_LOG_LEVEL", "F", 0) == 0; }();
  (void)quiet;
  const std::string photo(reinterpret_cast<const char*>(data), size);

  xmpmeta::XmpData read;
  if (!xmpmeta::ReadXmpFromMemory(photo, false, &read)) return 0;

  std::istringstream carrier(std::string(kCarrier, sizeof(kCarrier) - 1));
  std::ostringstream out;
  // The writer may refuse (a standard packet over one segment, say).
  if (!xmpmeta::AddXmpMetaToJpegStream(&carrier, read, &out)) return 0;
  // What was written: the documents as the writer left them.
  const std::string standard = RootText(read.StandardSection());
  const std::string extended = Text(read.ExtendedSection());

  xmpmeta::XmpData again;
  Check(xmpmeta::ReadXmpFromMemory(out.str(), false, &again), "the rewritten photo does not read");
  Check(RootText(again.StandardSection()) == standard, "standard document differs");
  Check(Text(again.ExtendedSection()) == extended, "extended document differs");
  Check(SameGPano(read, again), "GPano differs");
  Check(SameMedia<xmpmeta::GImage>(read, again), "GImage differs");
  Check(SameMedia<xmpmeta::GAudio>(read, again), "GAudio differs");
  return 0;
}
