// Hardware dual-image JPEG encode: one job thread, one context, two ION
// buffers and one interface session per image; the interface reports each
// job on its own thread through mm_jpeg_encode_callback.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/capture_log_internal.h"
#include "hwjpeg/hw_dual_encode_internal.h"
#include "nelu/hw_jpeg.h"
#include "nelu/ion_buffer.h"

jpeg_open_fn_t jpeg_open_proc_ = nullptr;

const jpeg_test_input_t kEncodeInputs[2] = {
    {"/sdcard/left.yuv", 3016, 3016, "/sdcard/left.jpg", 0, 0, 0, 3, 2, "YCRCBLP_H2V2", 0, 320, 240,
     95, 95, nullptr, nullptr, 1},
    {"/sdcard/right.yuv", 3016, 3016, "/sdcard/right.jpg", 0, 0, 0, 3, 2, "YCRCBLP_H2V2", 0, 320,
     240, 95, 95, nullptr, nullptr, 1},
};

namespace {

using nelu::module::kEncodeImage;

constexpr char kSigDoEncode[] = "int doEncode(void *, void *, out_data *)";
constexpr char kSigEncodeInit[] =
    "int encodeInit(jpeg_test_input_t *, mm_jpeg_intf_test_t *, int, unsigned char *)";
constexpr char kSigEncodeJpeg[] = "void *encodeJpeg(void *)";
constexpr char kSigCallback[] =
    "void mm_jpeg_encode_callback(jpeg_job_status_t, uint32_t, uint32_t, mm_jpeg_output_t *, "
    "void *)";

constexpr char kInterfaceLibrary[] = "libmmjpeg_interface.so";
std::atomic<const char*> g_interface_library{kInterfaceLibrary};

// Opens the interface (the handle is kept for the process) and looks up
// jpeg_open, publishing it in jpeg_open_proc_. Null after logging on failure.
jpeg_open_fn_t LoadJpegOpen() {
  // glibc refuses a mode of 0; RTLD_NOW resolves everything up front.
  void* library = dlopen(g_interface_library.load(std::memory_order_relaxed), RTLD_NOW);
  if (library == nullptr) {
    NELU_LOGE(kEncodeImage, kSigEncodeJpeg, "could not open jpeg library");
    return nullptr;
  }
  auto entry = reinterpret_cast<jpeg_open_fn_t>(dlsym(library, "jpeg_open"));
  if (entry == nullptr) {
    NELU_LOGE(kEncodeImage, kSigEncodeJpeg, "could not dlsym jpeg_open");
    return nullptr;
  }
  // Both job threads store the same address.
  __atomic_store_n(&jpeg_open_proc_, entry, __ATOMIC_RELEASE);
  return entry;
}

// Runs the job of `ctx` on the interface: client, session, job, wait for its
// report, then session and client are released. Every failure is logged;
// whatever was opened is released on every way out.
void RunJob(mm_jpeg_intf_test_t* ctx) {
  jpeg_open_fn_t open_entry = LoadJpegOpen();
  if (open_entry == nullptr) return;

  mm_jpeg_dim_t picture_size;
  picture_size.w = static_cast<int32_t>(ctx->picture_width);
  picture_size.h = static_cast<int32_t>(ctx->picture_height);
  ctx->client = open_entry(&ctx->ops, nullptr, picture_size, nullptr);
  if (ctx->client == 0) {
    NELU_LOGE(kEncodeImage, kSigEncodeJpeg, "jpeg_open_proc_ fail");
    return;
  }

  ctx->ops.create_session(ctx->client, &ctx->params, &ctx->job.encode_job.session_id);
  const uint32_t session = ctx->job.encode_job.session_id;
  if (session == 0) {
    NELU_LOGE(kEncodeImage, kSigEncodeJpeg, "create_session fail");
    ctx->ops.close(ctx->client);
    return;
  }

  ctx->job.job_type = JPEG_JOB_TYPE_ENCODE;
  // The interface writes the id before the job can be reported; the
  // callback reads it under `lock`.
  if (ctx->ops.start_job(&ctx->job, &ctx->job_ids[0]) != 0) {
    NELU_LOGE(kEncodeImage, kSigEncodeJpeg, "start_job fail");
    ctx->ops.destroy_session(session);
    ctx->ops.close(ctx->client);
    return;
  }

  // A report that came before this point has already been counted.
  pthread_mutex_lock(&ctx->lock);
  while (ctx->completed < ctx->expected) pthread_cond_wait(&ctx->done, &ctx->lock);
  pthread_mutex_unlock(&ctx->lock);

  ctx->ops.destroy_session(session);
  ctx->ops.close(ctx->client);
}

// Moves the reported JPEG from the output buffer into the caller's block.
void HandOver(mm_jpeg_intf_test_t* ctx) {
  pthread_mutex_lock(&ctx->lock);
  uint32_t length = ctx->out_lengths[0];
  pthread_mutex_unlock(&ctx->lock);

  if (length > ctx->output.size) {
    // Never copy past the output buffer, whatever the interface says.
    NELU_LOGE(kEncodeImage, kSigEncodeJpeg, "jpeg length %u exceeds output buffer %u", length,
              ctx->output.size);
    length = ctx->output.size;
  }
  out_data* out = ctx->out;
  if (length == 0) {
    // Nothing produced: the caller's block is released.
    std::free(out->jpeg_data);
    out->jpeg_data = nullptr;
    out->jpeg_size = 0;
    return;
  }
  auto* block = static_cast<uint8_t*>(std::realloc(out->jpeg_data, length));
  if (block == nullptr) {
    NELU_LOGE(kEncodeImage, kSigEncodeJpeg, "outInMem realloc fail");
    // The caller's block is released and the image reported as failed, so a
    // null block never comes with a length.
    std::free(out->jpeg_data);
    out->jpeg_data = nullptr;
    out->jpeg_size = 0;
    return;
  }
  std::memcpy(block, ctx->output.addr, length);
  out->jpeg_data = block;
  out->jpeg_size = length;
}

// Releases what encodeInit made in `ctx` (buffers, lock, condition).
void ReleaseContext(mm_jpeg_intf_test_t* ctx) {
  mm_jpeg_test_free(&ctx->input);
  mm_jpeg_test_free(&ctx->output);
  pthread_cond_destroy(&ctx->done);
  pthread_mutex_destroy(&ctx->lock);
}

// Unsigned 32-bit `a * b * num / den`, the multiplications first; false when
// the product does not fit in 32 bits or `den` is 0.
bool Length(uint32_t a, uint32_t b, uint32_t num, uint32_t den, uint32_t* out) {
  const uint64_t product = static_cast<uint64_t>(a) * b * num;
  if (den == 0 || product > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(product / den);
  return true;
}

// Fills one source buffer of the encode parameters with `input`'s two
// planes (luma, then interleaved chroma) of a `width` x `height` image.
void FillSource(const buffer_t& input, uint32_t width, uint32_t height, mm_jpeg_buf_t* buf) {
  buf->buf_vaddr = input.addr;
  buf->fd = input.share.fd;
  buf->buf_size = input.size;
  buf->num_planes = 2;
  buf->planes[0].len = width * height;
  buf->planes[0].stride = static_cast<int32_t>(width);
  buf->planes[0].scanline = static_cast<int32_t>(height);
  buf->planes[1].len = width * height / 2;
  buf->planes[1].stride = static_cast<int32_t>(width);
  buf->planes[1].scanline = static_cast<int32_t>(height);
}

void FillGeometry(const jpeg_test_input_t& in, mm_jpeg_dim_info_t* main_dim,
                  mm_jpeg_dim_info_t* thumb_dim) {
  const int32_t w = static_cast<int32_t>(in.width);
  const int32_t h = static_cast<int32_t>(in.height);
  thumb_dim->src_dim = {w, h};
  thumb_dim->dst_dim = {static_cast<int32_t>(in.thumb_width),
                        static_cast<int32_t>(in.thumb_height)};
  main_dim->src_dim = {w, h};
  main_dim->dst_dim = {w, h};
  main_dim->crop = {0, 0, w, h};
}

}  // namespace

namespace nelu {
namespace hwjpeg {

void SetJpegInterfaceLibraryForTesting(const char* name) {
  g_interface_library.store(name != nullptr ? name : kInterfaceLibrary);
}

}  // namespace hwjpeg
}  // namespace nelu

int encodeInit(jpeg_test_input_t* input, mm_jpeg_intf_test_t* ctx, int index,
               unsigned char* source) {
  NELU_LOGD(kEncodeImage, kSigEncodeInit, "Enter");
  ctx->filename = input->filename;
  ctx->width = input->width;
  ctx->height = input->height;
  ctx->out_filename = input->out_filename;
  ctx->input_on_ion = 1;
  ctx->expected = 1;
  pthread_mutex_init(&ctx->lock, nullptr);
  pthread_cond_init(&ctx->done, nullptr);

  // Any failure below releases what was made so far.
  struct Undo {
    mm_jpeg_intf_test_t* ctx;
    ~Undo() {
      if (ctx != nullptr) ReleaseContext(ctx);
    }
  } undo{ctx};

  uint32_t input_size = 0;
  uint32_t output_size = 0;
  if (!Length(input->width, input->height, input->size_num, input->size_den, &input_size) ||
      !Length(input->width, input->height, 3, 2, &output_size)) {
    NELU_LOGE(kEncodeImage, kSigEncodeInit, "mm_jpeg_test_alloc fail");
    return -1;
  }
  ctx->input.size = input_size;
  ctx->output.size = output_size;
  if (mm_jpeg_test_alloc(&ctx->input, ctx->input_on_ion) != 0 ||
      mm_jpeg_test_alloc(&ctx->output, 1) != 0) {
    NELU_LOGE(kEncodeImage, kSigEncodeInit, "mm_jpeg_test_alloc fail");
    return -1;
  }
  if (mm_jpeg_test_read(&ctx->input, source) != 0) {
    NELU_LOGE(kEncodeImage, kSigEncodeInit, "mm_jpeg_test_read fail");
    return -1;
  }
  // Null file names leave the tables as they are.
  mm_jpeg_test_read_qtable(input->qtable_luma_file, false);
  mm_jpeg_test_read_qtable(input->qtable_chroma_file, true);

  mm_jpeg_encode_params_t& p = ctx->params;
  p.num_src_bufs = 1;
  p.num_tmb_bufs = 1;
  p.num_dst_bufs = 1;
  FillSource(ctx->input, ctx->width, ctx->height, &p.src_main_buf[0]);
  FillSource(ctx->input, ctx->width, ctx->height, &p.src_thumb_buf[0]);
  p.dest_buf[0].buf_vaddr = ctx->output.addr;
  p.dest_buf[0].fd = ctx->output.share.fd;
  p.dest_buf[0].buf_size = ctx->output.size;
  p.color_format = input->color_format;
  p.thumb_color_format = input->color_format;
  p.quality = input->main_quality;
  p.thumb_quality = input->thumb_quality;
  p.encode_param = input->job_param;
  p.thumb_param = input->thumb_param;
  FillGeometry(*input, &p.main_dim, &p.thumb_dim);
  p.jpeg_cb = mm_jpeg_encode_callback;
  p.userdata = ctx;

  mm_jpeg_encode_job_t& job = ctx->job.encode_job;
  FillGeometry(*input, &job.main_dim, &job.thumb_dim);
  // The context's own copy: a later table load leaves this job alone.
  std::memcpy(job.qtables.luma, DEFAULT_QTABLE_0, sizeof(job.qtables.luma));
  std::memcpy(job.qtables.chroma, DEFAULT_QTABLE_1, sizeof(job.qtables.chroma));
  job.qtables.luma_present = 1;
  job.qtables.chroma_present = 1;

  ctx->picture_width = ctx->width;
  ctx->picture_height = ctx->height;
  ctx->index = index;
  undo.ctx = nullptr;
  NELU_LOGD(kEncodeImage, kSigEncodeInit, "end");
  return 0;
}

void* encodeJpeg(void* arg) {
  auto* ctx = static_cast<mm_jpeg_intf_test_t*>(arg);
  RunJob(ctx);
  HandOver(ctx);
  mm_jpeg_test_free(&ctx->input);
  mm_jpeg_test_free(&ctx->output);
  return nullptr;
}

void mm_jpeg_encode_callback(jpeg_job_status_t status, uint32_t /*client_hdl*/, uint32_t job_id,
                             mm_jpeg_output_t* p_output, void* userdata) {
  auto* ctx = static_cast<mm_jpeg_intf_test_t*>(userdata);
  pthread_mutex_lock(&ctx->lock);
  if (status == JPEG_JOB_STATUS_ERROR) {
    NELU_LOGE(kEncodeImage, kSigCallback, "Encode error");
    ++ctx->completed;
  } else {
    int i = 0;
    while (i < kMaxJobsPerContext && ctx->job_ids[i] != 0 && ctx->job_ids[i] != job_id) ++i;
    if (i == kMaxJobsPerContext || ctx->job_ids[i] == 0) {
      NELU_LOGE(kEncodeImage, kSigCallback, "Cannot find job ID!!!");
    } else {
      ctx->out_lengths[i] = p_output != nullptr ? p_output->buf_filled_len : 0;
      ++ctx->completed;
    }
  }
  if (ctx->completed >= ctx->expected) pthread_cond_signal(&ctx->done);
  pthread_mutex_unlock(&ctx->lock);
}

int doEncode(void* left, void* right, out_data* out) {
  NELU_LOGD(kEncodeImage, kSigDoEncode, "Enter");
  if (left == nullptr || right == nullptr || out == nullptr) {
    NELU_LOGE(kEncodeImage, kSigDoEncode, "input data ptr is NULL");
    return -1;
  }
  std::unique_ptr<jpeg_test_input_t> work(new (std::nothrow) jpeg_test_input_t());
  if (!work) {
    NELU_LOGE(kEncodeImage, kSigDoEncode, "p_test_input calloc fail");
    NELU_LOGD(kEncodeImage, kSigDoEncode, "end");
    return -1;
  }

  unsigned char* const images[2] = {static_cast<unsigned char*>(left),
                                    static_cast<unsigned char*>(right)};
  mm_jpeg_intf_test_t ctx[2];
  int started = 0;  // job threads running: those of images 0 .. started-1
  // Joins the running job threads and releases their contexts.
  auto join_started = [&ctx, &started] {
    for (int i = 0; i < started; ++i) {
      pthread_join(ctx[i].thread, nullptr);
      ReleaseContext(&ctx[i]);
    }
    started = 0;
  };

  for (int i = 0; i < 2; ++i) {
    *work = kEncodeInputs[i];
    std::memset(&ctx[i], 0, sizeof(ctx[i]));
    ctx[i].out = &out[i];
    if (encodeInit(work.get(), &ctx[i], i, images[i]) != 0) {
      NELU_LOGE(kEncodeImage, kSigDoEncode, "encode_init fail");
      join_started();
      return -1;
    }
    const int err = pthread_create(&ctx[i].thread, nullptr, encodeJpeg, &ctx[i]);
    if (err != 0) {
      NELU_LOGE(kEncodeImage, kSigDoEncode, "encodeJpeg fail");
      ReleaseContext(&ctx[i]);
      join_started();
      NELU_LOGD(kEncodeImage, kSigDoEncode, "end");
      return err;
    }
    ++started;
  }
  join_started();
  NELU_LOGD(kEncodeImage, kSigDoEncode, "end");
  return 0;
}
