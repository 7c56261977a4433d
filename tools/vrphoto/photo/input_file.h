// The vrphoto commands' input files: only regular files are read.
//
// A directory, device (such as /dev/zero), FIFO or socket is refused before
// a byte is read; the file is opened without blocking, so a FIFO with no
// writer cannot hang the command. The stream reads through a 64 KiB buffer,
// so a reader that stops early (the metadata before the scan) costs what it
// read, not the file's size.
#ifndef VRPHOTO_INPUT_FILE_H_
#define VRPHOTO_INPUT_FILE_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace vrphoto {

// Largest file read whole (a JPEG to decode).
constexpr uint64_t kMaxJpegFileSize = uint64_t{1} << 30;

// One input file. Not copyable; single-threaded (see OpenSame for a
// second reader).
class InputFile {
 public:
  InputFile();
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens `path` when it is a regular file. False with a one-line reason in
  // *error ("not a regular file (a directory)", or the system's reason).
  bool Open(const std::string& path, std::string* error);

  // Opens the file `other` has open once more, with a stream and buffer of
  // its own: the two can be read at the same time on two threads (reads go
  // through pread, which leaves the shared file offset alone). False with
  // the system's reason when the descriptor cannot be duplicated.
  bool OpenSame(const InputFile& other, std::string* error);

  // The file's size when it was opened.
  uint64_t size() const { return size_; }

  // A seekable stream over the file, positioned at its start after Open.
  std::istream& stream();

  // True, with the system's reason in *error, once a read through stream()
  // failed (as opposed to reaching the end).
  bool ReadFailed(std::string* error) const;

  // The whole file from its start. False with a one-line reason in *error
  // when it is larger than `max_size`, or cannot be read whole.
  bool ReadAll(uint64_t max_size, std::string* bytes, std::string* error);

 private:
  class Buffer;

  // Takes `fd` (of a file of `size` bytes) in place of any file open.
  void Adopt(int fd, uint64_t size);

  int fd_ = -1;
  uint64_t size_ = 0;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::istream> stream_;
};

// Whether `path` names a regular file that can be opened for reading; false
// with the reason of InputFile::Open otherwise.
bool CheckInputPath(const std::string& path, std::string* error);

}  // namespace vrphoto

#endif  // VRPHOTO_INPUT_FILE_H_
