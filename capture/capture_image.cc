// The capture pipeline: dewarp, buffer return, two-thread JPEG encode of the
// eyes, VR photo composition; and the dewarp mapping's life cycle.
#include "nelu/capture_image.h"

#include <dewrap.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "capture/capture_image_internal.h"
#include "capture/vr_photo_composition_internal.h"
#include "common/capture_log_internal.h"
#include "jpeg/stripe_encoder_internal.h"
#include "jpeg/yuv_rows_internal.h"
#include "nelu/jpeg_converters.h"
#include "nelu/vr_photo_composition.h"

namespace {

using nelu::module::kCaptureImageExtend;

constexpr char kPostProcessSignature[] =
    "int PostProcessImages(uint32_t, nelu::BufferDescriptor, nelu::recorder::MetaData, const "
    "ReturnBufferCallback &, std::ostream *)";
constexpr char kEncodeSignature[] = "void *EncodeJPEG(void *)";
constexpr char kInitSignature[] = "int DewrapInit(const char *, int, int)";
constexpr char kDeinitSignature[] = "int DewrapDeinit()";

constexpr char kConverterSignature[] =
    "int NV21toOneJPEG(unsigned char **, unsigned long *, char *, int, int, int)";
constexpr char kConverterModule[] = "[CaptureImage]";

constexpr int kEyeQuality = 95;

// The encoding threads of a call (SetPostProcessEncodeThreads).
std::atomic<int> g_encode_threads{1};

int CreateThread(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*), void* arg) {
  return pthread_create(thread, attr, body, arg);
}
int JoinThread(pthread_t thread, void** result) { return pthread_join(thread, result); }

const nelu::capture_internal::ThreadOps kPthreadOps = {CreateThread, JoinThread};
std::atomic<const nelu::capture_internal::ThreadOps*> g_thread_ops{&kPthreadOps};

struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};
using JpegBlock = std::unique_ptr<unsigned char, FreeDeleter>;

// Size of one NV21 eye, ((frame_width / 2) * frame_height * 3) / 2 in 32-bit
// arithmetic; false when a step would wrap.
bool EyeSize(uint32_t frame_width, uint32_t frame_height, uint32_t* eye_size) {
  const uint64_t eye_width = frame_width / 2;
  const uint64_t triple = eye_width * frame_height * 3;
  if (triple > UINT32_MAX) return false;
  *eye_size = static_cast<uint32_t>(triple / 2);
  return true;
}

// The dewarp component writes each eye buffer once, in full. Where the
// kernel gives transparent huge pages on request, ask for them over the
// buffer's whole 2 MiB pages: the first writes then take one page fault per
// 2 MiB instead of one per 4 KiB (for a 64 MP frame about 48 faults instead
// of 24,000, a third of the call's time on a virtual machine). Advice only:
// when the kernel refuses it nothing changes.
void AdviseHugePages(char* buffer, uint32_t size) {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
  const uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)buffer;
  (void)size;
#endif
}

void ReturnBuffer(uint32_t id, const nelu::BufferDescriptor& buffer,
                  const ReturnBufferCallback& return_buffer) {
  if (return_buffer) {
    return_buffer(id, buffer);
  } else {
    NELU_LOGD(kCaptureImageExtend, kPostProcessSignature, "Return buffer callback is NULL");
  }
}

// Copies a good eye JPEG into `out`; false (after logging `failure`) when the
// eye failed or gave no bytes.
bool TakeJpeg(const EncodeInfo& info, const char* failure, std::string* out) {
  if (info.ret == 0 && info.jpeg_data != nullptr && info.jpeg_size != 0) {
    out->assign(reinterpret_cast<const char*>(info.jpeg_data), info.jpeg_size);
    return true;
  }
  NELU_LOGE(kCaptureImageExtend, kPostProcessSignature, "%s", failure);
  return false;
}

void LogEyeResult(int ret, const void* data, size_t size) {
  // At error priority even on success: kept as the recorder service expects.
  NELU_LOGE(kCaptureImageExtend, kPostProcessSignature, "EncodeJPEG ret: %d, data: %p, size: %ld",
            ret, size == 0 ? nullptr : data, static_cast<long>(size));
}
void LogEyeResult(int ret, const std::string& jpeg) { LogEyeResult(ret, jpeg.data(), jpeg.size()); }

struct RightEyeConsumer {
  nelu::VrPhotoComposer* composer;
  std::unique_ptr<char[]>* eye;  // released once every stripe is compressed
};
void ConsumeRightEye(const unsigned char* bytes, size_t size, void* consumer) {
  static_cast<RightEyeConsumer*>(consumer)->composer->AddRightEyeBytes(bytes, size);
}
void ReleaseRightEye(void* consumer) { static_cast<RightEyeConsumer*>(consumer)->eye->reset(); }

// The right eye on the pool, its bytes going into the composition (Base64,
// MD5) as its stripes finish in order. Logs what EncodeJPEG and
// NV21toOneJPEG log; returns the conversion's result.
int FinishRightEyeIntoComposer(nelu::jpeg::StripedImage* image, int workers, const EncodeInfo& info,
                               const nelu::recorder::MetaData& meta, std::unique_ptr<char[]>* eye,
                               nelu::VrPhotoComposer* composer) {
  NELU_LOGD(kCaptureImageExtend, kEncodeSignature, "Enter");
  NELU_LOGD(kConverterModule, kConverterSignature, "Enter");
  // A photograph at quality 95 takes about 2.1 bits per pixel: 2.5 gives
  // room (the text grows by copying when an eye takes more).
  composer->BeginRightEye(meta, static_cast<size_t>(info.width) * info.height * 5 / 16);
  // The Base64 and the MD5 take about a quarter of one thread's encode: with
  // four workers or more this thread only consumes.
  RightEyeConsumer consumer{composer, eye};
  const int ret = image->FinishStreaming(ConsumeRightEye, &consumer, workers < 4, ReleaseRightEye);
  if (ret == 0) {
    composer->EndRightEye();
    NELU_LOGD(kConverterModule, kConverterSignature, "Exit");
  } else {
    NELU_LOGE(kCaptureImageExtend, kEncodeSignature, "Encode JPEG fail");
  }
  NELU_LOGD(kCaptureImageExtend, kEncodeSignature, "Exit");
  return ret;
}

// One eye on the pool: the striped image when it was queued, else the
// single pass on this thread (EncodeJPEG itself). Logs what EncodeJPEG and
// NV21toOneJPEG log. The JPEG goes into *jpeg; returns the conversion's
// result.
int FinishEye(nelu::jpeg::StripedImage* image, bool queued, EncodeInfo* info, std::string* jpeg) {
  if (!queued) {
    EncodeJPEG(info);
    JpegBlock block(info->jpeg_data);
    info->jpeg_data = nullptr;
    if (info->ret == 0 && block != nullptr) {
      jpeg->assign(reinterpret_cast<const char*>(block.get()), info->jpeg_size);
    }
    return info->ret;
  }
  NELU_LOGD(kCaptureImageExtend, kEncodeSignature, "Enter");
  NELU_LOGD(kConverterModule, kConverterSignature, "Enter");
  int ret = image->Finish();
  if (ret == 0) {
    jpeg->resize(image->JoinedSize());
    image->JoinInto(reinterpret_cast<unsigned char*>(&(*jpeg)[0]));
    NELU_LOGD(kConverterModule, kConverterSignature, "Exit");
  } else {
    NELU_LOGE(kCaptureImageExtend, kEncodeSignature, "Encode JPEG fail");
  }
  NELU_LOGD(kCaptureImageExtend, kEncodeSignature, "Exit");
  return ret;
}

// The pipelined main job on `threads` threads (this one included): the
// right eye first on all of them; then, while the workers encode the left
// eye, the composition of everything that needs only the right eye on this
// thread, which then helps with the rest of the left eye. When no worker can
// be started, both eyes are single passes on this thread. The photo is
// XMPMetaWriter's on the two eyes. Returns the call's status, logging as
// the two-thread path does (no thread joins: the status starts at 0).
int EncodeAndComposePipelined(int threads, const nelu::jpeg::StripePlan& plan,
                              const nelu::recorder::MetaData& meta, EncodeInfo* info,
                              std::unique_ptr<char[]>* eyes, std::ostream* out) {
  nelu::jpeg::YuvRows rows[2];
  nelu::jpeg::CompressJob jobs[2];
  for (int eye = 0; eye < 2; ++eye) {
    nelu::jpeg::MakeNV21Job(kConverterSignature, info[eye].nv21, info[eye].width, info[eye].height,
                            kEyeQuality, &rows[eye], &jobs[eye]);
  }
  // The pool is made first and so ends last: each image waits for its
  // running stripes when it ends, then the pool joins its workers.
  nelu::jpeg::StripePool pool(threads);
  nelu::jpeg::StripedImage left_image(jobs[0], plan);
  nelu::jpeg::StripedImage right_image(jobs[1], plan);
  bool right_queued = right_image.Submit(&pool);
  bool left_queued = right_queued && left_image.Submit(&pool);
  if (pool.Start() + 1 < threads) {
    NELU_LOG_AT(ANDROID_LOG_WARN, kCaptureImageExtend, kPostProcessSignature,
                "started %d of %d stripe worker threads", pool.workers(), threads - 1);
  }
  if (pool.workers() == 0) {
    // Single passes instead; the images leave the queue as they end.
    right_queued = false;
    left_queued = false;
  }

  // The composition of the right eye runs on this thread while the workers
  // encode: as its stripes finish (streamed), or after a single pass.
  nelu::VrPhotoComposer composer;
  bool right_good;
  if (right_queued) {
    const int right_ret = FinishRightEyeIntoComposer(&right_image, pool.workers(), info[1], meta,
                                                     &eyes[1], &composer);
    right_good = right_ret == 0 && right_image.JoinedSize() != 0;
    LogEyeResult(right_ret, right_image.FirstBlock(),
                 right_ret == 0 ? right_image.JoinedSize() : 0);
  } else {
    std::string right_jpeg;
    const int right_ret = FinishEye(&right_image, false, &info[1], &right_jpeg);
    LogEyeResult(right_ret, right_jpeg);
    right_good = right_ret == 0 && !right_jpeg.empty();
    if (right_good) composer.PrepareRightEye(right_jpeg, meta);
  }
  eyes[1].reset();  // read by no stripe any more

  std::string left_jpeg;
  const int left_ret = FinishEye(&left_image, left_queued, &info[0], &left_jpeg);
  LogEyeResult(left_ret, left_jpeg);
  eyes[0].reset();

  int status = 0;
  if (left_ret != 0 || left_jpeg.empty()) {
    NELU_LOGE(kCaptureImageExtend, kPostProcessSignature, "encode left JPEG fail");
    status = -1;
  }
  if (!right_good) {
    NELU_LOGE(kCaptureImageExtend, kPostProcessSignature, "encode right JPEG fail");
    status = -1;
  }
  if (status == 0) {
    status = composer.WriteWithLeftEye(left_jpeg, out);
    if (status != 0) {
      NELU_LOGE(kCaptureImageExtend, kPostProcessSignature, "XMPMeta writer fail");
    }
  }
  return status;
}

int EncodeThreads() {
  const int threads = g_encode_threads.load();
  if (threads >= 1) return threads;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Dewarps the frame into two new eye buffers, (frame width / 2) x frame
// height NV21 each, and gives the frame back to the service, whatever
// happens. Returns 0, or -1
// or the dewarper's status after logging.
int DewarpEyes(uint32_t id, const nelu::BufferDescriptor& buffer,
               const nelu::recorder::MetaData& meta, const ReturnBufferCallback& return_buffer,
               std::unique_ptr<char[]>* left_eye, std::unique_ptr<char[]>* right_eye) {
  uint32_t eye_size = 0;
  if (!EyeSize(meta.frame_width, meta.frame_height, &eye_size)) {
    NELU_LOGE(kCaptureImageExtend, kPostProcessSignature,
              "Eye buffer size overflows for a %ux%u frame", meta.frame_width, meta.frame_height);
    ReturnBuffer(id, buffer, return_buffer);
    return -1;
  }
  left_eye->reset(new (std::nothrow) char[eye_size]);
  right_eye->reset(*left_eye ? new (std::nothrow) char[eye_size] : nullptr);
  if (!*left_eye || !*right_eye) {
    NELU_LOGE(kCaptureImageExtend, kPostProcessSignature, "allocate eye buffer fail: %u bytes",
              eye_size);
    ReturnBuffer(id, buffer, return_buffer);
    return -1;
  }
  AdviseHugePages(left_eye->get(), eye_size);
  AdviseHugePages(right_eye->get(), eye_size);

  const int dewarp = dewrap_main(buffer.frame_data, static_cast<int>(meta.frame_width),
                                 static_cast<int>(meta.frame_height), meta.dewarp_param_a,
                                 meta.dewarp_param_b, left_eye->get(), right_eye->get());
  // The frame belongs to the service again from here on.
  ReturnBuffer(id, buffer, return_buffer);
  if (dewarp != 0) {
    NELU_LOGE(kCaptureImageExtend, kPostProcessSignature, "Dewrap fail");
    return dewarp;
  }
  return 0;
}

// The two-thread path: each eye encoded whole by a thread of its own, then
// the photo is XMPMetaWriter's on the two eyes. The eye buffers are freed
// once both threads are joined. Returns the call's status, logging as the
// recorder service expects.
int EncodeAndComposeTwoThreads(const nelu::recorder::MetaData& meta, EncodeInfo* info,
                               std::unique_ptr<char[]>* eyes, std::ostream* out) {
  std::string left_jpeg;
  std::string right_jpeg;
  // From the first creation to the last join nothing here may throw: the
  // workers write into `info` and read the eye buffers.
  const nelu::capture_internal::ThreadOps& ops = *g_thread_ops.load();
  pthread_t threads[2];
  bool created[2] = {false, false};
  int status = 0;
  for (int eye = 0; eye < 2; ++eye) {
    const int rc = ops.create(&threads[eye], nullptr, EncodeJPEG, &info[eye]);
    if (rc != 0) {
      NELU_LOGE(kCaptureImageExtend, kPostProcessSignature, "create EncodeJPEG thread fail");
      status = rc;
      break;
    }
    created[eye] = true;
  }
  for (int eye = 1; eye >= 0; --eye) {
    if (!created[eye]) continue;
    const int rc = ops.join(threads[eye], nullptr);
    if (rc != 0) {
      NELU_LOGE(kCaptureImageExtend, kPostProcessSignature, "join EncodeJPEG thread fail");
    }
    // At error priority even on success: kept as the recorder service expects.
    NELU_LOGE(kCaptureImageExtend, kPostProcessSignature, "EncodeJPEG ret: %d, data: %p, size: %ld",
              info[eye].ret, static_cast<void*>(info[eye].jpeg_data),
              static_cast<long>(info[eye].jpeg_size));
    // The left eye's join alone decides the status: kept as the recorder service expects.
    status = rc;
  }
  JpegBlock left_block(info[0].jpeg_data);
  JpegBlock right_block(info[1].jpeg_data);
  eyes[0].reset();
  eyes[1].reset();

  if (!TakeJpeg(info[0], "encode left JPEG fail", &left_jpeg)) status = -1;
  if (!TakeJpeg(info[1], "encode right JPEG fail", &right_jpeg)) status = -1;
  left_block.reset();
  right_block.reset();

  if (status == 0) {
    status = XMPMetaWriter(left_jpeg, right_jpeg, meta, out);
    if (status != 0) {
      NELU_LOGE(kCaptureImageExtend, kPostProcessSignature, "XMPMeta writer fail");
    }
  }
  return status;
}

// Everything between "Enter" and "Exit".
int Process(uint32_t id, const nelu::BufferDescriptor& buffer, const nelu::recorder::MetaData& meta,
            const ReturnBufferCallback& return_buffer, std::ostream* out) {
  std::unique_ptr<char[]> eyes[2];
  const int dewarp = DewarpEyes(id, buffer, meta, return_buffer, &eyes[0], &eyes[1]);
  if (dewarp != 0) return dewarp;

  const int eye_width = static_cast<int>(meta.frame_width / 2);
  const int eye_height = static_cast<int>(meta.frame_height);
  EncodeInfo info[2] = {
      {0, eye_width, eye_height, eyes[0].get(), nullptr, 0},
      {0, eye_width, eye_height, eyes[1].get(), nullptr, 0},
  };
  const int encode_threads = EncodeThreads();
  if (encode_threads > 1) {
    const nelu::jpeg::StripePlan plan = nelu::jpeg::PlanStripes(
        info[0].width, info[0].height, encode_threads, nelu::jpeg::StripeRowsForTesting());
    if (plan.stripe_count > 1) {
      return EncodeAndComposePipelined(encode_threads, plan, meta, info, eyes, out);
    }
    // Eyes of one MCU row (or sizes libjpeg refuses): the two-thread path.
  }
  return EncodeAndComposeTwoThreads(meta, info, eyes, out);
}

}  // namespace

namespace nelu {
namespace capture_internal {
void SetThreadOpsForTesting(const ThreadOps* ops) {
  g_thread_ops.store(ops != nullptr ? ops : &kPthreadOps);
}
}  // namespace capture_internal
}  // namespace nelu

void SetPostProcessEncodeThreads(int threads) { g_encode_threads.store(threads); }

int PostProcessEncodeThreads() { return g_encode_threads.load(); }

int PostProcessImages(uint32_t id, nelu::BufferDescriptor buffer, nelu::recorder::MetaData meta,
                      const ReturnBufferCallback& return_buffer, std::ostream* out) {
  NELU_LOGD(kCaptureImageExtend, kPostProcessSignature, "Enter");
  int status = -1;
  try {
    status = Process(id, buffer, meta, return_buffer, out);
  } catch (const std::exception& e) {
    NELU_LOGE(kCaptureImageExtend, kPostProcessSignature, "unexpected exception: %s", e.what());
    status = -1;
  } catch (...) {
    NELU_LOGE(kCaptureImageExtend, kPostProcessSignature, "unexpected exception");
    status = -1;
  }
  NELU_LOGD(kCaptureImageExtend, kPostProcessSignature, "Exit");
  return status;
}

void* EncodeJPEG(void* arg) {
  NELU_LOGD(kCaptureImageExtend, kEncodeSignature, "Enter");
  if (arg == nullptr) {
    NELU_LOGD(kCaptureImageExtend, kEncodeSignature, "Info is NULL");
  } else {
    auto* info = static_cast<EncodeInfo*>(arg);
    info->ret = NV21toOneJPEG(&info->jpeg_data, &info->jpeg_size, info->nv21, info->width,
                              info->height, kEyeQuality);
    if (info->ret != 0) NELU_LOGE(kCaptureImageExtend, kEncodeSignature, "Encode JPEG fail");
  }
  NELU_LOGD(kCaptureImageExtend, kEncodeSignature, "Exit");
  return nullptr;
}

int DewrapInit(const char* path, int calib_a, int calib_b) {
  NELU_LOGD(kCaptureImageExtend, kInitSignature, "Enter");
  int rc = 0;
  if (path == nullptr) {
    NELU_LOGD(kCaptureImageExtend, kInitSignature, "File name is NULL");
  } else {
    rc = dewrap_init_mapping(path, calib_a, calib_b);
    if (rc != 0) NELU_LOGE(kCaptureImageExtend, kInitSignature, "Dewrap init fail");
  }
  NELU_LOGD(kCaptureImageExtend, kInitSignature, "Exit");
  return rc;
}

int DewrapDeinit() {
  NELU_LOGD(kCaptureImageExtend, kDeinitSignature, "Enter");
  const int rc = dewrap_deinit();
  if (rc != 0) NELU_LOGE(kCaptureImageExtend, kDeinitSignature, "Dewrap deinit fail");
  NELU_LOGD(kCaptureImageExtend, kDeinitSignature, "Exit");
  return rc;
}
