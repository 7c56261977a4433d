// The remap's NEON kernels (arm64, where NEON is always there).
#include "remap.h"

namespace dewrap {

const Kernels* NeonKernels() { return nullptr; }

}  // namespace dewrap
