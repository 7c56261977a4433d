// Export control for libnelu_capture_image.
//
// The library is built with hidden visibility; NELU_EXPORT marks the
// functions, classes and globals that form its external interface. The
// linker's version script (cmake/nelu_capture_image.map) is the second fence.
#ifndef NELU_EXPORT_H_
#define NELU_EXPORT_H_

#if defined(__GNUC__) || defined(__clang__)
#define NELU_EXPORT __attribute__((visibility("default")))
#else
#define NELU_EXPORT
#endif

#endif  // NELU_EXPORT_H_
