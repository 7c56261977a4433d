// Buffers for the hardware JPEG path: ION allocations shared as a descriptor
// and mapped into the process, or plain heap blocks, and the two JPEG
// quantisation tables the hardware encoder is given.
//
// Log lines go to the Android log with module tag "[EncodeImage]".
#ifndef NELU_ION_BUFFER_H_
#define NELU_ION_BUFFER_H_

#include <ion/ion.h>
#include <stdint.h>

#include "nelu/export.h"

// One buffer. The caller owns the record: zero it, set `size`, allocate with
// mm_jpeg_test_alloc and release with mm_jpeg_test_free, which zeroes it
// again. The functions touch only the record they are given, so different
// records may be used on different threads.
typedef struct buffer_t {
  struct ion_fd_data share;          // ION handle and the shared descriptor
  struct ion_allocation_data alloc;  // the allocation request
  int32_t map_fd;                    // the mapped descriptor; negative: heap buffer
  uint32_t size;                     // bytes asked for, set by the caller
  int32_t ion_fd;                    // the opened ION device
  uint8_t* addr;                     // the usable memory, null when none
} buffer_t;

// Allocates `buffer->size` bytes (rounded up to 4096) from ION heap 25,
// cached when `cached` is non-zero, shares and maps them. Fills `alloc`,
// `share`, `map_fd` and `ion_fd` and returns the mapping (not stored in
// `addr`), or null after logging; a failure releases everything it had
// obtained (handle, shared descriptor, device descriptor).
NELU_EXPORT void* buffer_allocate(buffer_t* buffer, int cached);

// Unmaps `addr`, closes the shared descriptor, frees the ION handle and
// closes the device, in that order. Returns the free request's result: 0, or
// -1 (logged) when the allocator refused it; the other steps happen anyway.
NELU_EXPORT int buffer_deallocate(buffer_t* buffer);

// Allocates `buffer->size` bytes into `addr`: uncached ION memory when `ion`
// is non-zero, otherwise a heap block (`map_fd` -1). Returns 0, or -1 after
// logging.
NELU_EXPORT int mm_jpeg_test_alloc(buffer_t* buffer, int ion);

// Releases what `addr` holds (heap block or ION buffer) and zeroes the whole
// record; does nothing when `addr` is null.
NELU_EXPORT void mm_jpeg_test_free(buffer_t* buffer);

// Copies `buffer->size` bytes from `source` into `addr`. Returns 0, or -1
// after logging when either pointer is null.
NELU_EXPORT int mm_jpeg_test_read(buffer_t* buffer, unsigned char* source);

// Loads a quantisation table from a text file of 64 unsigned decimal numbers
// (0..255), each followed by a comma, blanks and line breaks allowed before
// each number, into DEFAULT_QTABLE_1 when `chroma` is true, else into
// DEFAULT_QTABLE_0, entry 0 first. Reading stops at the first value that
// cannot be read, leaving it and the entries after it unchanged. A null path
// changes nothing. Returns 0, or -1 (logged) when the file cannot be opened.
// Writes the shared tables without a lock.
NELU_EXPORT int mm_jpeg_test_read_qtable(const char* path, bool chroma);

// Luminance and chrominance quantisation tables in natural (row-major)
// order, initially the example tables K.1 and K.2 of the JPEG standard.
// Shared and unlocked: write them only while no encode is being prepared.
NELU_EXPORT extern uint8_t DEFAULT_QTABLE_0[64];
NELU_EXPORT extern uint8_t DEFAULT_QTABLE_1[64];

#endif  // NELU_ION_BUFFER_H_
