// Allocators that refuse large blocks on demand, for tests that run a read
// out of memory: operator new (replaced for the whole test program, so
// include this header in one file of a program only) throws bad_alloc, and
// the libxml2 allocator (installed with InstallRefusingXmlAllocator) gives
// null, for every block of at least the set size. Both pass everything
// through to malloc by default.
#ifndef NELU_TESTS_XMPMETA_REFUSING_ALLOCATORS_H_
#define NELU_TESTS_XMPMETA_REFUSING_ALLOCATORS_H_

#include <libxml/xmlmemory.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace refusing {

// Smallest refused size (SIZE_MAX: none).
inline std::atomic<size_t> new_from{SIZE_MAX};
inline std::atomic<size_t> xml_from{SIZE_MAX};

// Out of line, so that the compiler does not pair it with the callers' new.
__attribute__((noinline)) inline void Release(void* p) noexcept { std::free(p); }

inline void* Allocate(size_t size) noexcept {
  if (size >= new_from.load(std::memory_order_relaxed)) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

inline bool XmlRefuses(size_t size) { return size >= xml_from.load(std::memory_order_relaxed); }
inline void* XmlMalloc(size_t size) { return XmlRefuses(size) ? nullptr : std::malloc(size); }
inline void* XmlRealloc(void* p, size_t size) {
  return XmlRefuses(size) ? nullptr : std::realloc(p, size);
}
inline char* XmlStrdup(const char* text) {
  const size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(XmlMalloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

// Routes libxml2's allocations through the refusing allocator. Blocks made
// before stay valid: both free with free().
inline void InstallRefusingXmlAllocator() {
  xmlMemSetup(std::free, XmlMalloc, XmlRealloc, XmlStrdup);
}

// Sets a limit for one scope.
class Limit {
 public:
  Limit(std::atomic<size_t>* limit, size_t from) : limit_(limit) { *limit_ = from; }
  ~Limit() { *limit_ = SIZE_MAX; }
  Limit(const Limit&) = delete;
  Limit& operator=(const Limit&) = delete;

 private:
  std::atomic<size_t>* limit_;
};

}  // namespace refusing

// The plain and nothrow forms share one allocator (a sanitizer's own would
// not match the replaced delete); the array forms call these.
void* operator new(size_t size) {
  if (void* p = refusing::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return refusing::Allocate(size); }
void* operator new[](size_t size) { return operator new(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return refusing::Allocate(size);
}
void operator delete(void* p) noexcept { refusing::Release(p); }
void operator delete(void* p, size_t) noexcept { refusing::Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { refusing::Release(p); }
void operator delete[](void* p) noexcept { refusing::Release(p); }
void operator delete[](void* p, size_t) noexcept { refusing::Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { refusing::Release(p); }

#endif  // NELU_TESTS_XMPMETA_REFUSING_ALLOCATORS_H_
