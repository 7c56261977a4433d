// Host-only test hooks of the ION device layer: make a step fail and look at
// what the emulated allocator received. Thread-safe.
#ifndef ION_ION_TEST_HOOKS_INTERNAL_H_STANDIN_
#define ION_ION_TEST_HOOKS_INTERNAL_H_STANDIN_

#include "ion/ion.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ion_test_step {
  ION_TEST_STEP_OPEN = 0,  // ion_dev_open
  ION_TEST_STEP_ALLOC,     // ion_dev_ioctl(ION_IOC_ALLOC)
  ION_TEST_STEP_SHARE,     // ion_dev_ioctl(ION_IOC_SHARE)
  ION_TEST_STEP_MMAP,      // ion_dev_mmap
  ION_TEST_STEP_FREE,      // ion_dev_ioctl(ION_IOC_FREE)
  ION_TEST_STEP_COUNT
} ion_test_step;

// After `successes` further calls of `step` have succeeded, every later call
// of it fails with errno `error` (without reaching the device) until
// ion_test_reset().
void ion_test_fail_step(ion_test_step step, int successes, int error);

// Clears every injected failure and the recorded allocation request.
void ion_test_reset(void);

// Number of emulated ION handles allocated and not yet freed (by
// ION_IOC_FREE or by closing their device).
int ion_test_live_handles(void);

// Number of emulated devices open.
int ion_test_open_devices(void);

// Copies the last ION_IOC_ALLOC record that reached the emulated allocator,
// as the caller passed it (before the handle was written). Returns 1 when
// there is one, 0 otherwise.
int ion_test_last_alloc(struct ion_allocation_data* out);

#ifdef __cplusplus
}
#endif

#endif  // ION_ION_TEST_HOOKS_INTERNAL_H_STANDIN_
