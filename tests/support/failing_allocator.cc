// The refusing allocator; see failing_allocator.h.
#include "support/failing_allocator.h"

#include <libxml/xmlmemory.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#if !defined(NELU_UNDER_SANITIZER)
extern "C" {
// glibc's own entry points, declared by hand. When a binary defines malloc on top of Allocate,
// calling malloc from here would recurse without end.
void* __libc_malloc(std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
}
#endif

namespace nelu_test {
namespace failing_alloc {
namespace {

std::atomic<bool> g_armed{false};
std::atomic<std::uint64_t> g_target{0};
std::atomic<bool> g_from_then_on{false};
std::atomic<std::uint64_t> g_requests{0};
std::atomic<std::uint64_t> g_refused{0};
std::atomic<std::size_t> g_max_size{0};
std::atomic<bool> g_limit_libxml2_only{false};

void* XmlMalloc(std::size_t size) { return Allocate(size, true); }
void* XmlRealloc(void* block, std::size_t size) { return Resize(block, size, true); }
void XmlFree(void* block) { Release(block); }
// Counts as a single request. The size includes the terminating zero, so the copy carries it over
// too.
char* XmlStrdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  void* copy = Allocate(size, true);
  if (copy != nullptr) std::memcpy(copy, text, size);
  return static_cast<char*>(copy);
}

}  // namespace

void Arm(std::uint64_t k, Mode mode) {
  // Counting is switched off while the other fields change and back on last, so a new sweep step
  // starts from a full set of values.
  g_armed.store(false);
  g_requests.store(0);
  g_refused.store(0);
  g_target.store(k);
  g_from_then_on.store(mode == Mode::kFromThenOn);
  g_armed.store(true);
}

void Disarm() { g_armed.store(false); }

std::uint64_t Requests() { return g_requests.load(); }

std::uint64_t Refused() { return g_refused.load(); }

void LimitSize(std::size_t max_size, bool libxml2_only) {
  g_limit_libxml2_only.store(libxml2_only);
  g_max_size.store(max_size);
}

bool ShouldRefuse(std::size_t size, bool from_libxml2) {
  const std::size_t max_size = g_max_size.load(std::memory_order_relaxed);
  // The size limit works even when disarmed, and it returns before the counters, so these refusals
  // show up in neither Requests nor Refused.
  if (max_size != 0 && size > max_size && (from_libxml2 || !g_limit_libxml2_only.load())) {
    return true;
  }
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  // fetch_add returns the old value, so the first request is number 1 and concurrent threads get
  // distinct numbers. With k = 3, kOnce refuses only request 3, while kFromThenOn refuses 3, 4, 5
  // and so on.
  const std::uint64_t n = g_requests.fetch_add(1) + 1;
  const std::uint64_t k = g_target.load();
  if (n == k || (n > k && g_from_then_on.load())) {
    g_refused.fetch_add(1);
    return true;
  }
  return false;
}

void* Allocate(std::size_t size, bool from_libxml2) {
  if (ShouldRefuse(size, from_libxml2)) return nullptr;
  // malloc(0) may return null, which a caller would take for a refusal.
  if (size == 0) size = 1;
#if defined(NELU_UNDER_SANITIZER)
  return std::malloc(size);
#else
  return __libc_malloc(size);
#endif
}

void* Resize(void* block, std::size_t size, bool from_libxml2) {
  if (ShouldRefuse(size, from_libxml2)) return nullptr;
  // glibc's realloc to size 0 frees the block and returns null, which would look like a refusal
  // that left the block alive.
  if (size == 0) size = 1;
#if defined(NELU_UNDER_SANITIZER)
  return std::realloc(block, size);
#else
  return __libc_realloc(block, size);
#endif
}

void Release(void* block) {
#if defined(NELU_UNDER_SANITIZER)
  std::free(block);
#else
  __libc_free(block);
#endif
}

// xmlMemSetup takes the free function first, then malloc, realloc and strdup, and returns 0 on
// success.
bool InstallLibxml2Hooks() { return xmlMemSetup(XmlFree, XmlMalloc, XmlRealloc, XmlStrdup) == 0; }

}  // namespace failing_alloc
}  // namespace nelu_test
