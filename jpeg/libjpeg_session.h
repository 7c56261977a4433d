// One libjpeg compression or header read with an error manager that
// recovers instead of ending the process.
//
// libjpeg reports errors by calling the error manager's error_exit, which
// must not return. These helpers own the libjpeg object for the whole call
// and turn such an error into a result: libjpeg's message is logged at error
// priority under the caller's signature, everything is released and -1 is
// returned. The longjmp that this takes never leaves these helpers, and no
// object with a destructor lives between their setjmp and libjpeg's error.
#ifndef NELU_JPEG_LIBJPEG_SESSION_H_
#define NELU_JPEG_LIBJPEG_SESSION_H_

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace nelu {
namespace jpeg {

// Supplies row `row` of the image to encode. `buffer` is the row buffer
// (image width x 3 bytes) for YCbCr input, null for RGB input; the function
// returns the row to hand to libjpeg (the filled buffer, or a pointer into
// the caller's RGB data). Must not throw or call libjpeg.
using RowSupplier = JSAMPROW (*)(const void* context, JDIMENSION row, JSAMPLE* buffer);

struct CompressJob {
  const char* signature;  // log signature of the calling function
  // Destination: `file` when not null (stdio destination), else libjpeg's
  // memory destination over *out_buffer / *out_size.
  FILE* file;
  unsigned char** out_buffer;
  unsigned long* out_size;
  int width;
  int height;
  int quality;
  bool rgb_input;  // JCS_RGB input with libjpeg's defaults; else YCbCr 4:2:0
  RowSupplier rows;
  const void* context;
};

// Compresses one image. Returns 0, or -1 after logging libjpeg's message (or
// a row buffer allocation failure). On -1 a memory destination's block that
// libjpeg allocated is freed and *out_buffer / *out_size get back the values
// they held before the call.
int Compress(const CompressJob& job);

// Reads the JPEG header at the current position of `file` and stores its
// dimensions. Returns 0, or -1 after logging libjpeg's message (outputs
// untouched).
int ReadHeader(const char* signature, FILE* file, int* width, int* height);

}  // namespace jpeg
}  // namespace nelu

#endif  // NELU_JPEG_LIBJPEG_SESSION_H_
