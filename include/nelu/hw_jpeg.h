// Hardware dual-image JPEG encode: two NV21 images compressed at the same
// time on the platform's hardware JPEG encoder, reached through the vendor
// interface library libmmjpeg_interface.so, which is opened at run time.
//
// Log lines go to the Android log with module tag "[EncodeImage]".
#ifndef NELU_HW_JPEG_H_
#define NELU_HW_JPEG_H_

#include <mmjpeg/mm_jpeg_interface.h>
#include <stdint.h>

#include "nelu/export.h"

// One result of doEncode.
typedef struct out_data {
  // The JPEG file: null or a malloc'd block on entry, which doEncode resizes
  // (realloc) and fills; the caller frees it with free(). Null after a job
  // that produced nothing.
  uint8_t* jpeg_data;
  // The JPEG length in bytes; 0 when the job produced nothing.
  uint32_t jpeg_size;
} out_data;

// Encodes `left` and `right`, each a 3016 x 3016 NV21 image of 13,644,384
// bytes, into out[0] and out[1] at quality 95, one job thread and one
// hardware session per image; returns after both jobs have ended.
// Returns 0 when both jobs ran (whether or not they produced a JPEG: a
// failed image has jpeg_size 0), -1 for a null pointer or a failed
// preparation, or the error number of a failed thread creation.
NELU_EXPORT int doEncode(void* left, void* right, out_data* out);

// Address of the interface's jpeg_open entry once a job has looked it up;
// null before. Both job threads store the same address atomically.
NELU_EXPORT extern jpeg_open_fn_t jpeg_open_proc_;

#endif  // NELU_HW_JPEG_H_
