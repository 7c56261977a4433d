// Hardware JPEG encoder interface (host stand-in of libmmjpeg_interface.so).
//
// The library is not linked: a client opens it with dlopen, looks up
// `jpeg_open` and drives the encoder through the table of operations that
// `jpeg_open` fills. One client has one encoder thread; sessions of a client
// hold the encode parameters (source, destination, format, quality and the
// completion callback); jobs of a session are encoded in order on the
// client's thread, which reports each job once through the session's callback.
//
// The host stand-in encodes YCrCb 4:2:0 semi-planar input (NV21, or NV12)
// with libjpeg into the destination buffer, never writing past its length,
// and produces no thumbnail. Quantisation tables in the job record are base
// tables in natural (row-major) order, scaled by the session's quality the
// way libjpeg scales its own tables (quality 50 uses them as given); without
// them the encoder uses libjpeg's tables for the quality.
#ifndef MMJPEG_MM_JPEG_INTERFACE_H_STANDIN_
#define MMJPEG_MM_JPEG_INTERFACE_H_STANDIN_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MM_JPEG_MAX_BUF 4
#define MM_JPEG_MAX_PLANES 3
#define MM_JPEG_QTABLE_SIZE 64

// Status handed to the completion callback.
typedef enum jpeg_job_status_t {
  JPEG_JOB_STATUS_DONE = 0,
  JPEG_JOB_STATUS_ERROR = 1,
} jpeg_job_status_t;

// `mm_jpeg_job_t::job_type`.
typedef enum mm_jpeg_job_type_t {
  JPEG_JOB_TYPE_ENCODE = 0,
} mm_jpeg_job_type_t;

// Colour-format codes of the source image.
typedef enum mm_jpeg_color_format_t {
  MM_JPEG_COLOR_FORMAT_YCRCBLP_H2V2 = 0,  // NV21: luma plane, then V/U pairs
  MM_JPEG_COLOR_FORMAT_YCBCRLP_H2V2 = 1,  // NV12: luma plane, then U/V pairs
} mm_jpeg_color_format_t;

typedef struct mm_jpeg_dim_t {
  int32_t w;
  int32_t h;
} mm_jpeg_dim_t;

typedef struct mm_jpeg_rect_t {
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
} mm_jpeg_rect_t;

// Geometry of the image or the thumbnail: the source size, the size to
// encode and the part of the source to take (an empty crop takes it whole).
typedef struct mm_jpeg_dim_info_t {
  mm_jpeg_dim_t src_dim;
  mm_jpeg_dim_t dst_dim;
  mm_jpeg_rect_t crop;
} mm_jpeg_dim_info_t;

// One plane of a buffer. Planes follow one another in the buffer: plane i
// starts after the `len` bytes of every plane before it, plus its own
// `offset`. `stride` is the length of a row in bytes, `scanline` the number
// of rows the plane is laid out for.
typedef struct mm_jpeg_plane_t {
  uint32_t len;
  uint32_t offset;
  int32_t stride;
  int32_t scanline;
} mm_jpeg_plane_t;

// A source or destination buffer: its mapped address, its shareable
// descriptor, its length and (for sources) its planes.
typedef struct mm_jpeg_buf_t {
  uint8_t* buf_vaddr;
  int32_t fd;
  uint32_t buf_size;
  uint32_t index;
  uint32_t num_planes;
  mm_jpeg_plane_t planes[MM_JPEG_MAX_PLANES];
} mm_jpeg_buf_t;

// What a finished job wrote: the destination address and descriptor and the
// number of bytes of JPEG data at the start of it.
typedef struct mm_jpeg_output_t {
  uint8_t* buf_vaddr;
  int32_t fd;
  uint32_t buf_filled_len;
} mm_jpeg_output_t;

// Called once per job on the client's encoder thread. `p_output` is valid for
// the call only.
typedef void (*jpeg_encode_callback_t)(jpeg_job_status_t status, uint32_t client_hdl,
                                       uint32_t job_id, mm_jpeg_output_t* p_output, void* userdata);

// Session parameters, copied by create_session. The buffers they name must
// stay valid until the session is destroyed.
typedef struct mm_jpeg_encode_params_t {
  uint32_t num_src_bufs;
  uint32_t num_tmb_bufs;
  uint32_t num_dst_bufs;
  mm_jpeg_buf_t src_main_buf[MM_JPEG_MAX_BUF];
  mm_jpeg_buf_t src_thumb_buf[MM_JPEG_MAX_BUF];
  mm_jpeg_buf_t dest_buf[MM_JPEG_MAX_BUF];
  int32_t color_format;
  int32_t thumb_color_format;
  uint32_t quality;        // 1..100
  uint32_t thumb_quality;  // 1..100
  uint32_t encode_param;   // opaque to the host encoder
  uint32_t thumb_param;    // opaque to the host encoder
  mm_jpeg_dim_info_t main_dim;
  mm_jpeg_dim_info_t thumb_dim;
  jpeg_encode_callback_t jpeg_cb;
  void* userdata;
} mm_jpeg_encode_params_t;

// Quantisation tables of a job, natural order; a table is used only when its
// `*_present` flag is non-zero.
typedef struct mm_jpeg_qtables_t {
  uint8_t luma[MM_JPEG_QTABLE_SIZE];
  uint8_t chroma[MM_JPEG_QTABLE_SIZE];
  uint32_t luma_present;
  uint32_t chroma_present;
} mm_jpeg_qtables_t;

typedef struct mm_jpeg_encode_job_t {
  uint32_t session_id;  // written by create_session
  uint32_t src_index;   // which src_main_buf / src_thumb_buf
  uint32_t dst_index;   // which dest_buf
  uint32_t thumb_index;
  mm_jpeg_dim_info_t main_dim;
  mm_jpeg_dim_info_t thumb_dim;
  mm_jpeg_qtables_t qtables;
} mm_jpeg_encode_job_t;

typedef struct mm_jpeg_job_t {
  uint32_t job_type;  // mm_jpeg_job_type_t
  mm_jpeg_encode_job_t encode_job;
} mm_jpeg_job_t;

// Operations table filled by jpeg_open. Results are 0 for success and
// negative for failure.
typedef struct mm_jpeg_ops_t {
  // Queues a job of an existing session (copied); writes its non-zero id to
  // *job_id before the job can be reported.
  int32_t (*start_job)(mm_jpeg_job_t* job, uint32_t* job_id);
  // Not provided by the host stand-in (returns -1).
  int32_t (*abort_job)(uint32_t job_id);
  // Writes a non-zero session id to *session_id; leaves it unchanged when it
  // fails.
  int32_t (*create_session)(uint32_t client_hdl, mm_jpeg_encode_params_t* params,
                            uint32_t* session_id);
  // Waits for the session's queued jobs to be reported, then drops it.
  int32_t (*destroy_session)(uint32_t session_id);
  // Drops the client's sessions and stops its thread. Not to be called from
  // a completion callback.
  int32_t (*close)(uint32_t client_hdl);
} mm_jpeg_ops_t;

// Opens a client for pictures of `picture_size`: fills *ops and returns a
// non-zero client handle, or 0 on failure. `mpo_ops` and `metadata` are not
// used by the host stand-in and may be null.
uint32_t jpeg_open(mm_jpeg_ops_t* ops, void* mpo_ops, mm_jpeg_dim_t picture_size, void* metadata);

// Type of jpeg_open, for dlsym.
typedef uint32_t (*jpeg_open_fn_t)(mm_jpeg_ops_t* ops, void* mpo_ops, mm_jpeg_dim_t picture_size,
                                   void* metadata);

#ifdef __cplusplus
}
#endif

#endif  // MMJPEG_MM_JPEG_INTERFACE_H_STANDIN_
