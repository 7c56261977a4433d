// Test seam of the capture pipeline: the thread functions PostProcessImages
// uses to start and join its two encoder threads.
#ifndef NELU_CAPTURE_CAPTURE_IMAGE_INTERNAL_H_
#define NELU_CAPTURE_CAPTURE_IMAGE_INTERNAL_H_

#include <pthread.h>

namespace nelu {
namespace capture_internal {

struct ThreadOps {
  int (*create)(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*), void* arg);
  int (*join)(pthread_t thread, void** result);
};

// Makes PostProcessImages use `ops` (pthread_create / pthread_join when
// null). Set it only while no PostProcessImages call runs; `ops` must outlive
// its use.
void SetThreadOpsForTesting(const ThreadOps* ops);

}  // namespace capture_internal
}  // namespace nelu

#endif  // NELU_CAPTURE_CAPTURE_IMAGE_INTERNAL_H_
