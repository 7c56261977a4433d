// The vrphoto commands' output files: each one is written whole or not at
// all.
//
// The bytes go to a new temporary file in the target's directory; only when
// every byte is written, flushed and synced is it renamed over the target,
// and the directory synced. Until then the target is untouched. The
// temporary file has no name until the moment before the rename where the
// file system allows (O_TMPFILE), so that a kill leaves nothing; elsewhere
// it is named ".vrphoto-" and 12 letters (a fixed length, so that a target
// name of up to 255 bytes works) and removed whenever the write does not
// complete, on SIGTERM, SIGINT and SIGHUP too. A SIGKILL or power loss
// between the link and the rename (or during the write, without O_TMPFILE)
// can leave it. A path the
// command did not create is never removed or truncated. An existing target
// that is not a regular file (a device, FIFO, directory or socket) is
// refused, and so is a regular file the caller may not write; a symbolic
// link to a regular file is followed, so the link stays and its file is
// replaced. A replaced file keeps its permission bits; a new one gets 0666
// less the umask. Another hard link to a replaced file keeps the old bytes.
//
// Messages are one line naming the path and the system's reason, e.g.
// "could not write out.jpg: No space left on device".
#ifndef VRPHOTO_OUTPUT_FILE_H_
#define VRPHOTO_OUTPUT_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "capture/replace_file_internal.h"

namespace vrphoto {

// True when `path` may be written as an output: it does not exist (its
// directory must), or it is a regular file (or a link to one) the caller
// may write. False with a one-line reason in *error otherwise. Commands call
// this before any work; Open checks again.
bool CheckOutputPath(const std::string& path, std::string* error);

// What file the output path `path` names, as a key that two paths share
// exactly when they name one file: the inode when the file exists, else the
// name in its directory (links and ".." resolved).
std::string OutputFileIdentity(const std::string& path);

// True when the output paths `a` and `b` name one file (the same
// OutputFileIdentity). Commands with two outputs refuse such a pair.
bool SameOutputFile(const std::string& a, const std::string& b);

// One output file being written. Not copyable; single-threaded.
class OutputFile {
 public:
  OutputFile();
  ~OutputFile();  // removes the temporary file unless Commit succeeded
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Checks `path` as CheckOutputPath does and creates the temporary file
  // next to it. False with a one-line reason in *error.
  bool Open(const std::string& path, std::string* error);

  // A stream onto the temporary file (after a successful Open). The first
  // write error is kept and reported by Commit.
  std::ostream& stream();

  // Writes `size` bytes through stream().
  void Write(const void* data, size_t size);

  // Bytes written through stream() so far.
  uint64_t size() const;

  // True, with the one-line reason in *error, once a write through
  // stream() has failed.
  bool WriteFailed(std::string* error) const;

  // Flushes, syncs and closes the temporary file, renames it over the
  // target and syncs the directory. False with a one-line reason in *error
  // (then the target is as it was before Open, unless only the final
  // directory sync failed, which the message says).
  bool Commit(std::string* error);

 private:
  class Buffer;
  void Discard();

  std::string target_;  // the path renamed over (links resolved)
  std::string shown_;   // the path as the caller gave it, for messages
  nelu::ReplacementFile replacement_;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

// Writes `bytes` to `path` through an OutputFile. False with a one-line
// reason in *error; the target is then as it was.
bool WriteOutputFile(const std::string& path, const std::string& bytes, std::string* error);

}  // namespace vrphoto

#endif  // VRPHOTO_OUTPUT_FILE_H_
