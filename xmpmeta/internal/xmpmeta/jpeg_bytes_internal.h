// Small facts about JPEG bytes shared by the library's readers and writers
// and by the tool: big-endian integers, marker names, and the layout of the
// XMP APP1 payloads.
#ifndef XMPMETA_JPEG_BYTES_INTERNAL_H_
#define XMPMETA_JPEG_BYTES_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace xmpmeta {

// --- Big-endian integers --------------------------------------------------------

inline uint16_t BigEndian16(const unsigned char* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t BigEndian32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// The 4 bytes of `bytes` at `offset` (which the caller has checked).
inline uint32_t BigEndian32At(const std::string& bytes, size_t offset) {
  return BigEndian32(reinterpret_cast<const unsigned char*>(bytes.data()) + offset);
}

inline void AppendBigEndian16(uint32_t value, std::string* out) {
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
  out->push_back(static_cast<char>(value & 0xFF));
}

inline void AppendBigEndian32(uint32_t value, std::string* out) {
  AppendBigEndian16(value >> 16, out);
  AppendBigEndian16(value & 0xFFFF, out);
}

// --- Markers ----------------------------------------------------------------------

// "APP1", "SOS", "DQT", "DHT", "COM", "SOF2", else "marker FF 05".
inline std::string MarkerName(int marker) {
  char name[16];
  if (marker >= 0xE0 && marker <= 0xEF) {
    std::snprintf(name, sizeof name, "APP%d", marker - 0xE0);
  } else if (marker == 0xDA) {
    return "SOS";
  } else if (marker == 0xDB) {
    return "DQT";
  } else if (marker == 0xC4) {
    return "DHT";
  } else if (marker == 0xFE) {
    return "COM";
  } else if (marker >= 0xC0 && marker <= 0xCF) {
    std::snprintf(name, sizeof name, "SOF%d", marker - 0xC0);
  } else {
    std::snprintf(name, sizeof name, "marker FF %02X", marker & 0xFF);
  }
  return name;
}

// The first `limit` bytes of `bytes` as upper-case hexadecimal pairs
// separated by blanks ("FF D8"), for messages about a file's bytes.
inline std::string SpacedHex(const std::string& bytes, size_t limit) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (i > 0) hex.push_back(' ');
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 0xF]);
  }
  return hex;
}

// --- XMP in APP1 ------------------------------------------------------------------

// The payload of the standard packet's APP1 starts with this signature and
// a NUL (29 bytes in all); an extended chunk's with the extension signature
// and a NUL (35 bytes), then the GUID, the packet's total length and the
// chunk's offset in it (32-bit big-endian each), then the chunk's bytes.
// XmpConst::Header() and XmpConst::ExtensionHeader() give the signatures
// without the NUL.
constexpr char kStandardXmpSignature[] = "http://ns.adobe.com/xap/1.0/";
constexpr char kExtendedXmpSignature[] = "http://ns.adobe.com/xmp/extension/";
// Each with its NUL.
constexpr size_t kStandardXmpSignatureSize = sizeof(kStandardXmpSignature);
constexpr size_t kExtendedXmpSignatureSize = sizeof(kExtendedXmpSignature);
// 32 hexadecimal characters: the MD5 of the extended packet.
constexpr size_t kExtendedXmpGuidSize = 32;
// Signature and NUL, GUID, total length and offset.
constexpr size_t kExtendedXmpChunkHeaderSize = kExtendedXmpSignatureSize + kExtendedXmpGuidSize + 8;

}  // namespace xmpmeta

#endif  // XMPMETA_JPEG_BYTES_INTERNAL_H_
