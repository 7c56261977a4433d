// Test hook of the EXIF generator: observe every Generate call and, if
// wished, replace its result.
#ifndef NELU_RECORDER_EXIF_EXIF_GENERATOR_TESTING_INTERNAL_H_
#define NELU_RECORDER_EXIF_EXIF_GENERATOR_TESTING_INTERNAL_H_

#include <camera/CameraMetadata.h>

#include <functional>
#include <string>

#include "nelu/recorder/exif/exif_generator.h"

namespace nelu {
namespace recorder {
namespace exif {

// What one Generate call received. `metadata` points at the caller's object
// and is valid only during the hook.
struct GenerateCall {
  const android::CameraMetadata* metadata;
  std::string make;
  std::string model;
  int width;
  int height;
};

// Runs after the generator has written its own segment into `buffer` (null
// when the caller passed none). *result holds the generator's length; the
// hook may rewrite the buffer and *result, and Generate then returns *result
// unchecked, so tests can hand callers any length.
using GenerateHook =
    std::function<void(const GenerateCall& call, unsigned char* buffer, int* result)>;

// Installs `hook` for every later Generate call in the process (an empty
// function removes it). Thread-safe; the hook itself runs on the caller's
// thread, outside any lock of the generator.
NELU_EXIF_EXPORT void SetGenerateHookForTesting(GenerateHook hook);

// Removes the hook when it goes out of scope.
class ScopedGenerateHook {
 public:
  explicit ScopedGenerateHook(GenerateHook hook) { SetGenerateHookForTesting(std::move(hook)); }
  ~ScopedGenerateHook() { SetGenerateHookForTesting(nullptr); }
  ScopedGenerateHook(const ScopedGenerateHook&) = delete;
  ScopedGenerateHook& operator=(const ScopedGenerateHook&) = delete;
};

}  // namespace exif
}  // namespace recorder
}  // namespace nelu

#endif  // NELU_RECORDER_EXIF_EXIF_GENERATOR_TESTING_INTERNAL_H_
