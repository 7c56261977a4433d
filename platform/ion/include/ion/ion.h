// ION allocator user interface (host stand-in) and the thin device layer the
// library calls instead of the raw system calls.
//
// Records and request values are those of the Linux ION user interface for
// 32-bit processes: every field is 32 bits wide, so the allocation record is
// 20 bytes, the share record 8 and the handle record 4 on every host.
//
// On a device (when the path opened exists) every ion_dev_* call is the plain
// system call. On a host without /dev/ion, ion_dev_open("/dev/ion", ...)
// returns an emulated device descriptor whose three requests behave like the
// allocator's: ION_IOC_ALLOC makes a buffer of the requested length (rounded up
// to the page size) and returns a handle, ION_IOC_SHARE returns a new
// mappable descriptor of that buffer, ION_IOC_FREE drops the handle; closing
// the device drops the handles still held. The descriptors handed out are
// real ones, so leaks show in /proc/self/fd. All functions are thread-safe.
#ifndef ION_ION_H_STANDIN_
#define ION_ION_H_STANDIN_

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t ion_user_handle_t;

// ION_IOC_ALLOC argument. `len` and `align` in bytes; `heap_id_mask` has one
// bit per heap that may serve the request; `flags` ION_FLAG_*. The allocator
// writes the new buffer's `handle`.
struct ion_allocation_data {
  uint32_t len;
  uint32_t align;
  uint32_t heap_id_mask;
  uint32_t flags;
  ion_user_handle_t handle;
};

// ION_IOC_SHARE argument: the caller sets `handle`, the allocator writes `fd`.
struct ion_fd_data {
  ion_user_handle_t handle;
  int32_t fd;
};

// ION_IOC_FREE argument.
struct ion_handle_data {
  ion_user_handle_t handle;
};

// Buffer mappings are cached by the CPU.
#define ION_FLAG_CACHED 1u

// _IOWR('I', 0, struct ion_allocation_data)
#define ION_IOC_ALLOC 0xc0144900ul
// _IOWR('I', 1, struct ion_handle_data)
#define ION_IOC_FREE 0xc0044901ul
// _IOWR('I', 4, struct ion_fd_data)
#define ION_IOC_SHARE 0xc0084904ul

// open(2) of the ION device; emulated when `path` is "/dev/ion" and it does
// not exist. Returns the descriptor, or -1 with errno set.
int ion_dev_open(const char* path, int flags);
// ioctl(2) on the device. Returns 0, or -1 with errno set.
int ion_dev_ioctl(int fd, unsigned long request, void* arg);
// mmap(2) of a shared buffer descriptor. Returns MAP_FAILED with errno set on
// failure.
void* ion_dev_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
// munmap(2).
int ion_dev_munmap(void* addr, size_t length);
// close(2) of a device or a shared buffer descriptor; closing an emulated
// device drops the handles it still holds.
int ion_dev_close(int fd);

#ifdef __cplusplus
}
#endif

#endif  // ION_ION_H_STANDIN_
