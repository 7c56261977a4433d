// EXIF insertion: puts the EXIF segment that the recorder's EXIF generator
// makes from a capture's camera metadata into an existing JPEG.
//
// Layout of every result: the start-of-image marker FF D8, the generator's
// segment of n bytes unchanged, then the input JPEG from its byte 2 on. The
// input is not parsed, so an EXIF segment it already has stays behind the
// new one. The generator receives the capture metadata, the device's
// manufacturer and model (system properties "ro.product.manufacturer" and
// "ro.product.model", "Tendaro" when unset) and two integers passed through
// (it writes them as the pixel width and height).
//
// Every function returns 0 on success and -1 on failure, logs under the
// module "[CaptureImageExtend]", throws nothing, and keeps no state between
// calls; calls on different files or streams may run concurrently. An input
// shorter than two bytes is refused, and so is a generator result outside
// 0..65535.
#ifndef NELU_EXIF_INSERT_H_
#define NELU_EXIF_INSERT_H_

#include <camera/CameraMetadata.h>
#include <utils/String8.h>

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <string>

#include "nelu/export.h"

// The job that AddExif2JpegThread hands to its worker thread: allocated with
// new, owned and deleted by the worker.
struct ExifJob {
  int exif_param_a;                  // the caller's first integer / 2 (toward zero)
  int exif_param_b;                  // the caller's second integer
  android::CameraMetadata metadata;  // copy of the caller's metadata
  android::String8 path;             // copy of the JPEG file path
};

// Reads the JPEG in `file` into *out with the EXIF segment inserted. Seeks to
// the end for the size, then reads from offset 2; the file is neither rewound
// nor closed. Returns -1 for a null file or string, a file whose size cannot
// be found, a file shorter than 2 bytes or a short read (*out is then left
// as it was).
NELU_EXPORT int ReadFileToStringLeft(FILE* file, std::string* out,
                                     const android::CameraMetadata& metadata, uint32_t first,
                                     uint32_t second);

// Reads the whole of `file` from its start into *out. A read that fails
// without reaching the end of the file is tried again, at most three times in
// all. Returns 0 when every byte was read; -1 for a null file or string, or
// when the end came early or the reads kept failing (*out then keeps the
// file's size, bytes not read are zero).
NELU_EXPORT int ReadFileToString(FILE* file, std::string* out);

// Copies the JPEG from `in` to `out` with the EXIF segment after the input's
// first two bytes (copied as they are). Stream errors are not examined.
// Returns -1 for a null stream, an input shorter than two bytes (nothing is
// written) or a generator result out of range.
NELU_EXPORT int AddExifInfoToJpegStream(std::istream* in, android::CameraMetadata& metadata,
                                        int first, int second, std::ostream* out);

// Rewrites the JPEG file at `path` with the EXIF segment inserted. The new
// contents go to a temporary file in the same directory, which is synced and
// then renamed over the original with the original's permission bits, and
// the directory is synced. Returns -1, with the original file unchanged and
// no temporary file left, when the file cannot be opened or read whole, is
// shorter than two bytes, is removed or replaced meanwhile, or the new
// contents cannot be written, synced or moved into place.
NELU_EXPORT int WriteFilefromString(const std::string& path, android::CameraMetadata& metadata,
                                    int first, int second);

// Thread body of AddExif2JpegThread: runs WriteFilefromString on the
// ExifJob* `job` (logging a failure), deletes the job and returns null.
NELU_EXPORT void* AddExif2JPEG(void* job);

// Rewrites the JPEG file at `path` like WriteFilefromString with first / 2
// and second, on one worker thread that is joined before the call returns.
// Returns 0 whatever the outcome; failures are only logged.
NELU_EXPORT int AddExif2JpegThread(android::String8 path, const android::CameraMetadata& metadata,
                                   int first, int second);

#endif  // NELU_EXIF_INSERT_H_
