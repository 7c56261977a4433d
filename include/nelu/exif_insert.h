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
// calls; calls on different files or streams may run concurrently, and file
// rewrites of one file serialize on an advisory lock. An input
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

// Rewrites the JPEG file at `path` (symbolic links followed) with the EXIF
// segment inserted, so that the path names the old file or the new one,
// whole, whenever the process is killed or the power fails. The file keeps
// its owner, group, mode, hard links and extended attributes (ACLs
// included). The caller needs write permission on the file itself (it is
// opened for writing, without truncation, before anything changes); where
// that open fails the result is "Open error" and -1, as for any file it
// cannot open.
//
// By default the new contents go to a new, unnamed file in the photo's
// directory that takes the photo's owner, group, mode and attributes, is
// synced and renamed over the photo, and the directory is synced: a kill
// leaves nothing else behind (a SIGKILL or power loss in the instant
// between the new file's link and its rename leaves a complete new copy
// beside the old photo, named ".exif-" and 12 letters). The directory needs
// room for the second copy. Where a rename would change what the photo is
// (several hard links, a directory the caller may not write, another
// user's file for a caller that is not root, another descriptor holding it
// open for writing, an owner or attribute a new file cannot take), the
// photo is rewritten in place: its old bytes are first kept in the undo
// copy ".NAME.undo" beside it when the directory is writable (removed when
// the rewrite is done or undone), SIGTERM, SIGINT and SIGHUP are held back
// in the calling thread until the rewrite is done, the new length is
// reserved before the first byte changes, and a write, truncation or sync
// that fails has the original bytes written back from memory. There a
// SIGKILL or power loss during the write can leave part of the old and
// part of the new bytes, the undo copy holding the old file; a photo with
// an undo copy beside it is refused ("Undo copy exists: ...") until the
// copy is put back or removed.
//
// Concurrency: the call takes flock(LOCK_EX) on the file before reading it,
// waiting at most 5 seconds ("Lock timeout: PATH is locked by another
// process" and -1 after that), and holds it to the end, after checking that
// the path still names the locked file, so insertions through this library
// on one file serialize: N successful calls leave N segments. A writer that
// does not take the lock and changes the file's size, mtime or ctime
// between the read and the rewrite gives "File changed" and -1 with the
// file untouched. Memory: the file's size twice, plus the segment.
//
// Returns 0 on success, else -1 (logged) with the file as it was: it cannot
// be opened for reading or writing ("Open error"), is not a regular file,
// is locked too long, is shorter than two bytes, cannot be read whole
// ("Read error"), is removed, replaced or changed meanwhile ("File
// changed"), or space, writing or syncing fails ("Write error: ...", "Sync
// error: ..."; a failed sync of the directory comes after the rename).
NELU_EXPORT int WriteFilefromString(const std::string& path, android::CameraMetadata& metadata,
                                    int first, int second);

// Thread body of AddExif2JpegThread: runs WriteFilefromString on the
// ExifJob* `job` (logging a failure), deletes the job and returns null.
NELU_EXPORT void* AddExif2JPEG(void* job);

// Rewrites the JPEG file at `path` like WriteFilefromString with first / 2
// and second, on one worker thread that is joined before the call returns.
// Returns 0 whatever the outcome; a failure is only logged (the worker adds
// "Encode JPEG fail" after the rewrite's own line).
NELU_EXPORT int AddExif2JpegThread(android::String8 path, const android::CameraMetadata& metadata,
                                   int first, int second);

#endif  // NELU_EXIF_INSERT_H_
