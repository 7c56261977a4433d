// Test helpers for written VR photos: an independent parser of JPEG marker
// segments and of XMP APP1 payloads, and matching of XMP log lines.
#ifndef NELU_TESTS_XMPMETA_XMP_SEGMENTS_UTIL_H_
#define NELU_TESTS_XMPMETA_XMP_SEGMENTS_UTIL_H_

#include <android/log_capture_internal.h>

#include <cstdint>
#include <string>
#include <vector>

namespace xmp_test {

constexpr char kStandardSignature[] = "http://ns.adobe.com/xap/1.0/";        // 28 bytes
constexpr char kExtendedSignature[] = "http://ns.adobe.com/xmp/extension/";  // 34 bytes
constexpr std::size_t kChunkHeaderSize = 75;
constexpr std::size_t kChunkDataSize = 65383;

// One segment as stored in the file.
struct RawSegment {
  int marker = 0;
  unsigned length_field = 0;  // the 16-bit length (0 for the scan and TEM, RST0-RST7)
  std::string payload;        // after the length field; for the scan: all after FF DA
};

// Splits a JPEG byte string: SOI, segments up to SOS (TEM and RST0-RST7
// without a length or payload), the rest as one scan segment. *ok is false
// when the bytes break that layout.
inline std::vector<RawSegment> SplitJpeg(const std::string& jpeg, bool* ok) {
  std::vector<RawSegment> segments;
  *ok = false;
  if (jpeg.size() < 2 || static_cast<unsigned char>(jpeg[0]) != 0xFF ||
      static_cast<unsigned char>(jpeg[1]) != 0xD8) {
    return segments;
  }
  std::size_t at = 2;
  while (at < jpeg.size()) {
    if (jpeg.size() - at < 2 || static_cast<unsigned char>(jpeg[at]) != 0xFF) return segments;
    RawSegment segment;
    segment.marker = static_cast<unsigned char>(jpeg[at + 1]);
    at += 2;
    if (segment.marker == 0xDA) {
      segment.payload = jpeg.substr(at);
      segments.push_back(segment);
      *ok = true;
      return segments;
    }
    if (segment.marker == 0x01 || (segment.marker >= 0xD0 && segment.marker <= 0xD7)) {
      segments.push_back(segment);
      continue;
    }
    if (jpeg.size() - at < 2) return segments;
    segment.length_field =
        (static_cast<unsigned char>(jpeg[at]) << 8) | static_cast<unsigned char>(jpeg[at + 1]);
    if (segment.length_field < 2 || jpeg.size() - at < segment.length_field) return segments;
    segment.payload = jpeg.substr(at + 2, segment.length_field - 2);
    at += segment.length_field;
    segments.push_back(segment);
  }
  *ok = true;
  return segments;
}

// The bytes SplitJpeg split: SOI, then each segment with its marker and a
// length field made from its payload (none for the scan and the markers
// that stand alone).
inline std::string JoinJpeg(const std::vector<RawSegment>& segments) {
  std::string jpeg = "\xFF\xD8";
  for (const RawSegment& s : segments) {
    jpeg += '\xFF';
    jpeg += static_cast<char>(s.marker);
    const bool standalone = s.marker == 0x01 || (s.marker >= 0xD0 && s.marker <= 0xD7);
    if (s.marker != 0xDA && !standalone) {
      const std::size_t length = s.payload.size() + 2;
      jpeg += static_cast<char>(length >> 8);
      jpeg += static_cast<char>(length & 0xFF);
    }
    jpeg += s.payload;
  }
  return jpeg;
}

inline bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

inline bool IsStandardXmp(const RawSegment& s) {
  return s.marker == 0xE1 && StartsWith(s.payload, std::string(kStandardSignature, 28) + '\0');
}
inline bool IsExtendedXmp(const RawSegment& s) {
  return s.marker == 0xE1 && StartsWith(s.payload, std::string(kExtendedSignature, 34) + '\0');
}

inline std::uint32_t BigEndian32(const std::string& bytes, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// One extended chunk taken apart (the payload must be an extended segment).
struct Chunk {
  std::string guid;
  std::uint32_t total = 0;
  std::uint32_t offset = 0;
  std::string data;
};
inline Chunk ParseChunk(const RawSegment& s) {
  Chunk chunk;
  chunk.guid = s.payload.substr(35, 32);
  chunk.total = BigEndian32(s.payload, 67);
  chunk.offset = BigEndian32(s.payload, 71);
  chunk.data = s.payload.substr(kChunkHeaderSize);
  return chunk;
}

// The value of attribute `name`="..." in `packet`, or "" when absent.
inline std::string AttributeValue(const std::string& packet, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const std::size_t at = packet.find(key);
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size();
  const std::size_t end = packet.find('"', start);
  return end == std::string::npos ? "" : packet.substr(start, end - start);
}

inline int CountOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// The message of an XMP log line "<file>:<line> <message>\n".
inline std::string XmpMessage(const android_host::LogRecord& record) {
  std::string text = record.text;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const std::size_t blank = text.find(' ');
  return blank == std::string::npos ? text : text.substr(blank + 1);
}
// The source file named by an XMP log line.
inline std::string XmpFile(const android_host::LogRecord& record) {
  return record.text.substr(0, record.text.find(':'));
}

// "priority file: message" of every line, for failure output and matching.
inline std::vector<std::string> XmpLines(const std::vector<android_host::LogRecord>& records) {
  std::vector<std::string> lines;
  for (const auto& r : records) {
    lines.push_back(std::to_string(r.priority) + " " + XmpFile(r) + ": " + XmpMessage(r));
  }
  return lines;
}

}  // namespace xmp_test

#endif  // NELU_TESTS_XMPMETA_XMP_SEGMENTS_UTIL_H_
