// EXIF generator: writes an APP1 segment with a little-endian TIFF structure
// straight into the caller's buffer (no allocation on the normal path).
#include "nelu/recorder/exif/exif_generator.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>

#include "nelu/recorder/exif/exif_generator_testing_internal.h"

namespace nelu {
namespace recorder {
namespace exif {
namespace {

// TIFF field types.
constexpr uint16_t kAscii = 2;
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;
constexpr uint16_t kUndefined = 7;

// One IFD entry; its value is `size` bytes at `data`, already in file byte
// order. Values of up to four bytes sit in the entry, longer ones after the
// IFD at an even offset.
struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  const unsigned char* data = nullptr;
  size_t size = 0;
  unsigned char own[8] = {};  // storage for numeric values
};

// At most this many entries in one IFD.
constexpr size_t kMaxEntries = 12;

class Ifd {
 public:
  void Ascii(uint16_t tag, const char* text, size_t length_with_nul) {
    Entry& e = Add(tag, kAscii, static_cast<uint32_t>(length_with_nul));
    e.data = reinterpret_cast<const unsigned char*>(text);
    e.size = length_with_nul;
  }
  void Undefined(uint16_t tag, const char* bytes, size_t size) {
    Entry& e = Add(tag, kUndefined, static_cast<uint32_t>(size));
    e.data = reinterpret_cast<const unsigned char*>(bytes);
    e.size = size;
  }
  void Short(uint16_t tag, uint16_t value) {
    Entry& e = Add(tag, kShort, 1);
    e.own[0] = static_cast<unsigned char>(value);
    e.own[1] = static_cast<unsigned char>(value >> 8);
    e.data = e.own;
    e.size = 2;
  }
  void Long(uint16_t tag, uint32_t value) {
    Entry& e = Add(tag, kLong, 1);
    PutLong(e.own, value);
    e.data = e.own;
    e.size = 4;
  }
  void Rational(uint16_t tag, uint32_t numerator, uint32_t denominator) {
    Entry& e = Add(tag, kRational, 1);
    PutLong(e.own, numerator);
    PutLong(e.own + 4, denominator);
    e.data = e.own;
    e.size = 8;
  }

  // Bytes the IFD takes with its out-of-line values.
  size_t Size() const {
    size_t size = 2 + 12 * count_ + 4;
    for (size_t i = 0; i < count_; ++i) {
      if (entries_[i].size > 4) size += (entries_[i].size + 1) & ~static_cast<size_t>(1);
    }
    return size;
  }

  // Writes the IFD at `tiff + offset` (offset relative to the TIFF header)
  // with a next-IFD offset of 0. The caller has checked that Size() bytes fit.
  void Write(unsigned char* tiff, size_t offset) const {
    unsigned char* p = tiff + offset;
    size_t data = offset + 2 + 12 * count_ + 4;
    p[0] = static_cast<unsigned char>(count_);
    p[1] = static_cast<unsigned char>(count_ >> 8);
    p += 2;
    for (size_t i = 0; i < count_; ++i) {
      const Entry& e = entries_[i];
      p[0] = static_cast<unsigned char>(e.tag);
      p[1] = static_cast<unsigned char>(e.tag >> 8);
      p[2] = static_cast<unsigned char>(e.type);
      p[3] = static_cast<unsigned char>(e.type >> 8);
      PutLong(p + 4, e.count);
      std::memset(p + 8, 0, 4);
      if (e.size <= 4) {
        std::memcpy(p + 8, e.data, e.size);
      } else {
        PutLong(p + 8, static_cast<uint32_t>(data));
        std::memcpy(tiff + data, e.data, e.size);
        if (e.size % 2 != 0) tiff[data + e.size] = 0;
        data += (e.size + 1) & ~static_cast<size_t>(1);
      }
      p += 12;
    }
    std::memset(p, 0, 4);  // no next IFD
  }

  static void PutLong(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
  }

 private:
  // Entries are added in ascending tag order, as TIFF requires.
  Entry& Add(uint16_t tag, uint16_t type, uint32_t count) {
    Entry& e = entries_[count_++];
    e.tag = tag;
    e.type = type;
    e.count = count;
    return e;
  }

  std::array<Entry, kMaxEntries> entries_;
  size_t count_ = 0;
};

// The capture time as EXIF texts, when the metadata has a usable one.
struct CaptureTime {
  char date_time[64];  // "YYYY:MM:DD HH:MM:SS"
  char sub_sec[16];    // milliseconds, three digits
};

bool ReadCaptureTime(const android::CameraMetadata& metadata, CaptureTime* out) {
  camera_metadata_ro_entry entry = metadata.find(kCaptureTimeTag);
  if (entry.count < 1 || entry.type != TYPE_INT64 || entry.data.i64 == nullptr) return false;
  const int64_t ns = entry.data.i64[0];
  constexpr int64_t kNsPerSecond = 1000000000;
  int64_t seconds = ns / kNsPerSecond;
  int64_t rest = ns % kNsPerSecond;
  if (rest < 0) {
    rest += kNsPerSecond;
    seconds -= 1;
  }
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return false;
  const long year = static_cast<long>(tm.tm_year) + 1900;
  if (year < 1 || year > 9999) return false;
  std::snprintf(out->date_time, sizeof(out->date_time), "%04ld:%02d:%02d %02d:%02d:%02d", year,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::snprintf(out->sub_sec, sizeof(out->sub_sec), "%03d", static_cast<int>(rest / 1000000));
  return true;
}

// Length of a name as written: up to its first NUL, at most kMaxNameBytes.
size_t NameLength(const std::string& name) {
  size_t length = strnlen(name.data(), name.size());
  return length < kMaxNameBytes ? length : kMaxNameBytes;
}

std::mutex g_hook_mutex;
GenerateHook* g_hook = nullptr;  // owned; guarded by g_hook_mutex

// Writes the segment; returns its length or 0 when it cannot be written.
int WriteSegment(const android::CameraMetadata& metadata, const std::string& make,
                 const std::string& model, int width, int height, unsigned char* buffer) {
  if (buffer == nullptr) return 0;

  // ASCII values need a terminating NUL that the names do not carry, so the
  // names are copied into bounded local buffers.
  char make_text[kMaxNameBytes + 1];
  char model_text[kMaxNameBytes + 1];
  const size_t make_length = NameLength(make);
  const size_t model_length = NameLength(model);
  std::memcpy(make_text, make.data(), make_length);
  make_text[make_length] = '\0';
  std::memcpy(model_text, model.data(), model_length);
  model_text[model_length] = '\0';

  CaptureTime time;
  const bool has_time = ReadCaptureTime(metadata, &time);
  static const char kOffsetUtc[] = "+00:00";

  Ifd ifd0;
  if (make_length > 0) ifd0.Ascii(0x010F, make_text, make_length + 1);     // Make
  if (model_length > 0) ifd0.Ascii(0x0110, model_text, model_length + 1);  // Model
  ifd0.Rational(0x011A, 72, 1);                                            // XResolution
  ifd0.Rational(0x011B, 72, 1);                                            // YResolution
  ifd0.Short(0x0128, 2);                                                   // ResolutionUnit: inches
  ifd0.Short(0x0213, 1);  // YCbCrPositioning: centred

  Ifd exif_ifd;
  exif_ifd.Undefined(0x9000, "0232", 4);  // ExifVersion
  if (has_time) {
    exif_ifd.Ascii(0x9003, time.date_time, std::strlen(time.date_time) + 1);  // DateTimeOriginal
    exif_ifd.Ascii(0x9011, kOffsetUtc, sizeof(kOffsetUtc));                   // OffsetTimeOriginal
  }
  static const char kComponents[4] = {1, 2, 3, 0};  // Y Cb Cr
  exif_ifd.Undefined(0x9101, kComponents, 4);       // ComponentsConfiguration
  if (has_time) {
    exif_ifd.Ascii(0x9291, time.sub_sec, std::strlen(time.sub_sec) + 1);  // SubSecTimeOriginal
  }
  exif_ifd.Undefined(0xA000, "0100", 4);                                  // FlashpixVersion
  exif_ifd.Short(0xA001, 1);                                              // ColorSpace: sRGB
  exif_ifd.Long(0xA002, width > 0 ? static_cast<uint32_t>(width) : 0);    // PixelXDimension
  exif_ifd.Long(0xA003, height > 0 ? static_cast<uint32_t>(height) : 0);  // PixelYDimension

  // IFD0 carries the pointer to the Exif IFD, which follows it.
  const size_t ifd0_offset = 8;
  const size_t ifd0_size = ifd0.Size() + 12;  // with the pointer entry
  const size_t exif_offset = ifd0_offset + ifd0_size;
  ifd0.Long(0x8769, static_cast<uint32_t>(exif_offset));  // ExifIFDPointer
  const size_t tiff_size = exif_offset + exif_ifd.Size();

  // FF E1, length, "Exif\0\0", TIFF structure.
  static const unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
  const size_t segment_length = 2 + sizeof(kExifHeader) + tiff_size;  // the length field's value
  const size_t total = 2 + segment_length;
  if (total > static_cast<size_t>(kExifBufferSize)) return 0;

  buffer[0] = 0xFF;
  buffer[1] = 0xE1;
  buffer[2] = static_cast<unsigned char>(segment_length >> 8);
  buffer[3] = static_cast<unsigned char>(segment_length);
  std::memcpy(buffer + 4, kExifHeader, sizeof(kExifHeader));
  unsigned char* tiff = buffer + 4 + sizeof(kExifHeader);
  tiff[0] = 'I';
  tiff[1] = 'I';
  tiff[2] = 0x2A;
  tiff[3] = 0x00;
  Ifd::PutLong(tiff + 4, static_cast<uint32_t>(ifd0_offset));
  ifd0.Write(tiff, ifd0_offset);
  exif_ifd.Write(tiff, exif_offset);
  return static_cast<int>(total);
}

}  // namespace

ExifGenerator::ExifGenerator() = default;
ExifGenerator::~ExifGenerator() = default;

int ExifGenerator::Generate(const android::CameraMetadata& metadata, const std::string& make,
                            const std::string& model, int width, int height,
                            unsigned char* buffer) {
  int result = WriteSegment(metadata, make, model, width, height, buffer);
  try {
    std::unique_ptr<GenerateHook> hook;
    {
      std::lock_guard<std::mutex> lock(g_hook_mutex);
      if (g_hook != nullptr) hook.reset(new GenerateHook(*g_hook));
    }
    if (hook) (*hook)(GenerateCall{&metadata, make, model, width, height}, buffer, &result);
  } catch (...) {
    // A failing test hook leaves the generator's own result.
  }
  return result;
}

void SetGenerateHookForTesting(GenerateHook hook) {
  GenerateHook* fresh = nullptr;
  try {
    if (hook) fresh = new GenerateHook(std::move(hook));
  } catch (...) {
    fresh = nullptr;
  }
  GenerateHook* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    old = g_hook;
    g_hook = fresh;
  }
  delete old;
}

}  // namespace exif
}  // namespace recorder
}  // namespace nelu
