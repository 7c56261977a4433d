// Fuzz target of the XMP reader and the VR photo readers: the input is a
// JPEG file; its XMP is read (the first byte chooses whether the extended
// packet is skipped), then GPano, GImage and GAudio are read from it. A
// successful read must leave the documents it promises.
//
// With bit 1 of the first byte set, the rest is one packet's text instead,
// in which every "@@" stands for a large Base64 run: the parse that lifts
// large values out must give the plain parse's document (the same dump) or
// refuse it as the plain parse does.
#include <libxml/tree.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "xmpmeta/gaudio.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/large_values_internal.h"
#include "xmpmeta/safe_xml_read_internal.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"

namespace {

std::string Dump(xmlDocPtr doc) {
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc, &text, &size);
  std::string dump(text == nullptr ? "" : reinterpret_cast<const char*>(text),
                   text == nullptr ? 0 : static_cast<size_t>(size));
  xmlFree(text);
  return dump;
}

void CompareLiftedWithPlain(const std::string& input) {
  std::string run(xmpmeta::kLargeValueMinSize + 7, 'A');
  for (size_t i = 0; i < run.size(); ++i) run[i] = "QUJD+/9z_-="[i % 11];
  std::string text;
  for (size_t at = 0; at < input.size();) {
    const size_t mark = input.find("@@", at);
    if (mark == std::string::npos) {
      text.append(input, at, std::string::npos);
      break;
    }
    text.append(input, at, mark - at);
    text += run;
    at = mark + 2;
  }
  if (text.empty()) return;
  std::string plain_refusal;
  xmlDocPtr plain = xmpmeta::SafeReadXmlMemory(text.data(), text.size(), true, &plain_refusal);
  xmpmeta::XmlBytes packet(text.size());
  if (packet.empty()) std::abort();
  std::memcpy(packet.data(), text.data(), text.size());
  std::string lifted_refusal;
  xmlDocPtr lifted = xmpmeta::SafeReadLargeValues(&packet, true, &lifted_refusal);
  if ((plain == nullptr) != (lifted == nullptr) || plain_refusal != lifted_refusal) std::abort();
  if (plain != nullptr && Dump(plain) != Dump(lifted)) std::abort();
  if (plain != nullptr) xmlFreeDoc(plain);
  if (lifted != nullptr) xmlFreeDoc(lifted);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Keep the warnings of malformed input off standard error.
  setenv("NELU_LOG_LEVEL", "F", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 0x02) != 0) {
    CompareLiftedWithPlain(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
  }
  const bool skip_extended = (data[0] & 0x01) != 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  xmpmeta::XmpData xmp;
  const bool ok = xmpmeta::ReadXmpFromMemory(bytes, skip_extended, &xmp);
  if (ok && xmp.StandardSection() == nullptr) std::abort();
  if (skip_extended && xmp.ExtendedSection() != nullptr) std::abort();

  std::unique_ptr<xmpmeta::GPano> gpano = xmpmeta::GPano::FromXmp(xmp);
  std::unique_ptr<xmpmeta::GImage> gimage = xmpmeta::GImage::FromXmp(xmp);
  std::unique_ptr<xmpmeta::GAudio> gaudio = xmpmeta::GAudio::FromXmp(xmp);
  // A record read implies its presence test.
  if (gimage != nullptr && !xmpmeta::GImage::IsPresent(xmp)) std::abort();
  if (gaudio != nullptr && !xmpmeta::GAudio::IsPresent(xmp)) std::abort();
  return 0;
}
