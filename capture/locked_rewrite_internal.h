// The locked, crash-safe rewrite of a photo file, used by the EXIF insertion
// and shared with the vrphoto tool. Not installed.
#ifndef NELU_CAPTURE_LOCKED_REWRITE_INTERNAL_H_
#define NELU_CAPTURE_LOCKED_REWRITE_INTERNAL_H_

#include <sys/stat.h>

#include <functional>
#include <string>

namespace nelu {

// Makes a photo's new contents from its current bytes and status (taken
// under the lock). Returns false, after logging or recording why, to leave
// the file alone.
using PhotoTransform =
    std::function<bool(const std::string& contents, const struct stat& status, std::string* out)>;

// How long RewritePhoto waits for the lock on a photo: 5 seconds.
constexpr int kPhotoLockWaitMs = 5000;

// Rewrites the regular file at `path` (symbolic links followed) with the
// contents `transform` makes from it, so that the path always names either
// the old file or the new one, whole, even when the process is killed.
//
// Steps: opens the file for reading and takes flock(LOCK_EX) on it, waiting
// at most kPhotoLockWaitMs in all; once the lock is held the path must
// still name the locked file (else it is opened and locked again, within
// the same wait). Reads it whole and calls `transform`. Opens the file for
// writing without truncation (the proof that the caller may change it).
// Then, by default, the new contents go to a new file in the photo's
// directory (unnamed, O_TMPFILE, where the file system allows), which gets
// the photo's owner, group, extended attributes (ACLs included) and mode,
// is synced, named, renamed over the photo, and the directory is synced.
// The lock is held until the call returns, so rewrites through this
// function serialize per file (a waiter that finds the path naming a new
// file takes the new file's lock).
//
// The rewrite is made in place instead, where a rename would change what
// the photo is: it has several hard links, its directory is not writable,
// it belongs to another user (and the caller is not root), another
// descriptor (of any process) has it open for writing (its writes go on
// into the one file), or its owner, group, mode or an extended attribute
// cannot be given to a new file. In place, the new length is reserved
// first, the contents written from offset 0, the file truncated when they
// are shorter and synced; SIGTERM, SIGINT and SIGHUP are blocked in the
// calling thread meanwhile (delivered after), and when the directory is
// writable the old bytes are first kept, synced, in the undo copy
// ".NAME.undo" beside the photo (".undo-INODE" for names too long for
// that), removed once the rewrite is done or undone.
//
// What a kill leaves: the old photo or the new one. On the default path the
// temporary file has no name until just before the rename; the one window
// left is a SIGKILL or power loss during those two system calls (linkat and
// rename, about 0.1 ms), which leaves the old photo and a complete copy of
// the new one beside it, named ".exif-" and 12 letters. (Without O_TMPFILE
// that name exists for the whole write, and only SIGKILL and power loss can
// leave it.) In place, a SIGKILL or a
// power loss while the bytes are written leaves the photo part new, part
// old, with the undo copy holding the old file when there is one; an
// existing undo copy makes later rewrites of that photo refuse ("Undo copy
// exists") until it is dealt with.
//
// Returns 0 on success, else -1 after logging under the module
// "[CaptureImageExtend]" and `signature` at error priority:
//   "Open error"          the file cannot be opened for reading, or for
//                         writing (the file is unchanged);
//   "Not a regular file"  a directory, device, FIFO or socket;
//   "Lock timeout: PATH is locked by another process"  the lock was not
//                         had within kPhotoLockWaitMs; "Lock error: %s"
//                         flock failed otherwise;
//   "Read error"          fewer bytes than its size could be read;
//   "File changed"        the path no longer names the file that was read,
//                         or its size, mtime or ctime changed meanwhile (a
//                         writer that does not take the lock); unchanged;
//   "Undo copy exists: %s" an earlier in-place rewrite of the photo was
//                         interrupted; unchanged;
//   "Write error: %s"     the new file could not be made or written, the
//                         reservation (full disk, file size limit), a write
//                         or the truncation failed, or the rename;
//                         "Sync error: %s" fsync failed; "Close error: %s"
//                         close failed. The photo is then as it was (in
//                         place, the original bytes are written back from
//                         memory; "Restore error: %s" says that failed, and
//                         the undo copy is kept), except after a "Sync
//                         error" of the directory or a "Close error" of
//                         the new file, which come once the photo holds the
//                         new contents.
// `transform` returning false gives -1 with nothing more logged. A writer
// that ignores the lock can still slip in between the last check and the
// rename (or the first write).
int RewritePhoto(const std::string& path, const char* signature, const PhotoTransform& transform);

// Test seams: `hook` (null: none) runs right before the last check that
// the photo is unchanged (after the new file is written, or after the
// reservation in place), where another writer may act; the lock wait is
// `milliseconds` (negative: kPhotoLockWaitMs).
void SetBeforeLastCheckHookForTesting(void (*hook)());
void SetLockWaitForTesting(int milliseconds);

// strerror_r's text for `error`; thread-safe.
std::string ErrnoText(int error);

}  // namespace nelu

#endif  // NELU_CAPTURE_LOCKED_REWRITE_INTERNAL_H_
