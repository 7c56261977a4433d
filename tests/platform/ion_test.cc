// The ION device layer: the emulated allocator's three requests, its
// descriptors and the injected failures.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ion/ion.h>
#include <ion/ion_test_hooks_internal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "hwjpeg/hwjpeg_test_util.h"

namespace {

class IonDeviceTest : public hwjpeg_test::NoLeaksTest {
 protected:
  void SetUp() override {
    // This comes before the base setup because a failed ASSERT leaves SetUp at once and the test
    // body does not run, so no request reaches a real device node.
    ASSERT_NE(access("/dev/ion", F_OK), 0) << "these tests need the emulated allocator";
    NoLeaksTest::SetUp();
  }

  // Allocates `len` bytes on `dev`; the handle, or 0 on failure.
  static ion_user_handle_t Alloc(int dev, uint32_t len) {
    ion_allocation_data alloc{};
    alloc.len = len;
    alloc.align = 4096;
    alloc.heap_id_mask = 0x2000000;
    alloc.flags = ION_FLAG_CACHED;
    return ion_dev_ioctl(dev, ION_IOC_ALLOC, &alloc) == 0 ? alloc.handle : 0;
  }
};

TEST_F(IonDeviceTest, SharedBufferIsMappableMemoryThatOutlivesItsHandle) {
  int dev = ion_dev_open("/dev/ion", O_RDONLY);
  ASSERT_GE(dev, 0);
  ion_allocation_data alloc{};
  alloc.len = 8192;
  alloc.align = 4096;
  alloc.heap_id_mask = 0x2000000;
  alloc.flags = ION_FLAG_CACHED;
  ASSERT_EQ(ion_dev_ioctl(dev, ION_IOC_ALLOC, &alloc), 0);
  EXPECT_NE(alloc.handle, 0);

  ion_allocation_data seen{};
  // The hook returns the request as the allocator received it, which shows that the device layer
  // passes each field on unchanged.
  ASSERT_EQ(ion_test_last_alloc(&seen), 1);
  EXPECT_EQ(seen.len, 8192u);
  EXPECT_EQ(seen.align, 4096u);
  EXPECT_EQ(seen.heap_id_mask, 0x2000000u);
  // The flag is compared with the plain number, so a changed value of ION_FLAG_CACHED would be
  // noticed.
  EXPECT_EQ(seen.flags, 1u);

  // Sharing turns a handle, which is used with ioctl requests on the device, into a file
  // descriptor that can be mapped.
  ion_fd_data share{};
  share.handle = alloc.handle;
  ASSERT_EQ(ion_dev_ioctl(dev, ION_IOC_SHARE, &share), 0);
  ASSERT_GE(share.fd, 0);
  auto* a = static_cast<uint8_t*>(
      ion_dev_mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, share.fd, 0));
  ASSERT_NE(a, MAP_FAILED);
  // Mapping the descriptor a second time shows that it stands for one piece of memory: what is
  // written through a must be readable through b, up to the last byte at 8191.
  auto* b = static_cast<uint8_t*>(
      ion_dev_mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, share.fd, 0));
  ASSERT_NE(b, MAP_FAILED);
  EXPECT_EQ(a[8191], 0);  // new buffers are zeroed
  a[0] = 0x5a;
  a[8191] = 0xa5;
  EXPECT_EQ(b[0], 0x5a);
  EXPECT_EQ(b[8191], 0xa5);
  // Neither the descriptor nor the two mappings count as handles, so there is still just one.
  EXPECT_EQ(ion_test_live_handles(), 1);

  // Freeing the handle leaves the shared descriptor's memory alone.
  ion_handle_data handle{alloc.handle};
  EXPECT_EQ(ion_dev_ioctl(dev, ION_IOC_FREE, &handle), 0);
  EXPECT_EQ(ion_test_live_handles(), 0);
  EXPECT_EQ(b[0], 0x5a);
  // A freed handle is gone.
  EXPECT_EQ(ion_dev_ioctl(dev, ION_IOC_FREE, &handle), -1);
  EXPECT_EQ(errno, EINVAL);
  // share still carries the freed handle, so this checks that a stale handle cannot be shared
  // again.
  EXPECT_EQ(ion_dev_ioctl(dev, ION_IOC_SHARE, &share), -1);

  EXPECT_EQ(ion_dev_munmap(a, 8192), 0);
  EXPECT_EQ(ion_dev_munmap(b, 8192), 0);
  EXPECT_EQ(ion_dev_close(share.fd), 0);
  EXPECT_EQ(ion_dev_close(dev), 0);
}

TEST_F(IonDeviceTest, RejectsBadRequestsAndClosingTheDeviceDropsItsHandles) {
  int dev = ion_dev_open("/dev/ion", O_RDONLY);
  ASSERT_GE(dev, 0);
  ion_allocation_data empty{};
  empty.heap_id_mask = 0x2000000;
  EXPECT_EQ(ion_dev_ioctl(dev, ION_IOC_ALLOC, &empty), -1);  // length 0
  EXPECT_EQ(errno, EINVAL);
  // An unknown request must fail with ENOTTY, the usual ioctl answer, and so stay distinct from
  // EINVAL for a known request with bad data.
  EXPECT_EQ(ion_dev_ioctl(dev, 0xc0144905ul, &empty), -1);  // no such request
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(ion_dev_ioctl(dev, ION_IOC_ALLOC, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);

  // Neither length is a multiple of the 4096 alignment, yet both are accepted.
  EXPECT_NE(Alloc(dev, 100), 0);
  EXPECT_NE(Alloc(dev, 5000), 0);
  EXPECT_EQ(ion_test_live_handles(), 2);
  EXPECT_EQ(ion_test_open_devices(), 1);
  // The two handles are deliberately not freed first: closing the device has to take the count
  // from 2 to 0.
  EXPECT_EQ(ion_dev_close(dev), 0);
  EXPECT_EQ(ion_test_live_handles(), 0);
  EXPECT_EQ(ion_test_open_devices(), 0);

  // Other paths are plain open(2).
  EXPECT_EQ(ion_dev_open("/nonexistent/ion", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(IonDeviceTest, InjectedFailuresHitTheirStepAfterTheGivenSuccesses) {
  struct Case {
    ion_test_step step;
    int successes;
    int error;
  };
  const Case cases[] = {
      {ION_TEST_STEP_OPEN, 0, EACCES},  {ION_TEST_STEP_OPEN, 1, EMFILE},
      {ION_TEST_STEP_ALLOC, 0, ENOMEM}, {ION_TEST_STEP_ALLOC, 2, ENOMEM},
      {ION_TEST_STEP_SHARE, 0, EBADF},  {ION_TEST_STEP_MMAP, 1, ENOMEM},
      {ION_TEST_STEP_FREE, 0, EPERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "step " << c.step << " after " << c.successes);
    // Clears what the previous case left behind, so that its injected failure and counts cannot
    // affect this one.
    ion_test_reset();
    ion_test_fail_step(c.step, c.successes, c.error);
    // Runs the five steps `rounds` times; returns the step that failed.
    int failed_step = -1;
    // Each full round performs every step once, so the round number equals the successes so far.
    // For ALLOC after 2, rounds 0 and 1 pass and round 2 fails; one round more than the successes
    // is enough.
    for (int round = 0; round <= c.successes && failed_step < 0; ++round) {
      int dev = ion_dev_open("/dev/ion", O_RDONLY);
      if (dev < 0) {
        failed_step = ION_TEST_STEP_OPEN;
        EXPECT_EQ(errno, c.error);
        // Without a device there is nothing to close, so the loop ends before the cleanup.
        break;
      }
      ion_allocation_data alloc{4096, 4096, 0x2000000, 0, 0};
      ion_fd_data share{};
      void* map = MAP_FAILED;
      if (ion_dev_ioctl(dev, ION_IOC_ALLOC, &alloc) != 0) {
        failed_step = ION_TEST_STEP_ALLOC;
        EXPECT_EQ(errno, c.error);
      } else {
        share.handle = alloc.handle;
        if (ion_dev_ioctl(dev, ION_IOC_SHARE, &share) != 0) {
          failed_step = ION_TEST_STEP_SHARE;
          EXPECT_EQ(errno, c.error);
        } else {
          map = ion_dev_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, share.fd, 0);
          if (map == MAP_FAILED) {
            failed_step = ION_TEST_STEP_MMAP;
            EXPECT_EQ(errno, c.error);
          } else {
            ion_dev_munmap(map, 4096);
          }
          // Cleanup follows how far the round got: the descriptor is closed even if mapping
          // failed, and the handle is freed even if sharing failed.
          ion_dev_close(share.fd);
        }
        ion_handle_data handle{alloc.handle};
        // The request stands first in the condition so that the handle is freed even after an
        // earlier failure; the second half keeps that earlier step as the one reported.
        if (ion_dev_ioctl(dev, ION_IOC_FREE, &handle) != 0 && failed_step < 0) {
          failed_step = ION_TEST_STEP_FREE;
          EXPECT_EQ(errno, c.error);
        }
      }
      // This also drops a handle whose release was made to fail in the FREE case.
      ion_dev_close(dev);
      // Within its successes, the step did not fail.
      if (round < c.successes) {
        EXPECT_EQ(failed_step, -1);
      }
    }
    // Also catches an injected failure that never happened, since failed_step would still be -1.
    EXPECT_EQ(failed_step, c.step);
  }
}

}  // namespace
