// Which sanitizer the code is built with, for g++ (__SANITIZE_*__) and clang
// (__has_feature) alike:
//   NELU_UNDER_ASAN, NELU_UNDER_TSAN, NELU_UNDER_MSAN  1 under that sanitizer;
//   NELU_UNDER_SANITIZER  1 under any of them: the sanitizer's allocator owns
//       malloc (no hooks, no counting through mallinfo), reserves far more
//       address space than a limit allows, and everything runs slower;
//   NELU_SANITIZER_OPTIONS  the name of its options' environment variable.
#ifndef NELU_TESTS_SUPPORT_SANITIZERS_H_
#define NELU_TESTS_SUPPORT_SANITIZERS_H_

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NELU_UNDER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define NELU_UNDER_TSAN 1
#endif
#if __has_feature(memory_sanitizer)
#define NELU_UNDER_MSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(NELU_UNDER_ASAN)
#define NELU_UNDER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(NELU_UNDER_TSAN)
#define NELU_UNDER_TSAN 1
#endif

#if defined(NELU_UNDER_ASAN)
#define NELU_SANITIZER_OPTIONS "ASAN_OPTIONS"
#elif defined(NELU_UNDER_TSAN)
#define NELU_SANITIZER_OPTIONS "TSAN_OPTIONS"
#elif defined(NELU_UNDER_MSAN)
#define NELU_SANITIZER_OPTIONS "MSAN_OPTIONS"
#endif
#if defined(NELU_SANITIZER_OPTIONS)
#define NELU_UNDER_SANITIZER 1
#endif

#endif  // NELU_TESTS_SUPPORT_SANITIZERS_H_
