// Fuzz target of the dewarp component's mapping parser: the input is a
// mapping file. A version 2 mapping that is accepted is then built into a
// table for a 64 x 32 frame and run on one, so that every accepted lens
// (huge focal lengths, strong distortion, odd rotations) goes through the
// geometry and the remap. The result is one of the documented ones.
#include <dewrap_test_hooks_internal.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int rc = dewrap_check_mapping_for_testing(reinterpret_cast<const char*>(data), size);
  if (rc != DEWRAP_OK && rc != DEWRAP_ERR_FORMAT && rc != DEWRAP_ERR_MEMORY) std::abort();
  return 0;
}
