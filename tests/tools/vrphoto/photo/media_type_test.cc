// The media types a file's first bytes (and, for audio, its name) tell.
#include "media_type.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vrphoto {
namespace {

std::string Repeated(const std::string& text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// An ftyp box: its size (`size`, or its true one), the major brand, minor
// version 0 and the compatible brands.
std::string Ftyp(const std::string& major, const std::vector<std::string>& compatible,
                 uint32_t size = 0) {
  std::string brands = major + std::string(4, '\0');
  for (const std::string& brand : compatible) brands += brand;
  if (size == 0) size = static_cast<uint32_t>(8 + brands.size());
  std::string box;
  for (int shift = 24; shift >= 0; shift -= 8) box.push_back(static_cast<char>(size >> shift));
  return box + "ftyp" + brands;
}

TEST(GuessAudioMimeTest, ContentFirstThenTheExtension) {
  const std::string id3_header("ID3\x04\x00\x00\x00\x00\x00\x05", 10);  // 5 bytes of tag
  const struct {
    const char* path;
    std::string bytes;
    const char* mime;
  } cases[] = {
      {"clip.bin",
       std::string("\0\0\0\x18"
                   "ftypM4A \0\0\0\0",
                   16),
       "audio/mp4"},
      {"clip.bin",
       std::string("\0\0\0\x18"
                   "ftypisom",
                   12),
       "audio/mp4"},
      {"clip.bin",
       std::string("\0\0\0\x18"
                   "ftyp3gp4",
                   12),
       "audio/3gpp"},
      // Only audio brands and those of generic MP4 tell audio; a generic
      // major brand with a video or image brand among the compatible ones
      // does not. An ftyp that does not tell audio leaves it to the name.
      {"clip.bin", Ftyp("M4B ", {"isom"}), "audio/mp4"},
      {"clip.bin", Ftyp("mp42", {"isom", "mp41"}), "audio/mp4"},
      {"clip.bin", Ftyp("isom", {"isom", "iso2", "mp41"}), "audio/mp4"},
      {"clip.bin", Ftyp("isom", {"isom", "iso2", "M4A "}), "audio/mp4"},
      {"clip.bin", Ftyp("3g2a", {}), "audio/3gpp2"},
      {"clip.bin", Ftyp("heic", {"mif1", "heic"}), ""},
      {"clip.bin", Ftyp("mif1", {"mif1", "heic"}), ""},
      {"clip.bin", Ftyp("avif", {"avif", "mif1", "miaf"}), ""},
      {"clip.bin", Ftyp("msf1", {"msf1", "hevc"}), ""},
      {"clip.bin", Ftyp("M4V ", {"M4V ", "M4A ", "mp42", "isom"}), ""},
      {"clip.bin", Ftyp("qt  ", {"qt  "}), ""},
      {"clip.bin", Ftyp("isom", {"isom", "iso2", "avc1", "mp41"}), ""},
      {"clip.bin", Ftyp("mp42", {"mp42", "heic"}), ""},
      {"clip.bin", Ftyp("xyz1", {"isom"}), ""},
      {"photo.heic", Ftyp("heic", {"mif1", "heic"}), ""},
      {"clip.m4a", Ftyp("heic", {"mif1", "heic"}), "audio/mp4"},
      // Compatible brands past the box's own size are not its brands; a
      // size of 0 runs to the end.
      {"clip.bin", Ftyp("isom", {"mp41"}, 16) + "avc1", "audio/mp4"},
      {"clip.bin", Ftyp("isom", {"mp41", "avc1"}, 0xFFFFFFFFu), ""},
      {"clip.bin", std::string("\0\0\0\0", 4) + Ftyp("isom", {"mp41", "avc1"}).substr(4), ""},
      {"clip.bin", std::string("\0\0\0\x08ftyp", 8), ""},
      {"clip.bin", id3_header + "xxxxx" + "\xFF\xFB\x90\x64", "audio/mpeg"},
      {"clip.bin", id3_header + "xxxxx" + "fLaC", "audio/flac"},
      {"clip.bin", id3_header, "audio/mpeg"},  // a tag alone
      // Empty tags one after the other, 6 MB of them: passed over in a loop
      // (one call per tag overflowed the stack).
      {"clip.bin", Repeated(std::string("ID3\x04\x00\x00\x00\x00\x00\x00", 10), 600000) + "OggS",
       "audio/ogg"},
      {"clip.bin", std::string("ID3\x04\x00\x00\x7F\x7F\x7F\x7F", 10),
       "audio/mpeg"},                                  // tag past the end
      {"clip.bin", "\xFF\xFB\x90\x64", "audio/mpeg"},  // MPEG-1 layer III frame
      {"clip.bin", "\xFF\xF1\x50\x80", "audio/aac"},   // ADTS
      {"clip.bin", "\xFF\xE9\x50\x80", ""},            // reserved version
      {"clip.bin", std::string("RIFF\0\0\0\0WAVEfmt ", 16), "audio/wav"},
      {"clip.bin", std::string("RIFF\0\0\0\0AVI ", 12), ""},
      {"clip.bin", std::string("FORM\0\0\0\0AIFF", 12), "audio/aiff"},
      {"clip.bin", "OggS\x00\x02", "audio/ogg"},
      {"clip.bin", "fLaC", "audio/flac"},
      {"clip.bin", "#!AMR\n", "audio/amr"},
      {"clip.bin", "RIFF", ""},  // cut short
      {"clip.bin", "", ""},
      // Content over the name; the name when the content says nothing.
      {"clip.mp3", std::string("RIFF\0\0\0\0WAVEfmt ", 16), "audio/wav"},
      {"dir/Clip.M4A", "raw samples", "audio/mp4"},
      {"clip.mp3", "raw samples", "audio/mpeg"},
      {"voice.opus", "raw samples", "audio/ogg"},
      {"clip.wav", std::string("RIFF\0\0\0\0AVI ", 12), "audio/wav"},
      {"clip.raw", "raw samples", ""},
      {"dir.mp3/clip", "raw samples", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.bytes);
    EXPECT_EQ(GuessAudioMime(c.path, c.bytes), c.mime);
  }
}

TEST(ImageTypeOfTest, MagicBytes) {
  const struct {
    std::string data;
    const char* type;
  } cases[] = {
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"\x89PNG\r\n\x1A\n", "image/png"},
      {"GIF89a", "image/gif"},
      {std::string("RIFF\0\0\0\0WEBP", 12), "image/webp"},
      {std::string("II*\0", 4), "image/tiff"},
      {std::string("MM\0*", 4), "image/tiff"},
      {"BMxx", "image/bmp"},
      {std::string("\0\0\0\x18", 4) + "ftypheic", "image/heic"},
      {"\xFF\xD8", ""},
      {"plain text", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ImageTypeOf(c.data), c.type) << c.data;
}

}  // namespace
}  // namespace vrphoto
