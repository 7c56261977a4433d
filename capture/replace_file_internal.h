// Replacing a file by rename without leaving anything behind, shared by the
// EXIF rewrite and the vrphoto tool's outputs. Not installed.
//
// A ReplacementFile is made unnamed in the target's directory (O_TMPFILE),
// written and synced, then given a name there (linkat through
// /proc/self/fd) and renamed over the target, and the directory is synced.
// Where the file system has no O_TMPFILE (or /proc is missing) it is made
// under a name from the start. Its names are fixed-length,
// PREFIX + 12 random letters, whatever the target's name, so that a target
// name of up to 255 bytes works; they are removed on every path that does
// not rename them. A named temporary file therefore exists only from the
// link to the rename (a few system calls) with O_TMPFILE, and for the whole
// write without it; a SIGKILL or a power loss in that window leaves it.
//
// Every name a ReplacementFile gives its file is registered in a small
// async-signal-safe table while it exists. A program (the tool) may install
// CleanUpTemporaryFilesOnSignals() so that SIGTERM, SIGINT and SIGHUP
// remove the registered names before they end it; the library installs no
// handler, and blocks those signals in the calling thread while a name
// exists instead (ScopedTerminationBlock).
#ifndef NELU_CAPTURE_REPLACE_FILE_INTERNAL_H_
#define NELU_CAPTURE_REPLACE_FILE_INTERNAL_H_

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace nelu {

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread for its
// lifetime; one sent meanwhile is delivered when it ends. (A signal sent to
// the process may still reach another thread that does not block it.)
class ScopedTerminationBlock {
 public:
  ScopedTerminationBlock();
  ~ScopedTerminationBlock();
  ScopedTerminationBlock(const ScopedTerminationBlock&) = delete;
  ScopedTerminationBlock& operator=(const ScopedTerminationBlock&) = delete;

 private:
  sigset_t previous_;
};

// Installs handlers for SIGTERM, SIGINT and SIGHUP that remove the
// temporary names registered by ReplacementFile objects and then end the
// process by the signal as before. For programs only; a signal whose
// disposition is not the default (ignored, or handled) is left alone.
void CleanUpTemporaryFilesOnSignals();

// The directory part of `path` ("." for a bare name) and its last part.
std::string DirectoryOf(const std::string& path);
std::string BaseNameOf(const std::string& path);

// One replacement file. Not copyable; one thread at a time.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile();  // Discard()
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Makes the file in `directory` with `mode` (less the umask), writable,
  // named PREFIX + 12 letters when it needs a name. 0, or the error number
  // of the failure.
  int Create(const std::string& directory, const char* prefix, mode_t mode);

  int fd() const { return fd_; }
  // True when the file has a name in the directory now.
  bool named() const { return !name_.empty(); }

  // Syncs the file, names it when it has no name, renames it over
  // `target` (a name in the same directory) and closes it. 0, or the error
  // number, with *step set to "sync", "link", "rename" or "close"; after
  // the first three the target is as it was and the temporary file gone,
  // after "close" the target is already replaced. SIGTERM, SIGINT and
  // SIGHUP are blocked in the calling thread from the link to the rename.
  int RenameOver(const std::string& target, const char** step);

  // Closes the file and removes its name, if it has one.
  void Discard();

 private:
  int GiveName();
  // Tries fresh names (the prefix and random letters) in the directory until
  // `make` (0, or -1 with errno set) makes a file of one; that is then the
  // file's name. Else the errno, EEXIST after every attempt.
  int TakeName(const std::function<int(const std::string& name)>& make);
  std::string directory_;
  std::string prefix_;
  std::string name_;  // full path; "" while unnamed
  int slot_ = -1;     // its place in the table of names to remove on a signal
  int fd_ = -1;
};

// Test seam: with `named` true, files are made under a name from the start,
// as on a file system without O_TMPFILE.
void SetNamedReplacementFilesForTesting(bool named);

// fsync of a directory: 0, or the error number. A file system that cannot
// sync a directory (EINVAL) counts as done.
int SyncDirectory(const std::string& directory);

}  // namespace nelu

#endif  // NELU_CAPTURE_REPLACE_FILE_INTERNAL_H_
