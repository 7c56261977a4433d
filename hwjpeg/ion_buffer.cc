// ION and heap buffers of the hardware JPEG path, and the quantisation
// tables with their text-file loader.
#include "nelu/ion_buffer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/capture_log_internal.h"

namespace {

using nelu::module::kEncodeImage;

constexpr char kSigAllocate[] = "void *buffer_allocate(buffer_t *, int)";
constexpr char kSigDeallocate[] = "int buffer_deallocate(buffer_t *)";
constexpr char kSigAlloc[] = "int mm_jpeg_test_alloc(buffer_t *, int)";
constexpr char kSigRead[] = "int mm_jpeg_test_read(buffer_t *, unsigned char *)";
constexpr char kSigReadQtable[] = "int mm_jpeg_test_read_qtable(const char *, bool)";

constexpr char kIonDevice[] = "/dev/ion";
constexpr uint32_t kIonAlign = 4096;
constexpr uint32_t kIonHeapIdMask = 0x2000000;  // heap 25 alone
constexpr int kQtableEntries = 64;

// `size` rounded up to a multiple of 4096, in 64 bits so it cannot wrap.
uint64_t RoundUp(uint64_t size) { return (size + kIonAlign - 1) / kIonAlign * kIonAlign; }

// Frees the record's ION handle; errno is kept for the caller's message.
void FreeHandle(const buffer_t& buffer) {
  // The caller's failure has already set errno, and the ioctl here may overwrite it. The ioctl's
  // own result is dropped, since this runs only while a failed allocation is being undone.
  const int saved = errno;
  ion_handle_data data{};
  data.handle = buffer.share.handle;
  ion_dev_ioctl(buffer.ion_fd, ION_IOC_FREE, &data);
  errno = saved;
}

// A negative descriptor is skipped and -1 is stored afterwards, so a second call on the same field
// closes nothing. As in FreeHandle, errno survives the cleanup.
void CloseDescriptor(int32_t* fd) {
  const int saved = errno;
  if (*fd >= 0) ion_dev_close(*fd);
  *fd = -1;
  errno = saved;
}

// Lets unique_ptr close the file on every return; unique_ptr does not call it for a null pointer,
// so a failed fopen needs no special case.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads one table entry: blanks, then an unsigned decimal number of at most
// 255, then its comma (which the last entry may lack). Returns false when no
// such number is there; *more is false when no comma followed it.
bool ReadEntry(std::FILE* file, uint8_t* value, bool* more) {
  int c;
  do {
    c = std::fgetc(file);
  } while (c != EOF && std::isspace(c));
  if (c == EOF || !std::isdigit(c)) return false;
  unsigned number = 0;
  for (; c != EOF && std::isdigit(c); c = std::fgetc(file)) {
    number = number * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps the number small, so a long run of digits cannot overflow:
    // "2555" stops at 2555, and *value is left unwritten.
    if (number > 255) return false;
  }
  *value = static_cast<uint8_t>(number);
  *more = (c == ',');
  return true;
}

}  // namespace

// ITU-T T.81 Annex K, Table K.1 (luminance), natural order.
uint8_t DEFAULT_QTABLE_0[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,   //
    12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,   //
    14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,   //
    24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101,  //
    72, 92, 95, 98, 112, 100, 103, 99,
};

// ITU-T T.81 Annex K, Table K.2 (chrominance), natural order.
uint8_t DEFAULT_QTABLE_1[64] = {
    17, 18, 24, 47, 99, 99, 99, 99,  //
    18, 21, 26, 66, 99, 99, 99, 99,  //
    24, 26, 56, 99, 99, 99, 99, 99,  //
    47, 66, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,
};

// Opens the device, allocates, shares the handle as a descriptor, then maps it. Each failing step
// undoes the earlier ones and returns null. The caller must set `size` first and store the
// returned address in `addr` itself, as mm_jpeg_test_alloc does.
void* buffer_allocate(buffer_t* buffer, int cached) {
  buffer->alloc.len = buffer->size;
  buffer->alloc.align = kIonAlign;
  buffer->alloc.heap_id_mask = kIonHeapIdMask;
  buffer->alloc.flags = cached ? ION_FLAG_CACHED : 0;

  buffer->ion_fd = ion_dev_open(kIonDevice, O_RDONLY | O_CLOEXEC);
  if (buffer->ion_fd < 0) {
    NELU_LOGE(kEncodeImage, kSigAllocate, "Ion open failed");
    return nullptr;
  }

  // The built-in 3016 x 3016 records need 13,644,384 bytes, which round up to 3332 pages,
  // 13,647,872 bytes. A size above 4,294,963,200 rounds to 2^32 and is refused below.
  const uint64_t rounded = RoundUp(buffer->alloc.len);
  if (rounded > UINT32_MAX) {
    // Not representable in the request: refused like an allocator refusal.
    NELU_LOGE(kEncodeImage, kSigAllocate, "ION allocation failed len %zu",
              static_cast<size_t>(rounded));
    CloseDescriptor(&buffer->ion_fd);
    return nullptr;
  }
  buffer->alloc.len = static_cast<uint32_t>(rounded);
  if (ion_dev_ioctl(buffer->ion_fd, ION_IOC_ALLOC, &buffer->alloc) != 0) {
    NELU_LOGE(kEncodeImage, kSigAllocate, "ION allocation failed len %zu",
              static_cast<size_t>(buffer->alloc.len));
    CloseDescriptor(&buffer->ion_fd);
    return nullptr;
  }

  buffer->share.handle = buffer->alloc.handle;
  if (ion_dev_ioctl(buffer->ion_fd, ION_IOC_SHARE, &buffer->share) != 0) {
    const int err = errno;
    NELU_LOGE(kEncodeImage, kSigAllocate, "ION map failed %s", std::strerror(err));
    // The handle is freed through ion_fd, so this must come before the device is closed.
    FreeHandle(*buffer);
    CloseDescriptor(&buffer->ion_fd);
    buffer->share.fd = -1;
    return nullptr;
  }

  // One descriptor under two names: it is closed through share.fd only, while a non-negative
  // map_fd tells mm_jpeg_test_free that the buffer came from ION.
  buffer->map_fd = buffer->share.fd;
  void* addr = ion_dev_mmap(nullptr, buffer->alloc.len, PROT_READ | PROT_WRITE, MAP_SHARED,
                            buffer->map_fd, 0);
  if (addr == MAP_FAILED) {
    const int err = errno;
    NELU_LOGE(kEncodeImage, kSigAllocate, "ION_MMAP_FAILED: %s (%d)", std::strerror(err), err);
    FreeHandle(*buffer);
    CloseDescriptor(&buffer->share.fd);
    // The descriptor was just closed as share.fd, so this copy is only reset, not closed again.
    buffer->map_fd = -1;
    CloseDescriptor(&buffer->ion_fd);
    return nullptr;
  }
  return addr;
}

// Undoes buffer_allocate in reverse. `size` must be unchanged since then, because rounding it
// again gives the length that was mapped. A failed free is logged and returned, but the device is
// closed all the same.
int buffer_deallocate(buffer_t* buffer) {
  ion_dev_munmap(buffer->addr, static_cast<size_t>(RoundUp(buffer->size)));
  ion_dev_close(buffer->share.fd);
  ion_handle_data data{};
  data.handle = buffer->share.handle;
  const int result = ion_dev_ioctl(buffer->ion_fd, ION_IOC_FREE, &data);
  if (result != 0) {
    const int err = errno;
    NELU_LOGE(kEncodeImage, kSigDeallocate, "ION free failed %s", std::strerror(err));
  }
  ion_dev_close(buffer->ion_fd);
  return result;
}

int mm_jpeg_test_alloc(buffer_t* buffer, int ion) {
  if (ion) {
    // Hardware-path buffers are always uncached.
    buffer->addr = static_cast<uint8_t*>(buffer_allocate(buffer, 0));
  } else {
    buffer->addr = new (std::nothrow) uint8_t[buffer->size];
    // Marks heap memory, so that mm_jpeg_test_free uses delete[] instead of the ION path.
    buffer->map_fd = -1;
  }
  if (buffer->addr == nullptr) {
    NELU_LOGE(kEncodeImage, kSigAlloc, "Error");
    return -1;
  }
  return 0;
}

void mm_jpeg_test_free(buffer_t* buffer) {
  if (buffer == nullptr || buffer->addr == nullptr) return;
  if (buffer->map_fd < 0) {
    delete[] buffer->addr;
  } else {
    buffer_deallocate(buffer);
  }
  // Clearing `addr` turns a repeated call into a no-op. The encode relies on this: encodeJpeg
  // frees both buffers and ReleaseContext later frees them again.
  std::memset(buffer, 0, sizeof(*buffer));
}

int mm_jpeg_test_read(buffer_t* buffer, unsigned char* source) {
  if (source == nullptr || buffer == nullptr || buffer->addr == nullptr) {
    NELU_LOGE(kEncodeImage, kSigRead, "input ptr is NULL");
    return -1;
  }
  // Copies `size` bytes, not the rounded length, so `source` must hold at least that many.
  std::memcpy(buffer->addr, source, buffer->size);
  return 0;
}

// Overwrites the process-wide table in place, so loaded values stay for later encodes.
int mm_jpeg_test_read_qtable(const char* path, bool chroma) {
  if (path == nullptr) return 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "r"));
  if (!file) {
    NELU_LOGE(kEncodeImage, kSigReadQtable, "error cannot open file");
    return -1;
  }
  uint8_t* table = chroma ? DEFAULT_QTABLE_1 : DEFAULT_QTABLE_0;
  bool more = true;
  for (int i = 0; i < kQtableEntries && more; ++i) {
    // A malformed entry or a missing comma ends the load with 0 still returned; entries not
    // reached keep their earlier values. "16,11" changes the first two and leaves the other 62.
    if (!ReadEntry(file.get(), &table[i], &more)) break;
  }
  return 0;
}
