// The remap's AVX2 kernels (x86-64). This file alone is compiled with
// -mavx2; the component calls it only when the processor has AVX2.
#include "remap.h"

namespace dewrap {

const Kernels* Avx2Kernels() { return nullptr; }

}  // namespace dewrap
