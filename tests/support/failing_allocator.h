// An allocator that refuses requests on demand, for allocation-failure
// sweeps: a test arms it to fail the k-th request from now (once, or that
// one and every later one), runs an operation, disarms it, and repeats with
// k + 1 until a run makes fewer than k requests. It can also refuse every
// request above a size, as an address-space limit does, for libxml2 alone
// or for every route.
//
// This file counts and refuses; it replaces nothing by itself. A test binary
// routes allocations through it by defining the global operator new and
// delete (and, where no sanitizer owns malloc, malloc and its relatives) on
// top of Allocate / Release, and by calling InstallLibxml2Hooks before
// libxml2 is first used. Blocks come from glibc's allocator underneath
// (through __libc_malloc where malloc itself is replaced), so memory freed
// by any route is freed correctly. Thread-safe: every thread's requests are
// counted while armed.
#ifndef NELU_TESTS_SUPPORT_FAILING_ALLOCATOR_H_
#define NELU_TESTS_SUPPORT_FAILING_ALLOCATOR_H_

#include <cstddef>
#include <cstdint>

#include "support/sanitizers.h"

namespace nelu_test {
namespace failing_alloc {

enum class Mode {
  kOnce,        // only the k-th request fails
  kFromThenOn,  // the k-th request and every later one fail
};

// Starts counting requests from 0; request number k (k >= 1) fails as `mode` says.
void Arm(std::uint64_t k, Mode mode);
// Stops refusing and counting.
void Disarm();
// Requests counted since the last Arm.
std::uint64_t Requests();
// Requests refused since the last Arm.
std::uint64_t Refused();

// Refuses requests of more than `max_size` bytes until it is called with 0:
// libxml2's only, or those of every route.
void LimitSize(std::size_t max_size, bool libxml2_only);

// Counts one request of `size` bytes while armed; true when it must be
// refused (by count or by size). `from_libxml2` names the route.
bool ShouldRefuse(std::size_t size, bool from_libxml2 = false);

// A block of `size` bytes (at least 1) from glibc, or null when refused or
// when glibc has none.
void* Allocate(std::size_t size, bool from_libxml2 = false);
// A block resized to `size` (null and `block` untouched when refused).
void* Resize(void* block, std::size_t size, bool from_libxml2 = false);
// Frees a block from any of glibc's allocation functions.
void Release(void* block);

// Routes libxml2's allocations (xmlMemSetup) through this allocator. Call
// once, before any libxml2 function; false when libxml2 refused.
bool InstallLibxml2Hooks();

}  // namespace failing_alloc
}  // namespace nelu_test

#endif  // NELU_TESTS_SUPPORT_FAILING_ALLOCATOR_H_
