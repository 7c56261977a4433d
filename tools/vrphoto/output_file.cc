// Output files written whole or not at all (see output_file.h).
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <streambuf>

namespace vrphoto {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

std::string Reason(int error) { return std::strerror(error); }

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes all of `data`; 0, or the errno of the failure.
int WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return 0;
}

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

bool CheckOutputPath(const std::string& path, std::string* error) {
  Target target;
  return ResolveTarget(path, &target, error);
}

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  stream_.reset();
  buffer_.reset();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  Discard();
  Target target;
  if (!ResolveTarget(path, &target, error)) return false;
  shown_ = path;
  target_ = target.path;
  const std::string directory = DirectoryOf(target_);
  // A new name in the target's directory, created with 0666 so that the
  // umask (and a default ACL) applies as to any new file.
  std::random_device random;
  std::mt19937 generator(random());
  const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  int fd = -1;
  int create_error = 0;
  std::string name;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::string suffix;
    for (int i = 0; i < 8; ++i) suffix += kLetters[generator() % (sizeof(kLetters) - 1)];
    name = directory + "/." + BaseOf(target_) + ".vrphoto-" + suffix;
    fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    create_error = errno;
    if (fd < 0 && create_error != EEXIST) break;
  }
  if (fd < 0) {
    *error = "cannot create a temporary file in " + directory + " for " + path + ": " +
             Reason(create_error);
    return false;
  }
  fd_ = fd;
  temporary_ = name;
  if (target.existing) {
    // A replaced file keeps its permission bits (and, for root, its owner).
    if (geteuid() == 0 && fchown(fd_, target.info.st_uid, target.info.st_gid) != 0) {
      *error = "cannot give the new " + path + " its owner: " + Reason(errno);
      Discard();
      return false;
    }
    if (fchmod(fd_, target.info.st_mode & 0777) != 0) {
      *error = "cannot give the new " + path + " its mode: " + Reason(errno);
      Discard();
      return false;
    }
  }
  buffer_ = std::make_unique<Buffer>(fd_);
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
  if (fd_ < 0 || stream_ == nullptr) {
    *error = "no output file open";
    return false;
  }
  stream_->flush();
  if (WriteFailed(error)) {
    Discard();
    return false;
  }
  if (fsync(fd_) != 0) {
    *error = "could not write " + shown_ + ": " + Reason(errno);
    Discard();
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    *error = "could not write " + shown_ + ": " + Reason(errno);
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
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    *error = "could not replace " + shown_ + ": " + Reason(errno);
    Discard();
    return false;
  }
  temporary_.clear();
  Discard();
  const std::string directory = DirectoryOf(target_);
  const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int sync_error = dir < 0 ? errno : 0;
  if (dir >= 0) {
    if (fsync(dir) != 0) sync_error = errno;
    close(dir);
  }
  // File systems that cannot sync a directory say EINVAL; the rename is
  // then as durable as they make it.
  if (sync_error != 0 && sync_error != EINVAL) {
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
