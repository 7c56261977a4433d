// ION device layer: plain system calls on a device, an emulated allocator
// over memfd buffers on a host without /dev/ion, and the test hooks.
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include "ion/ion.h"
#include "ion/ion_test_hooks_internal.h"

// Open, ioctl and mmap first ask Injected whether a test wants the call to fail, and only then do
// the work. A descriptor found in g_devices is served by EmulatedIoctl; one that is not goes to
// the system call, so real and emulated devices share the same entry points. Buffers, devices and
// shares are real descriptors, while the tables and counters about them are guarded by g_mutex.
// Injected takes and releases that mutex itself, so it must be called before the caller locks.
#define ION_EXPORT __attribute__((visibility("default")))

// _IOWR packs the argument's size into the request number: 20 bytes is the 0x14 in 0xc0144900.
// Changing a record's size therefore changes its request code, and the build stops until both
// agree.
static_assert(sizeof(ion_allocation_data) == 20, "allocation record layout");
static_assert(sizeof(ion_fd_data) == 8, "share record layout");
static_assert(sizeof(ion_handle_data) == 4, "handle record layout");
static_assert(ION_IOC_ALLOC == _IOWR('I', 0, ion_allocation_data), "ION_IOC_ALLOC");
static_assert(ION_IOC_FREE == _IOWR('I', 1, ion_handle_data), "ION_IOC_FREE");
static_assert(ION_IOC_SHARE == _IOWR('I', 4, ion_fd_data), "ION_IOC_SHARE");

namespace {

constexpr char kIonDevicePath[] = "/dev/ion";

// One emulated client: the buffers its handles refer to, each a memfd that
// the handle keeps open.
struct EmulatedDevice {
  std::map<ion_user_handle_t, int> handles;  // handle -> memfd
  ion_user_handle_t next_handle = 1;
};

struct Injection {
  // Zero means that every call fails now; a positive value counts down towards that.
  int successes_left = -1;  // -1: no failure injected
  int error = 0;
};

std::mutex g_mutex;
// Keys are open memfd numbers, which the kernel keeps unique until they are closed.
std::map<int, EmulatedDevice> g_devices;  // emulated device fd -> state
Injection g_injections[ION_TEST_STEP_COUNT];
int g_live_handles = 0;
bool g_have_last_alloc = false;
ion_allocation_data g_last_alloc{};

// True when the step must fail now (errno set); otherwise counts a success.
bool Injected(ion_test_step step) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Injection& inj = g_injections[step];
  if (inj.successes_left < 0) return false;
  // With 2 successes, two calls pass and the third finds 0 and fails; the counter stays at 0, so
  // later calls fail too.
  if (inj.successes_left > 0) {
    --inj.successes_left;
    return false;
  }
  errno = inj.error;
  return true;
}

int Fail(int error) {
  errno = error;
  return -1;
}

// The three requests of the emulated allocator; `g_mutex` is held.
int EmulatedIoctl(EmulatedDevice& dev, unsigned long request, void* arg) {
  if (arg == nullptr) return Fail(EFAULT);
  switch (request) {
    case ION_IOC_ALLOC: {
      auto* data = static_cast<ion_allocation_data*>(arg);
      // Recorded before validation, so tests also see requests that are then rejected.
      g_last_alloc = *data;
      g_have_last_alloc = true;
      if (data->len == 0 || data->heap_id_mask == 0) return Fail(EINVAL);
      // A power of two shares no bit with its predecessor: 4096 & 4095 is 0, but 12 & 11 is 8 and
      // is refused. The alignment is checked, not applied.
      if (data->align != 0 && (data->align & (data->align - 1)) != 0) return Fail(EINVAL);
      const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
      // Rounds up in 64 bits, as a length near 4 GiB would wrap in 32. With 4096-byte pages, 5000
      // becomes 9095 / 4096 * 4096 = 8192.
      const uint64_t len = (static_cast<uint64_t>(data->len) + page - 1) / page * page;
      int fd = memfd_create("ion-buffer", MFD_CLOEXEC);
      if (fd < 0) return -1;
      if (ftruncate(fd, static_cast<off_t>(len)) != 0) {
        // close may overwrite errno, so the ftruncate error is saved first.
        int err = errno;
        close(fd);
        return Fail(err);
      }
      ion_user_handle_t handle = dev.next_handle++;
      dev.handles[handle] = fd;
      ++g_live_handles;
      data->handle = handle;
      return 0;
    }
    case ION_IOC_SHARE: {
      auto* data = static_cast<ion_fd_data*>(arg);
      auto it = dev.handles.find(data->handle);
      if (it == dev.handles.end()) return Fail(EINVAL);
      // The duplicate refers to the same memfd, so the buffer outlives ION_IOC_FREE until the
      // caller closes this descriptor and unmaps its mappings.
      int fd = fcntl(it->second, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return -1;
      data->fd = fd;
      return 0;
    }
    case ION_IOC_FREE: {
      auto* data = static_cast<ion_handle_data*>(arg);
      auto it = dev.handles.find(data->handle);
      if (it == dev.handles.end()) return Fail(EINVAL);
      close(it->second);
      dev.handles.erase(it);
      --g_live_handles;
      return 0;
    }
    default:
      return Fail(ENOTTY);
  }
}

ion_test_step StepOf(unsigned long request) {
  switch (request) {
    case ION_IOC_ALLOC:
      return ION_TEST_STEP_ALLOC;
    case ION_IOC_SHARE:
      return ION_TEST_STEP_SHARE;
    case ION_IOC_FREE:
      return ION_TEST_STEP_FREE;
    default:
      // The count doubles as "no step": it is not a valid index into g_injections, so callers must
      // test for it before calling Injected.
      return ION_TEST_STEP_COUNT;
  }
}

}  // namespace

extern "C" ION_EXPORT int ion_dev_open(const char* path, int flags) {
  if (Injected(ION_TEST_STEP_OPEN)) return -1;
  if (path == nullptr) return Fail(EFAULT);
  int fd = open(path, flags);
  // Only a missing /dev/ion leads to emulation; another error, such as EACCES, is returned with
  // errno intact.
  if (fd >= 0 || errno != ENOENT || std::strcmp(path, kIonDevicePath) != 0) return fd;
  // No allocator on this host: an emulated client on a descriptor of its own.
  fd = memfd_create("ion-device", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_devices[fd] = EmulatedDevice();
  return fd;
}

extern "C" ION_EXPORT int ion_dev_ioctl(int fd, unsigned long request, void* arg) {
  ion_test_step step = StepOf(request);
  if (step != ION_TEST_STEP_COUNT && Injected(step)) return -1;
  {
    // The lock covers the whole emulated request, because the device reference points into the
    // map. It is released before the real ioctl, which may block.
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_devices.find(fd);
    if (it != g_devices.end()) return EmulatedIoctl(it->second, request, arg);
  }
  return ioctl(fd, request, arg);
}

extern "C" ION_EXPORT void* ion_dev_mmap(void* addr, size_t length, int prot, int flags, int fd,
                                         off_t offset) {
  if (Injected(ION_TEST_STEP_MMAP)) return MAP_FAILED;
  // No device lookup is needed, since an emulated share is a real memfd descriptor that mmap
  // accepts.
  return mmap(addr, length, prot, flags, fd, offset);
}

extern "C" ION_EXPORT int ion_dev_munmap(void* addr, size_t length) { return munmap(addr, length); }

extern "C" ION_EXPORT int ion_dev_close(int fd) {
  {
    // The entry goes before the descriptor is closed. In the other order, another thread could
    // open a device under the reused number and have its state erased here. Shared buffer
    // descriptors are not in the map and are just closed.
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_devices.find(fd);
    if (it != g_devices.end()) {
      // Closing a client releases the handles it still holds.
      for (auto& entry : it->second.handles) {
        close(entry.second);
        --g_live_handles;
      }
      g_devices.erase(it);
    }
  }
  return close(fd);
}

extern "C" ION_EXPORT void ion_test_fail_step(ion_test_step step, int successes, int error) {
  if (static_cast<int>(step) < 0 || step >= ION_TEST_STEP_COUNT) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  // A negative count is raised to 0, so the step fails at once; stored as is, it would mean no
  // injection.
  g_injections[step].successes_left = successes < 0 ? 0 : successes;
  g_injections[step].error = error;
}

extern "C" ION_EXPORT void ion_test_reset(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Devices and the live handle count stay, as they describe descriptors that are still open.
  for (auto& inj : g_injections) inj = Injection();
  g_have_last_alloc = false;
  g_last_alloc = ion_allocation_data{};
}

extern "C" ION_EXPORT int ion_test_live_handles(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_live_handles;
}

extern "C" ION_EXPORT int ion_test_open_devices(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<int>(g_devices.size());
}

extern "C" ION_EXPORT int ion_test_last_alloc(ion_allocation_data* out) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_have_last_alloc || out == nullptr) return 0;
  *out = g_last_alloc;
  return 1;
}
