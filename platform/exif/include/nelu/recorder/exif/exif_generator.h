// EXIF generator of the recorder: builds the EXIF APP1 segment of a photo.
//
// The segment is complete JPEG marker data, ready to go right after a JPEG's
// start-of-image marker:
//   FF E1, a two-byte big-endian length, "Exif\0\0", a little-endian TIFF
//   header, IFD0 (Make, Model, resolution, YCbCrPositioning, the Exif IFD
//   pointer) and the Exif IFD (ExifVersion 0232, ComponentsConfiguration,
//   FlashpixVersion, ColorSpace sRGB, PixelXDimension and PixelYDimension,
//   and the capture time when the metadata carries one).
// No thumbnail is written.
#ifndef NELU_RECORDER_EXIF_EXIF_GENERATOR_H_
#define NELU_RECORDER_EXIF_EXIF_GENERATOR_H_

#include <camera/CameraMetadata.h>

#include <cstdint>
#include <string>

#define NELU_EXIF_EXPORT __attribute__((visibility("default")))

namespace nelu {
namespace recorder {
namespace exif {

// Size of the buffer that Generate writes into; no segment is longer.
constexpr int kExifBufferSize = 0xFFFF;

// Metadata tag of the capture time: one TYPE_INT64 value, nanoseconds since
// 1970-01-01 00:00:00 UTC. Written as DateTimeOriginal (UTC, with
// OffsetTimeOriginal "+00:00") and SubSecTimeOriginal (milliseconds) for
// years 1 to 9999; absent, of another type or out of range, no time is written.
constexpr uint32_t kCaptureTimeTag = 0x80000000u;

// Longest Make or Model text written, in bytes; longer names are cut.
constexpr size_t kMaxNameBytes = 1024;

class NELU_EXIF_EXPORT ExifGenerator {
 public:
  ExifGenerator();
  ~ExifGenerator();
  ExifGenerator(const ExifGenerator&) = delete;
  ExifGenerator& operator=(const ExifGenerator&) = delete;

  // Writes the segment at the start of `buffer`, which must hold
  // kExifBufferSize bytes, and returns its length (0 < n <= kExifBufferSize).
  // `make` and `model` become Make and Model (up to their first NUL, at most
  // kMaxNameBytes; an empty name is left out); `width` and `height` become
  // PixelXDimension and PixelYDimension (a negative value is written as 0).
  // Returns 0 and writes nothing for a null buffer. Does not throw;
  // thread-safe (the object holds no state).
  int Generate(const android::CameraMetadata& metadata, const std::string& make,
               const std::string& model, int width, int height, unsigned char* buffer);
};

}  // namespace exif
}  // namespace recorder
}  // namespace nelu

#endif  // NELU_RECORDER_EXIF_EXIF_GENERATOR_H_
