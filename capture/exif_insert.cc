// EXIF insertion into JPEG files, byte strings and streams.
//
// Each inserting call reads the device names, asks the EXIF generator for
// the segment in a 65535-byte buffer of its own, and places the segment
// right after the input's first two bytes. Files are rewritten by
// RewritePhoto (locked_rewrite.cc), so that the path names the old photo or
// the new one at every moment.
#include "nelu/exif_insert.h"

#include <cutils/properties.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <memory>
#include <new>
#include <ostream>
#include <string>

#include "capture/locked_rewrite_internal.h"
#include "common/capture_log_internal.h"
#include "nelu/recorder/exif/exif_generator.h"

namespace {

using nelu::ErrnoText;
using nelu::module::kCaptureImageExtend;

constexpr const char kSigReadLeft[] =
    "int ReadFileToStringLeft(FILE *, string *, const android::CameraMetadata &, const uint32_t, "
    "const uint32_t)";
constexpr const char kSigRead[] = "int ReadFileToString(FILE *, string *)";
constexpr const char kSigStream[] =
    "int AddExifInfoToJpegStream(std::istream *, android::CameraMetadata &, int, int, "
    "std::ostream *)";
constexpr const char kSigWrite[] =
    "int WriteFilefromString(const string &, android::CameraMetadata &, int, int)";
constexpr const char kSigWorker[] = "void *AddExif2JPEG(void *)";
constexpr const char kSigThread[] =
    "int AddExif2JpegThread(android::String8, const android::CameraMetadata &, int, int)";

#define LOGD(sig, fmt, ...) NELU_LOGD(kCaptureImageExtend, sig, fmt, ##__VA_ARGS__)
#define LOGE(sig, fmt, ...) NELU_LOGE(kCaptureImageExtend, sig, fmt, ##__VA_ARGS__)

// Size of the EXIF buffer, and so the longest segment accepted.
constexpr int kExifBufferSize = 0xFFFF;
// Failed reads in a row after which ReadFileToString gives up.
constexpr int kMaxFailedReads = 3;
// Default device name when a property is unset.
constexpr const char kDefaultDeviceName[] = "Tendaro";

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// The EXIF segment of one call: the generator, which lives as long as the
// object, and the buffer it writes into, which may be released earlier.
class ExifBlock {
 public:
  // Reads the device names, generates the segment and logs its size.
  // Returns false (after logging) when the generator's length is unusable.
  bool Make(const android::CameraMetadata& metadata, int first, int second, const char* signature) {
    char manufacturer[PROPERTY_VALUE_MAX] = {};
    char model[PROPERTY_VALUE_MAX] = {};
    property_get("ro.product.manufacturer", manufacturer, kDefaultDeviceName);
    property_get("ro.product.model", model, kDefaultDeviceName);
    const std::string manufacturer_name(manufacturer);
    const std::string model_name(model);

    buffer_.reset(new unsigned char[kExifBufferSize]());
    size_ =
        generator_.Generate(metadata, manufacturer_name, model_name, first, second, buffer_.get());
    LOGD(signature, "exif_size: (%d)", size_);
    if (size_ < 0 || size_ > kExifBufferSize) {
      LOGE(signature, "exif_size out of range: (%d)", size_);
      return false;
    }
    return true;
  }

  const unsigned char* data() const { return buffer_.get(); }
  int size() const { return size_; }
  void ReleaseBuffer() { buffer_.reset(); }

 private:
  nelu::recorder::exif::ExifGenerator generator_;
  std::unique_ptr<unsigned char[]> buffer_;
  int size_ = 0;
};

// The file's size from a seek to its end, or -1 (errno set).
long FileSize(FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  return std::ftell(file);
}

// Checks a JPEG file size against the two bytes that are replaced and the
// int range of the result; logs and returns false when it does not fit.
bool CheckJpegSize(long size, int exif_size, const char* signature) {
  if (size < 0) {
    LOGE(signature, "Size error: %s", ErrnoText(errno).c_str());
    return false;
  }
  if (size < 2) {
    LOGE(signature, "JPEG too short: (%ld)", size);
    return false;
  }
  if (size > INT_MAX - exif_size) {
    LOGE(signature, "JPEG too large: (%ld)", size);
    return false;
  }
  return true;
}

// Builds FF D8, the segment, then the file from byte 2 into *contents,
// logging the total size before the read. False (after logging) on failure.
bool BuildContents(FILE* file, const ExifBlock& block, std::string* contents,
                   const char* signature) {
  const long size = FileSize(file);
  if (!CheckJpegSize(size, block.size(), signature)) return false;
  const size_t n = static_cast<size_t>(block.size());
  contents->assign(static_cast<size_t>(size) + n, '\0');
  (*contents)[0] = static_cast<char>(0xFF);
  (*contents)[1] = static_cast<char>(0xD8);
  if (n != 0) std::memcpy(&(*contents)[2], block.data(), n);
  const bool seek_ok = std::fseek(file, 2, SEEK_SET) == 0;
  LOGD(signature, "total_size: (%d)", static_cast<int>(contents->size()));
  const size_t want = static_cast<size_t>(size) - 2;
  if (!seek_ok || std::fread(&(*contents)[2 + n], 1, want, file) != want) {
    LOGE(signature, "Read error");
    return false;
  }
  return true;
}

int ReadFileToStringLeftImpl(FILE* file, std::string* out, const android::CameraMetadata& metadata,
                             uint32_t first, uint32_t second) {
  LOGD(kSigReadLeft, "Enter");
  if (file == nullptr) {
    LOGE(kSigReadLeft, "file null");
    return -1;
  }
  if (out == nullptr) {
    LOGE(kSigReadLeft, "string null");
    return -1;
  }
  ExifBlock block;
  if (!block.Make(metadata, static_cast<int>(first), static_cast<int>(second), kSigReadLeft)) {
    return -1;
  }
  std::string contents;
  if (!BuildContents(file, block, &contents, kSigReadLeft)) return -1;
  block.ReleaseBuffer();
  LOGD(kSigReadLeft, "Exit.");
  out->swap(contents);
  return 0;
}

int ReadFileToStringImpl(FILE* file, std::string* out) {
  if (file == nullptr || out == nullptr) {
    LOGE(kSigRead, "null");
    return -1;
  }
  const long size = FileSize(file);
  if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    LOGE(kSigRead, "Read error: %s", ErrnoText(errno).c_str());
    return -1;
  }
  out->assign(static_cast<size_t>(size), '\0');
  size_t done = 0;
  int failed_reads = 0;
  int last_error = 0;
  while (done < out->size()) {
    errno = 0;
    size_t got = std::fread(&(*out)[done], 1, out->size() - done, file);
    if (got > 0) {
      done += got;
      failed_reads = 0;
      continue;
    }
    if (std::feof(file)) {
      LOGE(kSigRead, "Read eof");
      break;
    }
    last_error = errno;
    LOGE(kSigRead, "Read error: %s", ErrnoText(last_error).c_str());
    if (++failed_reads >= kMaxFailedReads) break;
    std::clearerr(file);
  }
  if (done == out->size()) return 0;
  LOGE(kSigRead, "Read error: %s", ErrnoText(last_error).c_str());
  return -1;
}

int AddExifInfoToJpegStreamImpl(std::istream* in, android::CameraMetadata& metadata, int first,
                                int second, std::ostream* out) {
  LOGD(kSigStream, "Enter");
  if (in == nullptr || out == nullptr) {
    LOGE(kSigStream, "stream null");
    return -1;
  }
  ExifBlock block;
  if (!block.Make(metadata, first, second, kSigStream)) return -1;
  char head[2] = {0, 0};
  in->read(head, 2);
  if (in->gcount() < 2) {
    LOGE(kSigStream, "JPEG too short: (%ld)", static_cast<long>(in->gcount()));
    return -1;
  }
  out->write(head, 2);
  out->write(reinterpret_cast<const char*>(block.data()), block.size());
  std::streambuf* source = in->rdbuf();
  if (source != nullptr) {
    constexpr std::streamsize kChunk = 64 * 1024;
    std::unique_ptr<char[]> chunk(new char[kChunk]);
    for (;;) {
      std::streamsize got = source->sgetn(chunk.get(), kChunk);
      if (got <= 0) break;
      out->write(chunk.get(), got);
    }
  }
  LOGD(kSigStream, "exit");
  return 0;
}

int WriteFilefromStringImpl(const std::string& path, android::CameraMetadata& metadata, int first,
                            int second) {
  LOGD(kSigWrite, "Enter");
  ExifBlock block;
  const int result = nelu::RewritePhoto(
      path, kSigWrite, [&](const std::string& contents, const struct stat&, std::string* out) {
        if (!block.Make(metadata, first, second, kSigWrite)) return false;
        if (!CheckJpegSize(static_cast<long>(contents.size()), block.size(), kSigWrite)) {
          return false;
        }
        const size_t n = static_cast<size_t>(block.size());
        out->reserve(contents.size() + n);
        out->assign("\xFF\xD8", 2);
        out->append(reinterpret_cast<const char*>(block.data()), n);
        LOGD(kSigWrite, "total_size: (%d)", static_cast<int>(contents.size() + n));
        out->append(contents, 2, std::string::npos);
        block.ReleaseBuffer();
        return true;
      });
  if (result != 0) return -1;
  LOGD(kSigWrite, "exit sync");
  return 0;
}

}  // namespace

int ReadFileToStringLeft(FILE* file, std::string* out, const android::CameraMetadata& metadata,
                         uint32_t first, uint32_t second) {
  try {
    return ReadFileToStringLeftImpl(file, out, metadata, first, second);
  } catch (...) {
    LOGE(kSigReadLeft, "Out of memory");
    return -1;
  }
}

int ReadFileToString(FILE* file, std::string* out) {
  try {
    return ReadFileToStringImpl(file, out);
  } catch (...) {
    LOGE(kSigRead, "Out of memory");
    return -1;
  }
}

int AddExifInfoToJpegStream(std::istream* in, android::CameraMetadata& metadata, int first,
                            int second, std::ostream* out) {
  try {
    return AddExifInfoToJpegStreamImpl(in, metadata, first, second, out);
  } catch (...) {
    // Out of memory, or a stream that throws on error.
    LOGE(kSigStream, "Stream error");
    return -1;
  }
}

int WriteFilefromString(const std::string& path, android::CameraMetadata& metadata, int first,
                        int second) {
  try {
    return WriteFilefromStringImpl(path, metadata, first, second);
  } catch (...) {
    LOGE(kSigWrite, "Out of memory");
    return -1;
  }
}

void* AddExif2JPEG(void* arg) {
  LOGD(kSigWorker, "enter");
  if (arg == nullptr) {
    LOGD(kSigWorker, "Info is NULL");
  } else {
    std::unique_ptr<ExifJob> job(static_cast<ExifJob*>(arg));
    int result = -1;
    try {
      const std::string path(job->path.c_str(), job->path.length());
      result = WriteFilefromString(path, job->metadata, job->exif_param_a, job->exif_param_b);
    } catch (...) {
      result = -1;
    }
    if (result != 0) LOGE(kSigWorker, "Encode JPEG fail");
    job.reset();
  }
  LOGD(kSigWorker, "Exit");
  return nullptr;
}

int AddExif2JpegThread(android::String8 path, const android::CameraMetadata& metadata, int first,
                       int second) {
  LOGD(kSigThread, "enter");
  try {
    std::unique_ptr<ExifJob> job(new ExifJob());
    job->exif_param_a = first / 2;
    job->exif_param_b = second;
    job->metadata = metadata;
    job->path = path;
    pthread_t worker;
    if (pthread_create(&worker, nullptr, AddExif2JPEG, job.get()) != 0) {
      __android_log_print(ANDROID_LOG_DEBUG, nullptr, "unable to create the thread");
      job.reset();
    } else {
      job.release();  // the worker owns the job now
      pthread_join(worker, nullptr);
    }
  } catch (...) {
    LOGE(kSigThread, "Out of memory");
  }
  LOGD(kSigThread, "Exit");
  return 0;
}
