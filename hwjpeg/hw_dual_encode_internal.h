// Internals of the hardware dual-image encode: the input records, the
// per-image job context and the steps of one job. Not exported; tests reach
// them through the internal library.
#ifndef NELU_HWJPEG_HW_DUAL_ENCODE_INTERNAL_H_
#define NELU_HWJPEG_HW_DUAL_ENCODE_INTERNAL_H_

#include <pthread.h>
#include <stdint.h>

#include "nelu/hw_jpeg.h"
#include "nelu/ion_buffer.h"

// Geometry and encoder settings of one image.
typedef struct jpeg_test_input_t {
  const char* filename;  // kept in the context; never opened
  uint32_t width;
  uint32_t height;
  const char* out_filename;  // kept in the context; never written
  uint32_t job_param;        // handed to the encode parameters unchanged
  uint32_t reserved_1;
  int32_t color_format;  // the interface's colour-format code
  uint32_t size_num;     // input length = width * height * size_num / size_den
  uint32_t size_den;
  const char* format_name;
  uint32_t thumb_param;  // handed to the encode parameters unchanged
  uint32_t thumb_width;
  uint32_t thumb_height;
  uint32_t main_quality;
  uint32_t thumb_quality;
  const char* qtable_luma_file;    // null: DEFAULT_QTABLE_0 as it is
  const char* qtable_chroma_file;  // null: DEFAULT_QTABLE_1 as it is
  uint32_t reserved_2;
} jpeg_test_input_t;

// The built-in records: [0] the left image, [1] the right image.
extern const jpeg_test_input_t kEncodeInputs[2];

// Maximum number of jobs one context can track.
constexpr int kMaxJobsPerContext = 12;

// One image's job. Owned by doEncode for the call; the job thread and the
// interface's callback thread meet only under `lock`, which guards
// `job_ids`, `out_lengths` and `completed` once the job thread runs.
typedef struct mm_jpeg_intf_test_t {
  const char* filename;
  uint32_t width;
  uint32_t height;
  const char* out_filename;
  pthread_mutex_t lock;
  pthread_cond_t done;  // signalled when `completed` reaches `expected`
  pthread_t thread;
  buffer_t input;   // ION buffer with the raw image
  buffer_t output;  // ION buffer receiving the JPEG
  int32_t input_on_ion;
  uint32_t client;  // from jpeg_open; 0 means failure
  mm_jpeg_ops_t ops;
  uint32_t job_ids[kMaxJobsPerContext];  // ends at the first 0 entry
  mm_jpeg_encode_params_t params;
  mm_jpeg_job_t job;  // holds the session id and the context's own quantisation tables
  uint32_t out_lengths[kMaxJobsPerContext];
  uint32_t picture_width;
  uint32_t picture_height;
  int32_t index;
  out_data* out;  // the caller's result for this image
  uint32_t expected;
  uint32_t completed;
} mm_jpeg_intf_test_t;

// Prepares a cleared context `ctx` for image `index` from `input`: two ION
// buffers, the pixels of `source` copied in, the quantisation tables loaded
// and copied, the encode parameters and job record filled, `lock` and `done`
// initialised. Returns 0, or -1 after logging; a failure leaves nothing
// allocated or initialised in `ctx`.
int encodeInit(jpeg_test_input_t* input, mm_jpeg_intf_test_t* ctx, int index,
               unsigned char* source);

// Job thread: opens the interface, runs one encode job, hands the JPEG to
// `ctx->out` and releases the context's buffers. Argument the context;
// returns null.
void* encodeJpeg(void* ctx);

// Completion callback, run on the interface's thread; `userdata` is the
// context.
void mm_jpeg_encode_callback(jpeg_job_status_t status, uint32_t client_hdl, uint32_t job_id,
                             mm_jpeg_output_t* p_output, void* userdata);

namespace nelu {
namespace hwjpeg {

// Name (or path) that the job threads open instead of
// "libmmjpeg_interface.so"; null restores it. For tests: call only while no
// encode runs.
void SetJpegInterfaceLibraryForTesting(const char* name);

}  // namespace hwjpeg
}  // namespace nelu

#endif  // NELU_HWJPEG_HW_DUAL_ENCODE_INTERNAL_H_
