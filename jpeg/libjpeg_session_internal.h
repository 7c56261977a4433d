// One libjpeg compression or header read with an error manager that
// recovers instead of ending the process.
//
// libjpeg reports errors by calling the error manager's error_exit, which
// must not return. These helpers own the libjpeg object for the whole call
// and turn such an error into a result: libjpeg's message is logged at error
// priority under the caller's signature, everything is released and -1 is
// returned. The longjmp that this takes never leaves these helpers, and no
// object with a destructor lives between their setjmp and libjpeg's error.
#ifndef NELU_JPEG_LIBJPEG_SESSION_INTERNAL_H_
#define NELU_JPEG_LIBJPEG_SESSION_INTERNAL_H_

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace nelu {
namespace jpeg {

// Supplies row `row` of an RGB image: a pointer into the caller's data.
// Must not throw or call libjpeg.
using RowSupplier = JSAMPROW (*)(const void* context, JDIMENSION row);

// YCbCr 4:2:0 input goes to libjpeg as raw data: whole iMCU rows of planes
// that are already downsampled and padded to libjpeg's block grid, so
// libjpeg skips its colour conversion and downsampling.
constexpr int kRawLumaRows = 16;   // luma rows per iMCU row
constexpr int kRawChromaRows = 8;  // rows of each chroma plane per iMCU row

// Scratch rows that the session allocates for a raw supplier (a few rows,
// independent of the image height) and releases at the end of the call.
struct RawScratch {
  JSAMPLE* luma;        // kRawLumaRows rows of luma_width bytes
  JSAMPLE* cb;          // kRawChromaRows rows of chroma_width bytes
  JSAMPLE* cr;          // kRawChromaRows rows of chroma_width bytes
  size_t luma_width;    // luma row length libjpeg reads: width rounded up to 8
  size_t chroma_width;  // chroma row length libjpeg reads: ceil(width / 16) * 8
};

// Supplies iMCU row `imcu_row`: sets luma[0 .. kRawLumaRows) to luma rows
// 16 * imcu_row onwards and cb, cr [0 .. kRawChromaRows) to chroma rows
// 8 * imcu_row onwards, each addressing at least the padded width of
// `scratch` and rows past the image repeating the last one, the way
// libjpeg's own edge expansion pads. Rows may point into the caller's data
// or into `scratch`, and may repeat a pointer. Must not throw or call libjpeg.
using RawSupplier = void (*)(const void* context, JDIMENSION imcu_row, const RawScratch& scratch,
                             JSAMPROW* luma, JSAMPROW* cb, JSAMPROW* cr);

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
  bool rgb_input;  // JCS_RGB input with libjpeg's defaults, rows from `rows`;
                   // else YCbCr 4:2:0 raw data from `raw_rows`
  RowSupplier rows;
  RawSupplier raw_rows;
  const void* context;
};

// Bytes of one stripe: a malloc'ed block that StripeCompressor fills and
// grows with realloc. Owned by whoever holds it; release with Release().
struct StripeBytes {
  unsigned char* data = nullptr;
  size_t size = 0;      // bytes written
  size_t capacity = 0;  // bytes allocated
  size_t limit = 0;     // when not 0: the block may not grow past this (else
                        // the stripe fails as out of memory)
  void Release();
};

// Compresses stripes of raw YCbCr images, each as a JPEG of its own, with
// one libjpeg object kept from stripe to stripe while width and quality stay
// the same. One thread at a time per object.
class StripeCompressor {
 public:
  StripeCompressor() = default;
  ~StripeCompressor();
  StripeCompressor(const StripeCompressor&) = delete;
  StripeCompressor& operator=(const StripeCompressor&) = delete;

  // Compresses image rows [16 * first_imcu_row, 16 * first_imcu_row + rows)
  // of the raw YCbCr job `job` (job.height is the whole image's; the
  // supplier is asked for the image's own iMCU rows, so rows past the image
  // repeat its last one) with the settings of Compress, into out->data from
  // its start. The block keeps its allocation and grows by doubling. Returns
  // 0, or -1 after logging libjpeg's message under job.signature; out->size
  // is then 0.
  int Compress(const CompressJob& job, JDIMENSION first_imcu_row, JDIMENSION rows,
               StripeBytes* out);

 private:
  struct State;
  State* state_ = nullptr;
};

// Compresses one image. Returns 0, or -1 after logging libjpeg's message (or
// a scratch allocation failure). On -1 a memory destination's block that
// libjpeg allocated is freed and *out_buffer / *out_size get back the values
// they held before the call.
int Compress(const CompressJob& job);

// Reads the JPEG header at the current position of `file` and stores its
// dimensions. Returns 0, or -1 after logging libjpeg's message (outputs
// untouched).
int ReadHeader(const char* signature, FILE* file, int* width, int* height);

}  // namespace jpeg
}  // namespace nelu

#endif  // NELU_JPEG_LIBJPEG_SESSION_INTERNAL_H_
