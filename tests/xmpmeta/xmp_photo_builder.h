// Test helpers that build XMP packets and JPEG files holding them by hand:
// standard and extended APP1 payloads, extended chunks with any GUID, total
// and offset, repeated and UTF-16 text, random payload bytes, and temporary
// files.
#ifndef NELU_TESTS_XMPMETA_XMP_PHOTO_BUILDER_H_
#define NELU_TESTS_XMPMETA_XMP_PHOTO_BUILDER_H_

#include <libxml/parser.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/image_util.h"
#include "support/jpeg_fixtures.h"
#include "xmpmeta/xmp_data.h"

namespace xmp_build {

constexpr char kGPanoNs[] = "http://ns.google.com/photos/1.0/panorama/";
constexpr char kGImageNs[] = "http://ns.google.com/photos/1.0/image/";
constexpr char kGAudioNs[] = "http://ns.google.com/photos/1.0/audio/";
constexpr char kNoteNs[] = "http://ns.adobe.com/xmp/note/";

// A whole packet whose rdf:RDF holds `descriptions` (element texts).
inline std::string Packet(const std::string& descriptions) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
         descriptions + "</rdf:RDF></x:xmpmeta>";
}

// <rdf:Description rdf:about="" ATTRIBUTES>BODY</rdf:Description>
inline std::string Description(const std::string& attributes, const std::string& body = "") {
  return "<rdf:Description rdf:about=\"\" " + attributes + ">" + body + "</rdf:Description>";
}

// xmlns:PREFIX="URI" for the three record prefixes and xmpNote.
inline std::string Xmlns(const std::string& prefix) {
  const char* uri = prefix == "GPano"    ? kGPanoNs
                    : prefix == "GImage" ? kGImageNs
                    : prefix == "GAudio" ? kGAudioNs
                                         : kNoteNs;
  return "xmlns:" + prefix + "=\"" + uri + "\"";
}

inline std::string BigEndian32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
  return bytes;
}

// Standard XMP APP1 payload: signature, NUL, packet.
inline std::string StandardPayload(const std::string& packet) {
  return nelu_test::XmpSignature() + packet;
}

// Extended XMP APP1 payload: signature, NUL, GUID, total, offset, data.
inline std::string ChunkPayload(const std::string& guid, uint32_t total, uint32_t offset,
                                const std::string& data) {
  return std::string("http://ns.adobe.com/xmp/extension/", 34) + '\0' + guid + BigEndian32(total) +
         BigEndian32(offset) + data;
}

// `packet` split into chunks of at most `size` bytes, in order.
inline std::vector<std::string> Chunks(const std::string& guid, const std::string& packet,
                                       size_t size) {
  std::vector<std::string> chunks;
  for (size_t at = 0; at < packet.size(); at += size) {
    chunks.push_back(ChunkPayload(guid, static_cast<uint32_t>(packet.size()),
                                  static_cast<uint32_t>(at), packet.substr(at, size)));
  }
  return chunks;
}

// A real JPEG with APP1 segments of these payloads right after SOI, and
// `trailer` appended after its EOI.
inline std::string JpegWith(const std::vector<std::string>& app1_payloads,
                            const std::string& trailer = "") {
  nelu_test::JpegFixtureOptions options;
  options.trailer = trailer;
  std::string jpeg = nelu_test::MakeJpeg(options);
  std::string segments;
  for (const std::string& payload : app1_payloads) segments += nelu_test::Segment(0xE1, payload);
  return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

// A JPEG whose standard packet is `standard` and, when `extended` is not
// empty, whose extended packet is `extended` under `guid` (the standard
// packet must name it), in chunks of `chunk_size` bytes.
inline std::string Photo(const std::string& standard, const std::string& extended = "",
                         const std::string& guid = "", size_t chunk_size = 65000) {
  std::vector<std::string> payloads = {StandardPayload(standard)};
  if (!extended.empty()) {
    for (const std::string& chunk : Chunks(guid, extended, chunk_size)) payloads.push_back(chunk);
  }
  return JpegWith(payloads);
}

// Stores the parsed packets in *xmp (an empty text stores nothing).
inline void SetPackets(const std::string& standard, const std::string& extended,
                       xmpmeta::XmpData* xmp) {
  xmp->Reset();
  if (!standard.empty()) {
    *xmp->MutableStandardSection() =
        xmlReadMemory(standard.data(), static_cast<int>(standard.size()), nullptr, nullptr, 0);
  }
  if (!extended.empty()) {
    *xmp->MutableExtendedSection() = xmlReadMemory(
        extended.data(), static_cast<int>(extended.size()), nullptr, nullptr, XML_PARSE_HUGE);
  }
}

// `text` `times` times over.
inline std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// ASCII `ascii` as UTF-16LE text with a byte order mark.
inline std::string ToUtf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// `size` bytes from a generator seeded with `seed`: image or audio data
// that is not text.
inline std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// The temporary directory of the XMP tests (Write returns the file's path).
using TempFiles = nelu_test::TempDir;

}  // namespace xmp_build

#endif  // NELU_TESTS_XMPMETA_XMP_PHOTO_BUILDER_H_
