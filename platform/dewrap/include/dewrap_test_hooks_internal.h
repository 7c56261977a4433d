/* Test hooks of the dewarp component, for host tests, benchmarks and fuzz
 * targets only (not installed). */
#ifndef DEWRAP_TEST_HOOKS_INTERNAL_H_
#define DEWRAP_TEST_HOOKS_INTERNAL_H_

#include <stddef.h>

#include "dewrap.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sampling kernels of the version 2 remap. */
#define DEWRAP_KERNELS_BEST 0     /* the fastest the processor runs (default) */
#define DEWRAP_KERNELS_PORTABLE 1 /* plain C++, on every processor */
#define DEWRAP_KERNELS_AVX2 2     /* x86-64 with AVX2 */
#define DEWRAP_KERNELS_NEON 3     /* arm64 */

/* Makes later dewrap_main calls use `kernels`; -1 (nothing changed) when
 * this build or processor lacks them. */
DEWRAP_EXPORT int dewrap_use_kernels_for_testing(int kernels);

/* The name of the kernels dewrap_main uses now ("portable", "avx2", "neon"). */
DEWRAP_EXPORT const char* dewrap_kernels_name_for_testing(void);

/* Heap bytes the loaded version 2 mapping holds (its state and table); 0
 * for none or version 1. */
DEWRAP_EXPORT size_t dewrap_memory_for_testing(void);

/* Parses `size` bytes of mapping text as dewrap_init_mapping would a file;
 * a version 2 mapping is then built for a 64 x 32 frame (whatever size it
 * names) and run on one such frame. Returns the result dewrap_init_mapping
 * would give. Touches no loaded mapping. */
DEWRAP_EXPORT int dewrap_check_mapping_for_testing(const char* text, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* DEWRAP_TEST_HOOKS_INTERNAL_H_ */
