// Input files that are regular files only (see input_file.h).
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <streambuf>

#include "common/fd_io_internal.h"

namespace vrphoto {
namespace {

// Opens regular files and reads them, either through a seekable stream or whole into a string.
// Open and OpenSame obtain a descriptor and pass it to Adopt, which layers a Buffer and then an
// istream over it. The Buffer tracks its own file position, so ReadAll, which goes to the
// descriptor directly, does not move the stream. One of the two opening calls must succeed before
// stream() is used.
constexpr size_t kBufferSize = 64 * 1024;

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

}  // namespace

// A read-only, seekable stream buffer over a descriptor. The buffered bytes
// stay valid across seeks, so a reader that asks for the end of the file
// and seeks back keeps its buffer.
class InputFile::Buffer : public std::streambuf {
 public:
  explicit Buffer(int fd) : fd_(fd), data_(new char[kBufferSize]) {
    // An empty get area makes the first read call underflow.
    setg(data_.get(), data_.get(), data_.get());
  }

  int error() const { return error_; }

 protected:
  int_type underflow() override {
    const off_t position = Position();
    if (position >= offset_ && position < offset_ + static_cast<off_t>(length_)) {
      SetInside(position);
      return traits_type::to_int_type(*gptr());
    }
    ssize_t got;
    // A signal may interrupt pread before any byte arrives, so EINTR means try again.
    do {
      got = pread(fd_, data_.get(), kBufferSize, position);
    } while (got < 0 && errno == EINTR);
    offset_ = position;
    // A short read is normal: a 70000-byte file fills 65536 bytes, then 4464 at offset 65536, then
    // 0 at the end. After a failure the length is 0 and the position stays put.
    length_ = got > 0 ? static_cast<size_t>(got) : 0;
    outside_ = false;
    setg(data_.get(), data_.get(), data_.get() + length_);
    // The stream sees plain end of file for a failure too; error_ is what lets ReadFailed tell
    // them apart.
    if (got < 0 && error_ == 0) error_ = errno;
    return got > 0 ? traits_type::to_int_type(*gptr()) : traits_type::eof();
  }

  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override {
    if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
    off_t base = 0;
    if (dir == std::ios_base::cur) {
      base = Position();
    } else if (dir == std::ios_base::end) {
      struct stat info;
      // The size is asked for at the time of the seek, so it can differ from the size at opening.
      if (fstat(fd_, &info) != 0) return pos_type(off_type(-1));
      base = info.st_size;
    }
    return seekpos(pos_type(base + off), which);
  }

  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    const off_t position = static_cast<off_t>(pos);
    if ((which & std::ios_base::in) == 0 || position < 0) return pos_type(off_type(-1));
    // The end of the buffer counts as inside here, unlike in underflow, which must read on from
    // there. With offset_ 65536 and length_ 1000, position 66000 lands on data_[464].
    if (position >= offset_ && position <= offset_ + static_cast<off_t>(length_)) {
      SetInside(position);
    } else {
      // No read happens here. offset_ and length_ still describe data_, so seeking back into that
      // range needs no new read.
      outside_ = true;
      position_ = position;
      setg(data_.get(), data_.get(), data_.get());
    }
    return pos;
  }

 private:
  off_t Position() const {
    return outside_ ? position_ : offset_ + static_cast<off_t>(gptr() - eback());
  }
  // Requires offset_ <= position <= offset_ + length_; otherwise the pointers would leave the
  // valid bytes.
  void SetInside(off_t position) {
    outside_ = false;
    setg(data_.get(), data_.get() + (position - offset_), data_.get() + length_);
  }

  int fd_;
  std::unique_ptr<char[]> data_;
  off_t offset_ = 0;   // file offset of data_[0]
  size_t length_ = 0;  // bytes valid in data_
  bool outside_ = false;
  off_t position_ = 0;  // the position while outside_ (the get area is then empty)
  int error_ = 0;
};

InputFile::InputFile() = default;

InputFile::~InputFile() {
  // The stream points to the buffer, and the buffer uses fd_, so they go in that order.
  stream_.reset();
  buffer_.reset();
  if (fd_ >= 0) close(fd_);
}

bool InputFile::Open(const std::string& path, std::string* error) {
  // O_NONBLOCK: opening a FIFO with no writer returns at once (and is then
  // refused); a regular file reads the same either way.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct stat info;
  // Checking the open descriptor rather than the path means the file examined is the one read.
  if (fstat(fd, &info) != 0) {
    *error = std::string("cannot be read: ") + std::strerror(errno);
    close(fd);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = std::string("not a regular file (") + KindOf(info.st_mode) + ")";
    close(fd);
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  Adopt(fd, static_cast<uint64_t>(info.st_size));
  return true;
}

bool InputFile::OpenSame(const InputFile& other, std::string* error) {
  // Duplicating comes before Adopt, so a failure leaves this object's current file open.
  const int fd = other.fd_ < 0 ? -1 : fcntl(other.fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("cannot open: ") + std::strerror(other.fd_ < 0 ? EBADF : errno);
    return false;
  }
  Adopt(fd, other.size_);
  return true;
}

void InputFile::Adopt(int fd, uint64_t size) {
  stream_.reset();
  buffer_.reset();
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  size_ = size;
  buffer_ = std::make_unique<Buffer>(fd_);
  stream_ = std::make_unique<std::istream>(buffer_.get());
}

std::istream& InputFile::stream() { return *stream_; }

bool InputFile::ReadFailed(std::string* error) const {
  if (buffer_ == nullptr || buffer_->error() == 0) return false;
  *error = std::string("cannot be read: ") + std::strerror(buffer_->error());
  return true;
}

bool InputFile::ReadAll(uint64_t max_size, std::string* bytes, std::string* error) {
  struct stat info;
  if (fd_ < 0 || fstat(fd_, &info) != 0) {
    *error = "cannot be read";
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  // A file of exactly max_size bytes passes; a larger one is refused before memory is reserved for
  // it.
  if (size > max_size) {
    *error = "larger than " + std::to_string(max_size) + " bytes";
    return false;
  }
  bytes->resize(size);
  const int failure = nelu::PreadFully(fd_, &(*bytes)[0], size, 0);
  // Negative means the file ended before `size` bytes; positive is an errno value.
  if (failure < 0) {
    *error = "cannot be read: it shrank while being read";
    return false;
  }
  if (failure > 0) {
    *error = std::string("cannot be read: ") + std::strerror(failure);
    return false;
  }
  return true;
}

bool CheckInputPath(const std::string& path, std::string* error) {
  InputFile file;
  return file.Open(path, error);
}

}  // namespace vrphoto
