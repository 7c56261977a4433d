// The locked, crash-safe rewrite of a photo file (see
// locked_rewrite_internal.h).
//
// The file is rewritten under an advisory lock (waited for at most a few
// seconds) so that the path names the old photo or the new one at every
// moment: the new contents go to a new file in the photo's directory that
// takes the photo's owner, group, mode and extended attributes and is
// renamed over it. Where a rename would change what the photo is (hard
// links, a directory the caller may not write, another owner, another
// writer holding it open) the photo is rewritten in place instead, with its
// old bytes kept in an undo copy beside it, termination signals held back,
// the new length reserved before the first byte changes and the original
// written back from memory when a write fails. Nothing is written that the
// caller could not have written with a plain open for writing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/locked_rewrite_internal.h"
#include "capture/replace_file_internal.h"
#include "common/capture_log_internal.h"
#include "common/fd_io_internal.h"

namespace {

using nelu::ErrnoText;
using nelu::module::kCaptureImageExtend;

#define LOGE(sig, fmt, ...) NELU_LOGE(kCaptureImageExtend, sig, fmt, ##__VA_ARGS__)

// strerror_r in either of its two forms.
[[maybe_unused]] const char* ErrorText(char* result, char* /*buffer*/) { return result; }
[[maybe_unused]] const char* ErrorText(int result, char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}

// A file descriptor owned by the holder.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(-1); }

  // Takes `fd`, closing the one held before; a failed close of a read-only
  // descriptor loses nothing, so its result is not needed.
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes the descriptor and reports the result (errno set on failure).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when size, mtime and ctime are those of `before`.
bool Unchanged(const struct stat& now, const struct stat& before) {
  return now.st_size == before.st_size && now.st_mtim.tv_sec == before.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
         now.st_ctim.tv_sec == before.st_ctim.tv_sec &&
         now.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
}

// Reads all of *out (sized by the caller) from offset 0; false with errno
// set (0 for an early end of file) when fewer bytes arrive.
bool ReadAllAt(int fd, std::string* out) {
  const int error = nelu::PreadFully(fd, &(*out)[0], out->size(), 0);
  if (error != 0) errno = error < 0 ? 0 : error;
  return error == 0;
}

// Writes all of `data` from offset 0; false with errno set on failure.
bool WriteAllAt(int fd, const std::string& data) {
  const int error = nelu::PwriteFully(fd, data.data(), data.size(), 0);
  if (error != 0) errno = error;
  return error == 0;
}

// Reserves storage for the first `length` bytes of the file, so that
// writing them cannot run out of space; returns 0 or an error number. Where
// the filesystem can, the reservation leaves the file's size as it is
// (*size_kept true), so that a writer appending meanwhile finds the file as
// it was and nothing of it is changed; elsewhere the file grows to `length`
// with zeros at once.
int Reserve(int fd, off_t length, bool* size_kept) {
  int error;
  do {
    error = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) == 0 ? 0 : errno;
  } while (error == EINTR);
  *size_kept = error == 0;
  if (error != EOPNOTSUPP && error != ENOSYS) return error;
  do {
    error = ::posix_fallocate(fd, 0, length);
  } while (error == EINTR);
  return error;
}

// Puts `original` back as the whole file through `fd` and syncs it; logs
// and returns false when that fails too.
bool Restore(int fd, const std::string& original, const char* signature) {
  if (!WriteAllAt(fd, original) || ::ftruncate(fd, static_cast<off_t>(original.size())) != 0 ||
      ::fsync(fd) != 0) {
    LOGE(signature, "Restore error: %s", ErrnoText(errno).c_str());
    return false;
  }
  return true;
}

// Restore() through a new descriptor, for when the one that wrote is gone;
// only while `path` still names the file `locked` describes.
bool RestoreByPath(const std::string& path, const struct stat& locked, const std::string& original,
                   const char* signature) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat now;
  if (!fd.valid() || ::fstat(fd.get(), &now) != 0 || !SameFile(now, locked)) {
    LOGE(signature, "Restore error: %s", ErrnoText(errno).c_str());
    return false;
  }
  if (!Restore(fd.get(), original, signature)) return false;
  if (!fd.Close()) {
    LOGE(signature, "Restore error: %s", ErrnoText(errno).c_str());
    return false;
  }
  return true;
}

using Clock = std::chrono::steady_clock;

std::atomic<void (*)()> g_before_last_check_hook{nullptr};
std::atomic<int> g_lock_wait_ms{nelu::kPhotoLockWaitMs};

void RunBeforeLastCheckHook() {
  if (void (*hook)() = g_before_last_check_hook.load()) hook();
}

// Takes flock(LOCK_EX) on `fd` before `deadline`, trying again after short
// sleeps while another holds it. 0, ETIMEDOUT, or flock's error number.
int LockBefore(int fd, Clock::time_point deadline) {
  std::chrono::microseconds pause(500);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return ETIMEDOUT;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(pause, deadline - now + std::chrono::microseconds(1)));
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
}

// True when a descriptor (of any process, this one included) has the file
// open for writing: a read lease is refused then. The lease is given back
// at once; should a writer open the file in that instant, the lease break
// is signalled with SIGURG, which is ignored unless handled, instead of
// SIGIO, which would end the process. A lease this caller may not take (it
// does not own the file) or a file system without leases says nothing.
bool OpenForWritingElsewhere(int read_fd) {
  ::fcntl(read_fd, F_SETSIG, SIGURG);
  if (::fcntl(read_fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(read_fd, F_SETLEASE, F_UNLCK);
    return false;
  }
  return errno == EAGAIN;
}

// True when a rename cannot keep what the photo is, as far as can be told
// before a new file is made: hard links, another owner (for a caller that
// is not root), a directory the caller may not write, or another writer
// holding the file open.
bool MustRewriteInPlace(int lock_fd, const struct stat& locked, const std::string& directory) {
  if (locked.st_nlink != 1) return true;
  if (::geteuid() != 0 && locked.st_uid != ::geteuid()) return true;
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return true;
  return OpenForWritingElsewhere(lock_fd);
}

// The names of the extended attributes of `fd`; false when they cannot be
// listed (a file system without them has none).
bool AttributeNames(int fd, std::vector<std::string>* names) {
  names->clear();
  std::string list;
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP || errno == EOPNOTSUPP;
    list.assign(static_cast<size_t>(size), '\0');
    const ssize_t got = size == 0 ? 0 : ::flistxattr(fd, &list[0], list.size());
    if (got >= 0) {
      list.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return false;  // grew meanwhile: ask again
  }
  for (size_t at = 0; at < list.size();) {
    const size_t end = list.find('\0', at);
    const size_t stop = end == std::string::npos ? list.size() : end;
    if (stop > at) names->push_back(list.substr(at, stop - at));
    at = stop + 1;
  }
  return true;
}

// Gives the new file `to` the owner, group, extended attributes and mode of
// the photo `from`. False when any of them cannot be given.
bool CopyIdentity(int from, const struct stat& photo, int to) {
  struct stat mine;
  if (::fstat(to, &mine) != 0) return false;
  if ((mine.st_uid != photo.st_uid || mine.st_gid != photo.st_gid) &&
      ::fchown(to, photo.st_uid, photo.st_gid) != 0) {
    return false;
  }
  std::vector<std::string> names;
  if (!AttributeNames(from, &names)) return false;
  for (const std::string& name : names) {
    std::string value;
    for (;;) {
      const ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
      if (size < 0) return false;
      value.assign(static_cast<size_t>(size), '\0');
      const ssize_t got = size == 0 ? 0 : ::fgetxattr(from, name.c_str(), &value[0], value.size());
      if (got >= 0) {
        value.resize(static_cast<size_t>(got));
        break;
      }
      if (errno != ERANGE) return false;
    }
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  // Attributes the new file got by itself (a default ACL of the directory)
  // that the photo does not have.
  std::vector<std::string> own;
  if (!AttributeNames(to, &own)) return false;
  for (const std::string& name : own) {
    if (std::find(names.begin(), names.end(), name) == names.end() &&
        ::fremovexattr(to, name.c_str()) != 0) {
      return false;
    }
  }
  if (::fchmod(to, photo.st_mode & 07777) != 0 || ::fstat(to, &mine) != 0) return false;
  return mine.st_uid == photo.st_uid && mine.st_gid == photo.st_gid &&
         (mine.st_mode & 07777) == (photo.st_mode & 07777);
}

enum class Outcome { kDone, kFailed, kInPlace };

// The default rewrite: the new contents in a new file that takes the
// photo's identity and is renamed over `resolved`. kInPlace when the new
// file cannot be made in the directory or cannot take that identity.
Outcome ReplaceByRename(int lock_fd, const struct stat& locked, const std::string& resolved,
                        const std::string& directory, const std::string& updated,
                        const char* signature) {
  nelu::ReplacementFile replacement;
  int error = replacement.Create(directory, ".exif-", 0600);
  if (error == EACCES || error == EPERM || error == EROFS) return Outcome::kInPlace;
  if (error != 0) {
    LOGE(signature, "Write error: %s", ErrnoText(error).c_str());
    return Outcome::kFailed;
  }
  // SIGTERM, SIGINT and SIGHUP wait while the file has a name.
  std::unique_ptr<nelu::ScopedTerminationBlock> block;
  if (replacement.named()) block.reset(new nelu::ScopedTerminationBlock());
  if (!WriteAllAt(replacement.fd(), updated)) {
    LOGE(signature, "Write error: %s", ErrnoText(errno).c_str());
    return Outcome::kFailed;
  }
  // After the bytes: a write by a caller without CAP_FSETID clears set-id
  // bits and file capabilities.
  if (!CopyIdentity(lock_fd, locked, replacement.fd())) return Outcome::kInPlace;
  RunBeforeLastCheckHook();
  struct stat now;
  struct stat named;
  if (::fstat(lock_fd, &now) != 0 || !Unchanged(now, locked) ||
      ::stat(resolved.c_str(), &named) != 0 || !SameFile(named, locked)) {
    LOGE(signature, "File changed");
    return Outcome::kFailed;
  }
  const char* step = "";
  error = replacement.RenameOver(resolved, &step);
  if (error != 0) {
    if (std::strcmp(step, "sync") == 0) {
      LOGE(signature, "Sync error: %s", ErrnoText(error).c_str());
    } else if (std::strcmp(step, "close") == 0) {
      LOGE(signature, "Close error: %s", ErrnoText(error).c_str());
    } else {
      LOGE(signature, "Write error: %s", ErrnoText(error).c_str());
    }
    return Outcome::kFailed;
  }
  error = nelu::SyncDirectory(directory);
  if (error != 0) {
    LOGE(signature, "Sync error: %s", ErrnoText(error).c_str());
    return Outcome::kFailed;
  }
  return Outcome::kDone;
}

// The undo copy of an in-place rewrite: the old bytes in a file beside the
// photo, synced before the first byte of the photo changes.
class UndoCopy {
 public:
  UndoCopy() = default;
  UndoCopy(const UndoCopy&) = delete;
  UndoCopy& operator=(const UndoCopy&) = delete;

  // Makes it in `directory` for the photo `resolved`. False only when one
  // is there already (logged); a copy that cannot be made is done without.
  bool Make(const std::string& resolved, const std::string& directory, const struct stat& photo,
            const std::string& original, const char* signature) {
    const std::string base = nelu::BaseNameOf(resolved);
    path_ = directory + "/" +
            (base.size() + 6 <= NAME_MAX ? "." + base + ".undo"
                                         : ".undo-" + std::to_string(photo.st_ino));
    // Written whole before it gets its name, so that it is there complete
    // or not at all.
    struct stat existing;
    if (::lstat(path_.c_str(), &existing) == 0) {
      LOGE(signature, "Undo copy exists: %s", path_.c_str());
      path_.clear();
      return false;
    }
    nelu::ReplacementFile copy;
    const char* step = "";
    if (copy.Create(directory, ".exif-", 0600) != 0 || !WriteAllAt(copy.fd(), original) ||
        copy.RenameOver(path_, &step) != 0 || nelu::SyncDirectory(directory) != 0) {
      Remove();  // done without one
    }
    return true;
  }

  void Remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
  }
  // Leaves the copy where it is (the photo could not be put back).
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

// The in-place rewrite through `out`, the photo open for writing.
int RewriteInPlace(Fd& out, const struct stat& locked, const std::string& path,
                   const std::string& resolved, const std::string& directory,
                   const std::string& original, const std::string& updated, const char* signature) {
  // From the undo copy to the end, termination signals wait.
  nelu::ScopedTerminationBlock block;
  UndoCopy undo;
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0 &&
      !undo.Make(resolved, directory, locked, original, signature)) {
    return -1;
  }
  struct stat now;
  const off_t old_size = static_cast<off_t>(original.size());
  const off_t new_size = static_cast<off_t>(updated.size());
  bool size_kept = true;
  if (new_size > old_size) {
    const int error = Reserve(out.get(), new_size, &size_kept);
    if (error != 0) {
      LOGE(signature, "Write error: %s", ErrnoText(error).c_str());
      // The bytes are as they were; a reservation that grew the file before
      // it failed is taken back.
      if (::fstat(out.get(), &now) == 0 && now.st_size != old_size &&
          ::ftruncate(out.get(), old_size) != 0) {
        LOGE(signature, "Restore error: %s", ErrnoText(errno).c_str());
        undo.Keep();
        return -1;
      }
      undo.Remove();
      return -1;
    }
  }
  RunBeforeLastCheckHook();
  // Checked again right before the first byte changes. A reservation moves
  // the times (and grows the file where it cannot keep its size), so only
  // the size it leaves can be compared.
  bool same;
  if (new_size <= old_size) {
    same = ::fstat(out.get(), &now) == 0 && Unchanged(now, locked);
  } else {
    same = ::fstat(out.get(), &now) == 0 && now.st_size == (size_kept ? old_size : new_size);
  }
  if (!same) {
    LOGE(signature, "File changed");
    undo.Remove();
    return -1;
  }

  bool restored = true;
  if (!WriteAllAt(out.get(), updated) ||
      (new_size < old_size && ::ftruncate(out.get(), new_size) != 0)) {
    LOGE(signature, "Write error: %s", ErrnoText(errno).c_str());
    restored = Restore(out.get(), original, signature);
  } else if (::fsync(out.get()) != 0) {
    LOGE(signature, "Sync error: %s", ErrnoText(errno).c_str());
    restored = Restore(out.get(), original, signature);
  } else if (!out.Close()) {
    LOGE(signature, "Close error: %s", ErrnoText(errno).c_str());
    restored = RestoreByPath(path, locked, original, signature);
  } else {
    undo.Remove();
    return 0;
  }
  if (restored) {
    undo.Remove();
  } else {
    undo.Keep();
  }
  return -1;
}

}  // namespace

namespace nelu {

std::string ErrnoText(int error) {
  char buffer[256] = {};
  return ErrorText(strerror_r(error, buffer, sizeof(buffer)), buffer);
}
void SetBeforeLastCheckHookForTesting(void (*hook)()) { g_before_last_check_hook.store(hook); }

void SetLockWaitForTesting(int milliseconds) {
  g_lock_wait_ms.store(milliseconds < 0 ? kPhotoLockWaitMs : milliseconds);
}

int RewritePhoto(const std::string& path, const char* signature, const PhotoTransform& transform) {
  // Open, lock, and make sure the lock is on the file the path names: a
  // rewrite that replaced the file meanwhile (this function's own rename, or
  // another program's) leaves this descriptor on a file nobody sees any
  // more, and the call starts again on the new one.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(g_lock_wait_ms.load());
  Fd lock;
  struct stat locked;
  for (;;) {
    // Non-blocking, so that a FIFO cannot hold the call up; the flag
    // changes nothing for a regular file.
    lock.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!lock.valid()) {
      LOGE(signature, "Open error");
      return -1;
    }
    if (::fstat(lock.get(), &locked) != 0) {
      LOGE(signature, "Read error");
      return -1;
    }
    if (!S_ISREG(locked.st_mode)) {
      LOGE(signature, "Not a regular file");
      return -1;
    }
    const int error = LockBefore(lock.get(), deadline);
    if (error == ETIMEDOUT) {
      LOGE(signature, "Lock timeout: %s is locked by another process", path.c_str());
      return -1;
    }
    if (error != 0) {
      LOGE(signature, "Lock error: %s", ErrnoText(error).c_str());
      return -1;
    }
    struct stat named;
    if (::fstat(lock.get(), &locked) != 0) {
      LOGE(signature, "Read error");
      return -1;
    }
    if (::stat(path.c_str(), &named) == 0 && SameFile(named, locked)) break;
    if (Clock::now() >= deadline) {
      LOGE(signature, "File changed");
      return -1;
    }
  }

  if (locked.st_size < 0 ||
      static_cast<unsigned long long>(locked.st_size) > std::string().max_size()) {
    LOGE(signature, "Read error");
    return -1;
  }
  std::string original(static_cast<size_t>(locked.st_size), '\0');
  if (!ReadAllAt(lock.get(), &original)) {
    LOGE(signature, "Read error");
    return -1;
  }
  std::string updated;
  if (!transform(original, locked, &updated)) return -1;

  // The path must still name the locked file. Where it is (links resolved)
  // and whether a rename can keep what it is are settled before this call
  // opens it for writing, since that descriptor would count as a writer.
  struct stat named;
  if (::stat(path.c_str(), &named) != 0 || !SameFile(named, locked)) {
    LOGE(signature, "File changed");
    return -1;
  }
  char resolved_buffer[PATH_MAX];
  if (::realpath(path.c_str(), resolved_buffer) == nullptr) {
    LOGE(signature, "Open error");
    return -1;
  }
  const std::string resolved(resolved_buffer);
  const std::string directory = DirectoryOf(resolved);
  bool in_place = MustRewriteInPlace(lock.get(), locked, directory);

  // Opening it for writing is what proves the caller may change it. No
  // O_TRUNC: nothing changes until the space is reserved.
  Fd out(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!out.valid()) {
    LOGE(signature, "Open error");
    return -1;
  }
  // A writer that does not take the lock may have grown or changed the
  // file since it was read.
  struct stat now;
  if (::fstat(out.get(), &now) != 0 || !SameFile(now, locked) || !Unchanged(now, locked)) {
    LOGE(signature, "File changed");
    return -1;
  }
  if (!in_place) {
    const Outcome outcome =
        ReplaceByRename(lock.get(), locked, resolved, directory, updated, signature);
    if (outcome == Outcome::kDone) return 0;
    if (outcome == Outcome::kFailed) return -1;
  }
  return RewriteInPlace(out, locked, path, resolved, directory, original, updated, signature);
}

}  // namespace nelu
