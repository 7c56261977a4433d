// Recovering libjpeg sessions: the only place where setjmp/longjmp is used.
#include "jpeg/libjpeg_session.h"

#include <jerror.h>

#include <csetjmp>
#include <cstdlib>

#include "common/capture_log.h"

namespace nelu {
namespace jpeg {
namespace {

struct RecoveringErrorManager {
  jpeg_error_mgr pub;  // first: libjpeg sees only this part
  const char* signature;
  std::jmp_buf recovery;
};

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
        if (*job.out_buffer != caller_buffer) std::free(*job.out_buffer);
      }
      *job.out_buffer = caller_buffer;
      *job.out_size = caller_size;
    }
    jpeg_destroy_compress(&cinfo);
    std::free(scratch_block);
    return -1;
  }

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
