// Internals of the EXIF insertion, shared with the vrphoto tool: the locked
// in-place rewrite of a photo file. Not installed.
#ifndef NELU_CAPTURE_EXIF_INSERT_INTERNAL_H_
#define NELU_CAPTURE_EXIF_INSERT_INTERNAL_H_

#include <sys/stat.h>

#include <functional>
#include <string>

namespace nelu {

// Makes a photo's new contents from its current bytes and status (taken
// under the lock). Returns false, after logging or recording why, to leave
// the file alone.
using PhotoTransform =
    std::function<bool(const std::string& contents, const struct stat& status, std::string* out)>;

// Rewrites the regular file at `path` (symbolic links followed) in place
// with the contents `transform` makes from it, so that its inode, owner,
// group, mode, hard links and extended attributes stay as they are.
//
// Steps: opens the file for reading and takes flock(LOCK_EX) on it; once the
// lock is held the path must still name the locked file (else it is opened
// again, a few times at most). Reads it whole, calls `transform`, opens the
// file for writing without truncation (the proof that the caller may write
// it), reserves the new length, writes the new contents from offset 0,
// truncates when they are shorter, syncs and closes. The lock is held until
// the call returns, so rewrites through this function serialize per file.
//
// Returns 0 on success, else -1 after logging under the module
// "[CaptureImageExtend]" and `signature` at error priority:
//   "Open error"          the file cannot be opened for reading, or for
//                         writing (the file is unchanged);
//   "Not a regular file"  a directory, device, FIFO or socket;
//   "Read error"          fewer bytes than its size could be read;
//   "File changed"        the path no longer names the file that was read,
//                         or its size, mtime or ctime changed meanwhile (a
//                         writer that does not take the lock); unchanged;
//   "Write error: %s"     the reservation (full disk, file size limit), a
//                         write or the truncation failed; "Sync error: %s"
//                         fsync failed; "Close error: %s" close failed.
//                         After these the original bytes are written back
//                         from memory; "Restore error: %s" says that failed.
// `transform` returning false gives -1 with nothing more logged. The one
// risk left is a crash or power loss while the new contents are being
// written: the file may then hold part of each. A writer that ignores the
// lock can still slip in between the last check and the first write.
int RewritePhotoInPlace(const std::string& path, const char* signature,
                        const PhotoTransform& transform);

// Test seam: `hook` (null: none) runs right after the new length has been
// reserved, where another writer may act before the last check.
void SetAfterReserveHookForTesting(void (*hook)());

}  // namespace nelu

#endif  // NELU_CAPTURE_EXIF_INSERT_INTERNAL_H_
