// Output files written whole or not at all (see output_file.h).
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <streambuf>

#include "capture/replace_file_internal.h"
#include "common/fd_io_internal.h"

namespace vrphoto {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

std::string Reason(int error) { return std::strerror(error); }

using nelu::DirectoryOf;

// Writes all of `data`; 0, or the errno of the failure.
int WriteAll(int fd, const char* data, size_t size) { return nelu::WriteFully(fd, data, size); }

// What an output path names: *target gets the path to rename over (links
// resolved), *existing and *mode whether a file is there and its
// permission bits.
struct Target {
  std::string path;
  bool existing = false;
  struct stat info {};
};

bool ResolveTarget(const std::string& path, Target* target, std::string* error) {
  if (path.empty()) {
    *error = "no output file given";
    return false;
  }
  if (path.back() == '/') {
    *error = "refusing to write " + path + ": it names a directory";
    return false;
  }
  target->path = path;
  target->existing = false;
  if (stat(path.c_str(), &target->info) != 0) {
    const int stat_error = errno;
    struct stat link;
    if (stat_error == ENOENT && lstat(path.c_str(), &link) == 0) {
      *error = "refusing to write " + path + ": a symbolic link to nothing";
      return false;
    }
    if (stat_error == ENOENT) return true;
    *error = "cannot write " + path + ": " + Reason(stat_error);
    return false;
  }
  if (S_ISDIR(target->info.st_mode)) {
    *error = "refusing to write " + path + ": it is a directory";
    return false;
  }
  if (!S_ISREG(target->info.st_mode)) {
    *error = "refusing to write " + path + ": not a regular file (a device, FIFO or socket)";
    return false;
  }
  // Only a file the caller could open for writing is replaced: the rename
  // alone needs no permission on the file itself. Opening a regular file
  // for writing (without truncation) changes nothing in it.
  const int probe = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) {
    *error = "cannot write " + path + ": " + Reason(errno);
    return false;
  }
  close(probe);
  struct stat link;
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
      *error = "cannot write " + path + ": " + Reason(errno);
      return false;
    }
    target->path = resolved;
  }
  target->existing = true;
  return true;
}

}  // namespace

// A stream buffer onto a descriptor that keeps the first write error.
class OutputFile::Buffer : public std::streambuf {
 public:
  explicit Buffer(int fd) : fd_(fd), data_(new char[kBufferSize]) {
    setp(data_.get(), data_.get() + kBufferSize);
  }

  int error() const { return error_; }
  uint64_t size() const { return drained_ + static_cast<uint64_t>(pptr() - pbase()); }

 protected:
  int_type overflow(int_type c) override {
    if (Drain() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* data, std::streamsize size) override {
    if (size >= static_cast<std::streamsize>(kBufferSize)) {
      if (Drain() != 0) return 0;
      if (Fail(WriteAll(fd_, data, static_cast<size_t>(size))) != 0) return 0;
      drained_ += static_cast<uint64_t>(size);
      return size;
    }
    return std::streambuf::xsputn(data, size);
  }

  int sync() override { return Drain() == 0 ? 0 : -1; }

 private:
  int Fail(int error) {
    if (error != 0 && error_ == 0) error_ = error;
    return error_;
  }
  // Writes the buffered bytes; 0, or the first error.
  int Drain() {
    if (error_ != 0) return error_;
    const size_t pending = static_cast<size_t>(pptr() - pbase());
    setp(data_.get(), data_.get() + kBufferSize);
    if (Fail(WriteAll(fd_, data_.get(), pending)) != 0) return error_;
    drained_ += pending;
    return 0;
  }

  int fd_;
  std::unique_ptr<char[]> data_;
  int error_ = 0;
  uint64_t drained_ = 0;  // bytes handed to write()
};

std::string OutputFileIdentity(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
  // Not there yet: the same name in the same directory, whichever way the
  // directory is reached.
  char directory[PATH_MAX];
  if (realpath(DirectoryOf(path).c_str(), directory) == nullptr) return "path " + path;
  return "path " + std::string(directory) + "/" + nelu::BaseNameOf(path);
}

bool SameOutputFile(const std::string& a, const std::string& b) {
  return OutputFileIdentity(a) == OutputFileIdentity(b);
}

bool CheckOutputPath(const std::string& path, std::string* error) {
  Target target;
  return ResolveTarget(path, &target, error);
}

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  stream_.reset();
  buffer_.reset();
  replacement_.Discard();
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  Discard();
  Target target;
  if (!ResolveTarget(path, &target, error)) return false;
  shown_ = path;
  target_ = target.path;
  const std::string directory = DirectoryOf(target_);
  // Unnamed until Commit where the file system allows, else under a name
  // of fixed length; removed when the process ends by SIGTERM, SIGINT or
  // SIGHUP. Created with 0666, so that the umask (and a default ACL)
  // applies as to any new file.
  nelu::CleanUpTemporaryFilesOnSignals();
  const int create_error = replacement_.Create(directory, ".vrphoto-", 0666);
  if (create_error != 0) {
    *error = "cannot create a temporary file in " + directory + " for " + path + ": " +
             Reason(create_error);
    return false;
  }
  const int fd = replacement_.fd();
  if (target.existing) {
    // A replaced file keeps its permission bits (and, for root, its owner).
    if (geteuid() == 0 && fchown(fd, target.info.st_uid, target.info.st_gid) != 0) {
      *error = "cannot give the new " + path + " its owner: " + Reason(errno);
      Discard();
      return false;
    }
    if (fchmod(fd, target.info.st_mode & 0777) != 0) {
      *error = "cannot give the new " + path + " its mode: " + Reason(errno);
      Discard();
      return false;
    }
  }
  buffer_ = std::make_unique<Buffer>(fd);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
  return true;
}

std::ostream& OutputFile::stream() { return *stream_; }

uint64_t OutputFile::size() const { return buffer_ == nullptr ? 0 : buffer_->size(); }

void OutputFile::Write(const void* data, size_t size) {
  stream_->write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

bool OutputFile::WriteFailed(std::string* error) const {
  if (stream_ == nullptr) return false;
  if (buffer_->error() != 0) {
    *error = "could not write " + shown_ + ": " + Reason(buffer_->error());
    return true;
  }
  if (!*stream_) {
    *error = "could not write " + shown_;
    return true;
  }
  return false;
}

bool OutputFile::Commit(std::string* error) {
  if (replacement_.fd() < 0 || stream_ == nullptr) {
    *error = "no output file open";
    return false;
  }
  stream_->flush();
  if (WriteFailed(error)) {
    Discard();
    return false;
  }
  // What appeared at the path since Open is checked again, so that a
  // device or FIFO put there meanwhile is not replaced.
  Target now;
  std::string changed;
  if (!ResolveTarget(shown_, &now, &changed) || now.path != target_) {
    *error = changed.empty() ? shown_ + " changed while it was being written" : changed;
    Discard();
    return false;
  }
  const char* step = "";
  const int rename_error = replacement_.RenameOver(target_, &step);
  Discard();
  if (rename_error != 0) {
    *error = (std::strcmp(step, "rename") == 0 ? "could not replace " : "could not write ") +
             shown_ + ": " + Reason(rename_error);
    return false;
  }
  const int sync_error = nelu::SyncDirectory(DirectoryOf(target_));
  if (sync_error != 0) {
    *error = "wrote " + shown_ + ", but could not sync its directory: " + Reason(sync_error);
    return false;
  }
  return true;
}

bool WriteOutputFile(const std::string& path, const std::string& bytes, std::string* error) {
  OutputFile file;
  if (!file.Open(path, error)) return false;
  file.Write(bytes.data(), bytes.size());
  return file.Commit(error);
}

}  // namespace vrphoto
