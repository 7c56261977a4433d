// Media types by content.
#include "media_type.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "xmpmeta/external/strings/ascii_ctype.h"
#include "xmpmeta/jpeg_bytes_internal.h"

namespace vrphoto {
namespace {

bool StartsWith(const std::string& bytes, std::size_t at, const char* prefix) {
  const std::size_t size = std::strlen(prefix);
  return bytes.size() >= at + size && bytes.compare(at, size, prefix) == 0;
}

bool StartsWith(const std::string& bytes, std::size_t at, const char* prefix, std::size_t size) {
  return bytes.size() >= at + size && bytes.compare(at, size, prefix, size) == 0;
}

bool IsOneOf(const std::string& brand, std::initializer_list<const char*> brands) {
  return std::any_of(brands.begin(), brands.end(), [&](const char* b) { return brand == b; });
}

// The brands of an ISO base media file (its ftyp box) that tell audio:
// - audio brands: "M4A " and "M4B " (Apple's audio and audiobook files),
//   "M4P " (Apple's protected audio), "F4A " and "F4B " (Adobe's audio and
//   audiobook files): audio/mp4;
// - 3GPP ("3gp4" and on) and 3GPP2 ("3g2a" and on), whose audio-only files
//   are audio/3gpp and audio/3gpp2;
// - generic MP4, which may hold audio alone: "isom", "iso2" to "iso9",
//   "mp41", "mp42": audio/mp4, unless a compatible brand names video or an
//   image.
// Any other major brand is not audio: HEIF and AVIF images and image
// sequences ("heic", "heix", "heim", "heis", "hevc", "hevx", "mif1",
// "mif2", "msf1", "miaf", "avif", "avis", "avci"), and video ("M4V ",
// "M4VH", "M4VP", "qt  ", "avc1", "F4V ", "F4P ", "mmp4", "MSNV", "XAVC").
bool IsAudioBrand(const std::string& brand) {
  return IsOneOf(brand, {"M4A ", "M4B ", "M4P ", "F4A ", "F4B "});
}
bool IsGenericMp4Brand(const std::string& brand) {
  return IsOneOf(brand, {"isom", "mp41", "mp42"}) ||
         (brand.compare(0, 3, "iso") == 0 && brand[3] >= '2' && brand[3] <= '9');
}
bool IsVideoOrImageBrand(const std::string& brand) {
  return IsOneOf(brand, {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "mif2",
                         "msf1", "miaf", "avif", "avis", "avci", "M4V ", "M4VH", "M4VP",
                         "qt  ", "avc1", "F4V ", "F4P ", "mmp4", "MSNV", "XAVC"});
}

// The audio type an ftyp box at `at` tells (see IsAudioBrand), "" when it
// tells none. Its compatible brands are those within its size (0: up to
// the end) and the bytes.
std::string MimeOfFtyp(const std::string& bytes, std::size_t at) {
  if (bytes.size() < at + 12) return "";
  const std::string major = bytes.substr(at + 8, 4);
  if (IsAudioBrand(major)) return "audio/mp4";
  if (major.compare(0, 3, "3gp") == 0) return "audio/3gpp";
  if (major.compare(0, 3, "3g2") == 0) return "audio/3gpp2";
  if (!IsGenericMp4Brand(major)) return "";
  const uint32_t size = xmpmeta::BigEndian32At(bytes, at);
  const std::size_t end =
      size == 0 ? bytes.size()
                : std::min<std::size_t>(bytes.size(), at + std::max<uint32_t>(size, 16));
  for (std::size_t brand = at + 16; brand + 4 <= end; brand += 4) {
    if (IsVideoOrImageBrand(bytes.substr(brand, 4))) return "";
  }
  return "audio/mp4";
}

// The type the bytes at `at` show, "" when none.
std::string MimeAt(const std::string& bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return at + i < bytes.size() ? static_cast<unsigned char>(bytes[at + i]) : 0u;
  };
  if (StartsWith(bytes, at + 4, "ftyp")) return MimeOfFtyp(bytes, at);
  if (StartsWith(bytes, at, "RIFF") && StartsWith(bytes, at + 8, "WAVE")) return "audio/wav";
  if (StartsWith(bytes, at, "FORM") &&
      (StartsWith(bytes, at + 8, "AIFF") || StartsWith(bytes, at + 8, "AIFC"))) {
    return "audio/aiff";
  }
  if (StartsWith(bytes, at, "OggS")) return "audio/ogg";
  if (StartsWith(bytes, at, "fLaC")) return "audio/flac";
  if (StartsWith(bytes, at, "#!AMR")) return "audio/amr";
  // An MPEG audio frame: 11 sync bits, then version, layer (0 for ADTS).
  if (byte(0) == 0xFF && (byte(1) & 0xE0u) == 0xE0u && bytes.size() >= at + 4) {
    const unsigned layer = (byte(1) >> 1) & 3u;
    const unsigned version = (byte(1) >> 3) & 3u;
    if (layer != 0 && version != 1) return "audio/mpeg";
    if (layer == 0 && (byte(1) & 0xF0u) == 0xF0u) return "audio/aac";
  }
  return "";
}

std::string MimeOfExtension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = path.substr(dot + 1);
  xmpmeta::LowerString(&extension);
  static const std::pair<const char*, const char*> kTypes[] = {
      {"m4a", "audio/mp4"},   {"mp4", "audio/mp4"},   {"m4b", "audio/mp4"}, {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},   {"ogg", "audio/ogg"},   {"oga", "audio/ogg"}, {"opus", "audio/ogg"},
      {"flac", "audio/flac"}, {"aac", "audio/aac"},   {"amr", "audio/amr"}, {"3gp", "audio/3gpp"},
      {"aif", "audio/aiff"},  {"aiff", "audio/aiff"},
  };
  for (const auto& [name, mime] : kTypes) {
    if (extension == name) return mime;
  }
  return "";
}

// The type the content shows, "" when none. ID3v2 tags (MP3's usual start,
// also found before AAC and FLAC) are passed over, one after the other in a
// loop (a file can hold any number of them); tags alone mean MP3.
std::string MimeOfContent(const std::string& bytes) {
  std::size_t at = 0;
  bool tagged = false;
  while (StartsWith(bytes, at, "ID3") && bytes.size() >= at + 10) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    // Header: "ID3", version, flags, size in four 7-bit bytes; a footer
    // (flag 0x10) adds 10 bytes.
    const std::size_t size = (std::size_t{byte(6) & 0x7Fu} << 21) |
                             (std::size_t{byte(7) & 0x7Fu} << 14) |
                             (std::size_t{byte(8) & 0x7Fu} << 7) | (byte(9) & 0x7Fu);
    at += 10 + size + ((byte(5) & 0x10u) != 0 ? 10 : 0);
    tagged = true;
  }
  const std::string found = at < bytes.size() ? MimeAt(bytes, at) : "";
  return found.empty() && tagged ? "audio/mpeg" : found;
}

}  // namespace

std::string ImageTypeOf(const std::string& data) {
  if (StartsWith(data, 0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (StartsWith(data, 0, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (StartsWith(data, 0, "GIF87a") || StartsWith(data, 0, "GIF89a")) return "image/gif";
  if (StartsWith(data, 0, "RIFF") && StartsWith(data, 8, "WEBP")) return "image/webp";
  if (StartsWith(data, 0, "II*\0", 4) || StartsWith(data, 0, "MM\0*", 4)) {
    return "image/tiff";
  }
  if (StartsWith(data, 0, "BM")) return "image/bmp";
  if (StartsWith(data, 4, "ftypheic") || StartsWith(data, 4, "ftypheix") ||
      StartsWith(data, 4, "ftypmif1")) {
    return "image/heic";
  }
  return "";
}

std::string GuessAudioMime(const std::string& path, const std::string& bytes) {
  const std::string by_content = MimeOfContent(bytes);
  return by_content.empty() ? MimeOfExtension(path) : by_content;
}

}  // namespace vrphoto
