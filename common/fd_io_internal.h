// The loops around POSIX reads and writes of a file descriptor, in one
// place: again after EINTR, on after a short transfer. Each gives 0 when
// every byte was moved, else the errno of the failure (-1 from the reads
// when the file ends first).
#ifndef NELU_COMMON_FD_IO_INTERNAL_H_
#define NELU_COMMON_FD_IO_INTERNAL_H_

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace nelu {

// Reads `size` bytes at `offset` (pread: the file offset stays).
inline int PreadFully(int fd, char* data, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return -1;
    done += static_cast<size_t>(got);
  }
  return 0;
}

// Writes `size` bytes at `offset` (pwrite); a write of no bytes is taken
// for a full disk (ENOSPC).
inline int PwriteFully(int fd, const char* data, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t written =
        ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return ENOSPC;
    done += static_cast<size_t>(written);
  }
  return 0;
}

// Reads `size` bytes at the file offset (read: pipes too).
inline int ReadFully(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(fd, data, size);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return -1;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return 0;
}

// Writes `size` bytes at the file offset (write); a write of no bytes is
// an I/O error (EIO).
inline int WriteFully(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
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

}  // namespace nelu

#endif  // NELU_COMMON_FD_IO_INTERNAL_H_
