// Recovering libjpeg sessions: the only place in the library where
// setjmp/longjmp is used (the platform stand-ins, the tools and the tests
// are outside it).
#include <jerror.h>

#include <csetjmp>
#include <cstdlib>
#include <new>

#include "common/capture_log_internal.h"
#include "jpeg/libjpeg_session_internal.h"

namespace nelu {
namespace jpeg {
namespace {

// Runs libjpeg compressions and header reads so that a libjpeg error becomes a return value of -1.
// Each entry point installs an error manager, sets a jump point and only then creates or uses the
// libjpeg object; an error is logged and jumps back there, where the object is destroyed. A
// whole-image compression builds everything per call, while the stripe compressor keeps its
// libjpeg object and scratch rows between calls and writes into a growing block that its caller
// owns. Both pull raw input from the job's supplier one iMCU row at a time.
struct RecoveringErrorManager {
  jpeg_error_mgr pub;  // first: libjpeg sees only this part
  const char* signature;
  std::jmp_buf recovery;
};

// The message is logged before the jump, since the recovery branches only clean up and return. The
// jump lands in the setjmp of the session call now running, so that call's frame must still be
// active.
[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<RecoveringErrorManager*>(cinfo->err);
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);
  NELU_LOGE(module::kCaptureImage, err->signature, "%s", message);
  std::longjmp(err->recovery, 1);
}

// libjpeg's warnings (corrupt data that it can read past) go to the log
// instead of stderr.
void OutputMessage(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<RecoveringErrorManager*>(cinfo->err);
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);
  NELU_LOG_AT(ANDROID_LOG_WARN, module::kCaptureImage, err->signature, "%s", message);
}

// jpeg_std_error fills the whole public part with defaults, so the two overrides must come after
// it. The signature pointer is stored, not the text, so the string must stay valid while the
// manager is in use.
jpeg_error_mgr* InstallErrorManager(RecoveringErrorManager* err, const char* signature) {
  jpeg_error_mgr* pub = jpeg_std_error(&err->pub);
  pub->error_exit = ErrorExit;
  pub->output_message = OutputMessage;
  err->signature = signature;
  return pub;
}

}  // namespace

int Compress(const CompressJob& job) {
  jpeg_compress_struct cinfo;
  RecoveringErrorManager err;
  // These two change between setjmp and a possible longjmp; without volatile their values would be
  // indeterminate in the recovery branch, which reads both.
  JSAMPLE* volatile scratch_block = nullptr;
  volatile bool memory_destination = false;
  unsigned char* const caller_buffer = job.out_buffer != nullptr ? *job.out_buffer : nullptr;
  const unsigned long caller_size = job.out_size != nullptr ? *job.out_size : 0;

  cinfo.err = InstallErrorManager(&err, job.signature);
  if (setjmp(err.recovery) != 0) {
    if (job.file == nullptr) {
      if (memory_destination) {
        // Makes the destination publish the block it writes into now, which
        // libjpeg may have reallocated since jpeg_mem_dest.
        (*cinfo.dest->term_destination)(&cinfo);
        // Only a block that libjpeg allocated is freed here; when the published pointer is still
        // the caller's own, it stays with the caller.
        if (*job.out_buffer != caller_buffer) std::free(*job.out_buffer);
      }
      *job.out_buffer = caller_buffer;
      *job.out_size = caller_size;
    }
    jpeg_destroy_compress(&cinfo);
    std::free(scratch_block);
    return -1;
  }

  // The error manager has to be in place already: creation can fail too, and it clears the rest of
  // the struct but keeps err.
  jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
  if (job.file != nullptr) {
    jpeg_stdio_dest(&cinfo, job.file);
  } else {
    jpeg_mem_dest(&cinfo, job.out_buffer, job.out_size);
    memory_destination = true;
  }
  // Negative sizes become out-of-range JDIMENSIONs that libjpeg refuses.
  cinfo.image_width = static_cast<JDIMENSION>(job.width);
  cinfo.image_height = static_cast<JDIMENSION>(job.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = job.rgb_input ? JCS_RGB : JCS_YCbCr;
  // Reads in_color_space, so that must be set first; quality and sampling factors come afterwards
  // because the defaults would overwrite them.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, job.quality, TRUE);
  if (!job.rgb_input) {
    cinfo.jpeg_color_space = JCS_YCbCr;
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 2;
    // Planes arrive downsampled: every chroma sample of the converters is
    // constant over its 2 x 2 block (or is the block's average, computed by
    // the supplier as libjpeg's downsampler would), so the bytes are those of
    // per-pixel input.
    cinfo.raw_data_in = TRUE;
  }
  jpeg_start_compress(&cinfo, TRUE);

  if (job.rgb_input) {
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = job.rows(job.context, cinfo.next_scanline);
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
  } else {
    RawScratch scratch{};
    scratch.luma_width = static_cast<size_t>(cinfo.comp_info[0].width_in_blocks) * DCTSIZE;
    scratch.chroma_width = static_cast<size_t>(cinfo.comp_info[1].width_in_blocks) * DCTSIZE;
    const size_t chroma_bytes = scratch.chroma_width * kRawChromaRows;
    const size_t luma_bytes = scratch.luma_width * kRawLumaRows;
    // One block holds cb, cr and luma in that order. For a width of 100, luma is 13 blocks or 104
    // bytes wide and chroma 7 blocks or 56 bytes, so the size is 2 * 56 * 8 + 104 * 16 = 2560
    // bytes.
    scratch_block = static_cast<JSAMPLE*>(std::malloc(2 * chroma_bytes + luma_bytes));
    if (scratch_block == nullptr) {
      cinfo.err->msg_code = JERR_OUT_OF_MEMORY;
      cinfo.err->msg_parm.i[0] = 0;
      (*cinfo.err->error_exit)(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    scratch.cb = scratch_block;
    scratch.cr = scratch_block + chroma_bytes;
    scratch.luma = scratch_block + 2 * chroma_bytes;
    JSAMPROW luma[kRawLumaRows];
    JSAMPROW cb[kRawChromaRows];
    JSAMPROW cr[kRawChromaRows];
    JSAMPARRAY planes[3] = {luma, cb, cr};
    // Each raw write advances next_scanline by 16 even when fewer image rows remain: a height of
    // 40 takes three passes, at 0, 16 and 32, and stops at 48.
    for (JDIMENSION imcu_row = 0; cinfo.next_scanline < cinfo.image_height; ++imcu_row) {
      job.raw_rows(job.context, imcu_row, scratch, luma, cb, cr);
      jpeg_write_raw_data(&cinfo, planes, kRawLumaRows);
    }
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::free(scratch_block);
  return 0;
}

void StripeBytes::Release() {
  std::free(data);
  data = nullptr;
  size = 0;
  capacity = 0;
}

namespace {

// libjpeg's destination over a StripeBytes block that grows by doubling.
struct StripeDestination {
  jpeg_destination_mgr pub;  // first: libjpeg sees only this part
  StripeBytes* out;
};

// Does not return: error_exit is ErrorExit, which jumps to the running session's recovery branch.
// Callers rely on this and have no code for continuing after a failure.
void FailOutOfMemory(j_compress_ptr cinfo) {
  cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
  cinfo->err->msg_parm.i[0] = 0;
  (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
}

// Grows the block to at least `wanted` bytes; fails the compression when it
// cannot (or may not) grow.
void GrowStripe(j_compress_ptr cinfo, StripeBytes* out, size_t wanted) {
  if (out->limit != 0 && wanted > out->limit) FailOutOfMemory(cinfo);
  // The result goes into its own variable because a failed realloc leaves the old block allocated;
  // out->data must keep pointing to it so that its owner can still release it.
  void* grown = std::realloc(out->data, wanted);
  if (grown == nullptr) FailOutOfMemory(cinfo);
  out->data = static_cast<unsigned char*>(grown);
  out->capacity = wanted;
}

constexpr size_t kMinStripeBlock = 4096;

void InitStripeDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<StripeDestination*>(cinfo->dest);
  StripeBytes* out = dest->out;
  // A block kept from an earlier stripe is reused from its start when it is large enough. A limit
  // below 4096 on a smaller block makes the stripe fail here, before any byte is written.
  if (out->capacity < kMinStripeBlock) GrowStripe(cinfo, out, kMinStripeBlock);
  dest->pub.next_output_byte = out->data;
  dest->pub.free_in_buffer = out->capacity;
}

boolean EmptyStripeDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<StripeDestination*>(cinfo->dest);
  StripeBytes* out = dest->out;
  const size_t used = out->capacity;  // called only when the block is full
  // Doubling from 4096 gives 8192: the 4096 bytes already written are kept by realloc, and writing
  // resumes at offset 4096 with 4096 bytes free. The pointer must be derived again because the
  // block may have moved.
  GrowStripe(cinfo, out, 2 * used);
  dest->pub.next_output_byte = out->data + used;
  dest->pub.free_in_buffer = out->capacity - used;
  return TRUE;
}

void TermStripeDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<StripeDestination*>(cinfo->dest);
  // The size is what was taken from the block: with a capacity of 8192 and 3000 bytes free, 5192
  // were written.
  dest->out->size = dest->out->capacity - dest->pub.free_in_buffer;
}

}  // namespace

// Lives on the heap so that the addresses libjpeg holds, of err and dest, stay the same from one
// stripe to the next.
struct StripeCompressor::State {
  jpeg_compress_struct cinfo;
  RecoveringErrorManager err;
  StripeDestination dest;
  JSAMPLE* scratch_block = nullptr;  // malloc'ed; sized for `width`
  RawScratch scratch{};
  bool created = false;
  int width = 0;
  int quality = 0;
};

StripeCompressor::~StripeCompressor() {
  if (state_ == nullptr) return;
  if (state_->created) jpeg_destroy_compress(&state_->cinfo);
  std::free(state_->scratch_block);
  delete state_;
}

int StripeCompressor::Compress(const CompressJob& job, JDIMENSION first_imcu_row, JDIMENSION rows,
                               StripeBytes* out) {
  out->size = 0;
  if (state_ == nullptr) {
    state_ = new (std::nothrow) State;
    if (state_ == nullptr) {
      NELU_LOGE(module::kCaptureImage, job.signature, "no memory for a stripe compressor");
      return -1;
    }
  }
  State* const s = state_;
  // Tables and component setup depend on quality and width, so a change of either forces a new
  // object. A different stripe height does not; it is set for every stripe below.
  if (s->created && (s->width != job.width || s->quality != job.quality)) {
    jpeg_destroy_compress(&s->cinfo);
    s->created = false;
  }
  s->cinfo.err = InstallErrorManager(&s->err, job.signature);
  if (setjmp(s->err.recovery) != 0) {
    // The object may be in any state: start afresh with the next stripe.
    jpeg_destroy_compress(&s->cinfo);
    s->created = false;
    out->size = 0;
    return -1;
  }
  if (!s->created) {
    jpeg_CreateCompress(&s->cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    s->created = true;
    s->width = job.width;
    s->quality = job.quality;
    // Has to follow creation, which clears the dest pointer.
    s->cinfo.dest = &s->dest.pub;
    s->dest.pub.init_destination = InitStripeDestination;
    s->dest.pub.empty_output_buffer = EmptyStripeDestination;
    s->dest.pub.term_destination = TermStripeDestination;
    s->cinfo.image_width = static_cast<JDIMENSION>(job.width);
    s->cinfo.image_height = rows;
    s->cinfo.input_components = 3;
    s->cinfo.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&s->cinfo);
    jpeg_set_quality(&s->cinfo, job.quality, TRUE);
    s->cinfo.jpeg_color_space = JCS_YCbCr;
    s->cinfo.comp_info[0].h_samp_factor = 2;
    s->cinfo.comp_info[0].v_samp_factor = 2;
    s->cinfo.raw_data_in = TRUE;
  }
  // The object outlives the stripe but the output block belongs to this call, so the destination
  // is pointed at it each time, before jpeg_start_compress calls InitStripeDestination.
  s->dest.out = out;
  s->cinfo.image_height = rows;
  // TRUE writes all tables again, so every stripe is a complete JPEG even when the object is
  // reused.
  jpeg_start_compress(&s->cinfo, TRUE);

  const size_t luma_width = static_cast<size_t>(s->cinfo.comp_info[0].width_in_blocks) * DCTSIZE;
  const size_t chroma_width = static_cast<size_t>(s->cinfo.comp_info[1].width_in_blocks) * DCTSIZE;
  if (s->scratch_block == nullptr || s->scratch.luma_width != luma_width ||
      s->scratch.chroma_width != chroma_width) {
    std::free(s->scratch_block);
    // Cleared before the malloc because a failure jumps out: a stale pointer would be reused or
    // freed again by a later call.
    s->scratch_block = nullptr;
    const size_t chroma_bytes = chroma_width * kRawChromaRows;
    s->scratch_block =
        static_cast<JSAMPLE*>(std::malloc(2 * chroma_bytes + luma_width * kRawLumaRows));
    if (s->scratch_block == nullptr) FailOutOfMemory(&s->cinfo);
    s->scratch.luma_width = luma_width;
    s->scratch.chroma_width = chroma_width;
    s->scratch.cb = s->scratch_block;
    s->scratch.cr = s->scratch_block + chroma_bytes;
    s->scratch.luma = s->scratch_block + 2 * chroma_bytes;
  }
  JSAMPROW luma[kRawLumaRows];
  JSAMPROW cb[kRawChromaRows];
  JSAMPROW cr[kRawChromaRows];
  JSAMPARRAY planes[3] = {luma, cb, cr};
  // The supplier counts rows in the whole image while next_scanline counts within the stripe. With
  // first_imcu_row 6 and 48 rows, it is asked for rows 6, 7 and 8.
  for (JDIMENSION imcu_row = first_imcu_row; s->cinfo.next_scanline < s->cinfo.image_height;
       ++imcu_row) {
    job.raw_rows(job.context, imcu_row, s->scratch, luma, cb, cr);
    jpeg_write_raw_data(&s->cinfo, planes, kRawLumaRows);
  }
  jpeg_finish_compress(&s->cinfo);
  return 0;
}

int ReadHeader(const char* signature, FILE* file, int* width, int* height) {
  jpeg_decompress_struct cinfo;
  RecoveringErrorManager err;

  cinfo.err = InstallErrorManager(&err, signature);
  if (setjmp(err.recovery) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  jpeg_CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  *width = static_cast<int>(cinfo.image_width);
  *height = static_cast<int>(cinfo.image_height);
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

}  // namespace jpeg
}  // namespace nelu
