// Striped compression on a pool of worker threads; see stripe_encoder_internal.h.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/capture_log_internal.h"
#include "jpeg/stripe_encoder_internal.h"
#include "xmpmeta/jpeg_segments_internal.h"

namespace nelu {
namespace jpeg {
namespace {

// Compresses one image as horizontal stripes on several threads and joins the results into a
// single JPEG. A plan fixes the stripe height so that each stripe is exactly one restart interval;
// the image is queued on a pool, and workers and the finishing caller claim stripe indexes in
// order under the pool's mutex, then compress without it. The stripes are then either measured and
// copied into one block or passed piece by piece to a sink in image order. Only the first stripe's
// header is kept, with the full height and a DRI segment put in, and restart markers replace the
// inner EOIs.
constexpr int kMcuRows = 16;                  // image rows per MCU row (4:2:0)
constexpr int kMinStripes = 64;               // stripes wanted of a large image
constexpr int kStripesPerThread = 4;          // and at least this many per thread
constexpr long kMinStripePixels = 64 * 1024;  // a stripe's work outweighs its setup
constexpr unsigned kMaxRestartInterval = 65535;

int StartWithPthread(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*),
                     void* arg) {
  return pthread_create(thread, attr, body, arg);
}

std::atomic<ThreadStarter> g_thread_starter{StartWithPthread};
std::atomic<bool (*)(int, int)> g_stripe_fault{nullptr};
std::atomic<int> g_stripe_rows{0};

int CeilDiv(long a, long b) { return static_cast<int>((a + b - 1) / b); }

}  // namespace

void SetThreadStarterForTesting(ThreadStarter starter) {
  g_thread_starter.store(starter != nullptr ? starter : StartWithPthread);
}

void SetStripeFaultForTesting(bool (*fail)(int, int)) { g_stripe_fault.store(fail); }

void SetStripeRowsForTesting(int mcu_rows) { g_stripe_rows.store(mcu_rows); }

int StripeRowsForTesting() { return g_stripe_rows.load(); }

// Returns the plan as constructed when the dimensions are out of range or fewer than two stripes
// would result. For 4000 x 3000 and 4 threads there are 250 MCUs per row and 188 MCU rows; 64
// stripes are wanted, so k = max(3, 2) = 3, giving 63 stripes and a restart interval of 750.
StripePlan PlanStripes(int width, int height, int threads, int mcu_rows_per_stripe) {
  StripePlan plan;
  if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
    return plan;
  }
  const int mcus_per_row = CeilDiv(width, kMcuRows);
  const int mcu_rows = CeilDiv(height, kMcuRows);
  int k = mcu_rows_per_stripe;
  if (k <= 0) {
    const int wanted = std::max(kMinStripes, kStripesPerThread * std::max(threads, 1));
    // The second term keeps small images from being cut too finely: at 640 x 480 the first gives 1
    // MCU row, but 65536 pixels need 7, so 30 MCU rows become 5 stripes.
    k = std::max(CeilDiv(mcu_rows, wanted), CeilDiv(kMinStripePixels, long{kMcuRows} * width));
  }
  // mcus_per_row <= 4094, so one MCU row always fits a restart interval.
  k = std::min(k, static_cast<int>(kMaxRestartInterval / static_cast<unsigned>(mcus_per_row)));
  k = std::min(k, mcu_rows);
  const int count = CeilDiv(mcu_rows, k);
  if (count < 2) return plan;
  plan.mcu_rows_per_stripe = k;
  plan.stripe_count = count;
  plan.restart_interval = static_cast<unsigned>(mcus_per_row) * static_cast<unsigned>(k);
  return plan;
}

int StripePool::Start() {
  if (started_) return workers();
  started_ = true;
  // One thread fewer than asked for, because the caller of Finish compresses stripes too.
  const int wanted = std::max(threads_, 1) - 1;
  try {
    workers_.reserve(static_cast<size_t>(wanted));
  } catch (...) {
    return 0;  // no workers: the caller does all the work
  }
  const ThreadStarter start = g_thread_starter.load();
  for (int i = 0; i < wanted; ++i) {
    pthread_t thread;
    // A failed start is not an error; the pool goes on with the workers it has.
    if (start(&thread, nullptr, WorkerMain, this) != 0) break;
    workers_.push_back(thread);  // capacity reserved: cannot throw
  }
  return workers();
}

StripePool::~StripePool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that a worker cannot miss it between testing its wait condition and
    // going to sleep.
    stop_ = true;
  }
  work_ready_.notify_all();
  for (pthread_t thread : workers_) pthread_join(thread, nullptr);
}

void* StripePool::WorkerMain(void* pool) {
  static_cast<StripePool*>(pool)->Work();
  return nullptr;
}

void StripePool::Work() {
  StripeCompressor compressor;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    StripedImage* image = queue_.front();
    // Claiming an index under the lock gives each stripe to one thread. The image leaves the queue
    // with its last index, so workers move on to the next image while earlier stripes may still be
    // running.
    const int index = image->next_++;
    if (image->next_ == image->plan_.stripe_count) {
      queue_.pop_front();
      image->queued_ = false;
    }
    lock.unlock();
    // The image stays alive during this call because its destructor waits until done_ has counted
    // every stripe; it must not be touched afterwards.
    image->RunStripe(index, &compressor);
    lock.lock();
  }
}

namespace {

// The DRI segment that the joined image carries before its SOS: restart
// markers every `interval` MCUs (one stripe).
struct DriSegment {
  // The length of 4 covers itself and the interval, which is stored high byte first: 750 becomes
  // 0x02, 0xEE.
  explicit DriSegment(unsigned interval)
      : bytes{0xFF,
              0xDD,
              0x00,
              0x04,
              static_cast<unsigned char>(interval >> 8),
              static_cast<unsigned char>(interval)} {}
  unsigned char bytes[6];
};

// Walks a stripe's JPEG (written by libjpeg) to the end of its SOS segment.
// False when it is not shaped as libjpeg writes one: no frame header (SOF0)
// before the scan, or no EOI at the end.
bool FindHeader(const StripeBytes& bytes, size_t* sof, size_t* sos, size_t* header_size) {
  const unsigned char* d = bytes.data;
  const size_t n = bytes.size;
  if (n < 4 || d[n - 2] != 0xFF || d[n - 1] != 0xD9) return false;
  // The segments, the SOS one's included, end before the EOI.
  xmpmeta::JpegMemorySource source(reinterpret_cast<const char*>(d), n - 2);
  xmpmeta::JpegSegmentWalker walker(&source);
  xmpmeta::JpegSegment segment;
  *sof = 0;
  while (walker.Next(&segment)) {
    if (segment.marker == 0xC0) *sof = static_cast<size_t>(segment.offset);
  }
  if (!walker.ReadScanHeader(&segment)) return false;
  *sos = static_cast<size_t>(segment.offset);
  *header_size = static_cast<size_t>(segment.end());
  // Offset 0 can stand for no frame header, since a JPEG starts with its SOI marker there.
  return *sof != 0;
}

}  // namespace

StripedImage::StripedImage(const CompressJob& job, const StripePlan& plan)
    : job_(job), plan_(plan) {}

StripedImage::~StripedImage() {
  // Threads may still be writing into the stripes, so blocks are released only after those have
  // ended. The pool must therefore outlive the image.
  if (pool_ != nullptr) {
    std::unique_lock<std::mutex> lock(pool_->mutex_);
    SkipStripesNotBegun();
    pool_->stripe_done_.wait(lock, [this] { return done_ == plan_.stripe_count; });
  }
  if (stripes_ != nullptr) {
    for (int i = 0; i < plan_.stripe_count; ++i) stripes_[i].bytes.Release();
  }
}

// Needs the pool's mutex. Stripes nobody has claimed count as done, so that waiters can finish:
// with 63 stripes, next_ at 10 and done_ at 7, done_ becomes 60 and the three running stripes
// bring it to 63.
void StripedImage::SkipStripesNotBegun() {
  if (queued_) {
    pool_->queue_.erase(std::find(pool_->queue_.begin(), pool_->queue_.end(), this));
    queued_ = false;
  }
  done_ += plan_.stripe_count - next_;
  next_ = plan_.stripe_count;
}

bool StripedImage::Submit(StripePool* pool) {
  stripes_.reset(new (std::nothrow) Stripe[static_cast<size_t>(plan_.stripe_count)]);
  if (stripes_ == nullptr) return false;
  pool_ = pool;
  {
    std::lock_guard<std::mutex> lock(pool->mutex_);
    // push_back may throw only before anything is queued.
    try {
      pool->queue_.push_back(this);
    } catch (...) {
      // With pool_ null again, the destructor does not wait for stripes that were never queued,
      // and Finish returns -1.
      pool_ = nullptr;
      return false;
    }
    queued_ = true;
    serial_ = pool->submitted_++;
  }
  pool->work_ready_.notify_all();
  return true;
}

// Runs on a worker or on the caller of Finish, without the pool's lock; the
// stripe's slot belongs to this thread until done_ counts it.
void StripedImage::RunStripe(int index, StripeCompressor* compressor) {
  Stripe& stripe = stripes_[index];
  const long first_row = static_cast<long>(index) * plan_.mcu_rows_per_stripe * kMcuRows;
  // The last stripe may be shorter: at height 3000 with 48 rows per stripe, stripe 62 starts at
  // row 2976 and gets 24 rows.
  const long rows =
      std::min<long>(long{plan_.mcu_rows_per_stripe} * kMcuRows, job_.height - first_row);
  bool (*const fault)(int, int) = g_stripe_fault.load();
  int result;
  if (fault != nullptr && fault(serial_, index)) {
    stripe.bytes.limit = 1;  // the destination cannot get its first block
  } else if (stripe.bytes.capacity == 0) {
    // 2.5 bits per pixel: a photograph at quality 95 fits, noise grows the
    // block a few times.
    const size_t estimate = std::max<size_t>(
        4096, static_cast<size_t>(job_.width) * static_cast<size_t>(rows) * 5 / 16);
    // Failure is tolerated here: capacity stays 0 and the compressor tries for its own smaller
    // first block.
    stripe.bytes.data = static_cast<unsigned char*>(std::malloc(estimate));
    if (stripe.bytes.data != nullptr) stripe.bytes.capacity = estimate;
  }
  {
    bool skip;
    {
      std::lock_guard<std::mutex> lock(pool_->mutex_);
      // A stripe claimed before another one failed is not worth compressing; it still goes through
      // the counting below.
      skip = failed_;
    }
    result = skip ? -1
                  : compressor->Compress(job_, static_cast<JDIMENSION>(first_row / kMcuRows),
                                         static_cast<JDIMENSION>(rows), &stripe.bytes);
  }
  if (result == 0 && stripe.bytes.capacity > stripe.bytes.size + 4096) {
    // Gives back what the stripe did not use (in place: no copy).
    if (void* fitted = std::realloc(stripe.bytes.data, stripe.bytes.size)) {
      stripe.bytes.data = static_cast<unsigned char*>(fitted);
      stripe.bytes.capacity = stripe.bytes.size;
    }
  }
  std::lock_guard<std::mutex> lock(pool_->mutex_);
  ++done_;
  stripe.compressed = result == 0;
  if (result != 0 && !failed_) {
    failed_ = true;
    // The first failure withdraws the remaining stripes, so the image ends as soon as the running
    // ones do.
    SkipStripesNotBegun();
  }
  // Finish waits only for the last stripe, but a streaming caller waits for a particular one and
  // must be woken after each. Notifying under the lock matters: once it is released with all
  // stripes done, the image may be destroyed.
  if (done_ == plan_.stripe_count || streaming_) pool_->stripe_done_.notify_all();
}

// Needs the pool's mutex and an unclaimed stripe. It makes the same claim as a worker does, but
// has to search the queue because this image need not be at its front.
int StripedImage::TakeStripe() {
  const int index = next_++;
  if (next_ == plan_.stripe_count && queued_) {
    pool_->queue_.erase(std::find(pool_->queue_.begin(), pool_->queue_.end(), this));
    queued_ = false;
  }
  return index;
}

int StripedImage::Finish() {
  if (pool_ == nullptr) return -1;
  std::unique_lock<std::mutex> lock(pool_->mutex_);
  while (next_ < plan_.stripe_count) {
    const int index = TakeStripe();
    lock.unlock();
    // The caller has its own compressor, as one compressor must not be used by two threads at
    // once.
    RunStripe(index, &pool_->caller_compressor_);
    lock.lock();
  }
  // No index is left to claim, but workers may still be busy; after this wait the stripes can be
  // read without the lock.
  pool_->stripe_done_.wait(lock, [this] { return done_ == plan_.stripe_count; });
  const bool failed = failed_;
  lock.unlock();
  if (failed) return -1;
  return Assemble() ? 0 : -1;
}

// Emits stripes strictly in index order as they become ready. When the next one is not ready, the
// caller compresses another if help is set or there are no workers, and otherwise sleeps. The sink
// and the compressed callback run without the lock.
int StripedImage::FinishStreaming(PieceSink sink, void* arg, bool help,
                                  void (*compressed)(void* arg)) {
  if (pool_ == nullptr) return -1;
  std::unique_lock<std::mutex> lock(pool_->mutex_);
  streaming_ = true;
  int consumed = 0;
  bool failed = false;
  while (consumed < plan_.stripe_count && !failed_) {
    if (compressed != nullptr && done_ == plan_.stripe_count) {
      lock.unlock();
      compressed(arg);
      // Cleared so that the callback runs once; if the loop ends before this point is reached, the
      // call after the final wait makes up for it, on failure as well.
      compressed = nullptr;
      lock.lock();
    }
    if (stripes_[consumed].compressed) {
      lock.unlock();
      const bool emitted = EmitStripe(consumed, sink, arg);
      lock.lock();
      if (!emitted) {
        failed = true;
        break;
      }
      ++consumed;
    } else if (next_ < plan_.stripe_count && (help || pool_->workers() == 0)) {
      const int index = TakeStripe();
      lock.unlock();
      RunStripe(index, &pool_->caller_compressor_);
      lock.lock();
    } else {
      // Needs no condition of its own, because the loop tests everything again after each wake-up.
      pool_->stripe_done_.wait(lock);
    }
  }
  if (failed) {
    SkipStripesNotBegun();
  }
  pool_->stripe_done_.wait(lock, [this] { return done_ == plan_.stripe_count; });
  failed = failed || failed_;
  streaming_ = false;
  lock.unlock();
  if (compressed != nullptr) compressed(arg);
  return failed ? -1 : 0;
}

bool StripedImage::EmitStripe(int index, PieceSink sink, void* arg) {
  Stripe& stripe = stripes_[index];
  size_t sof = 0;
  size_t sos = 0;
  if (!FindHeader(stripe.bytes, &sof, &sos, &stripe.header_size)) return false;
  const unsigned char* d = stripe.bytes.data;
  if (index == 0) {
    sof_offset_ = sof;
    sos_offset_ = sos;
    // The header with the whole height and the DRI segment before SOS.
    unsigned char patched[12];
    // The height field starts 5 bytes into the SOF segment, after marker, length and precision.
    // The header goes out up to there, then two new bytes, then the rest from offset 7.
    sink(d, sof + 5, arg);
    patched[0] = static_cast<unsigned char>(job_.height >> 8);
    patched[1] = static_cast<unsigned char>(job_.height);
    sink(patched, 2, arg);
    sink(d + sof + 7, sos - sof - 7, arg);
    const DriSegment dri(plan_.restart_interval);
    sink(dri.bytes, sizeof dri.bytes, arg);
    sink(d + sos, stripe.header_size - sos, arg);
    joined_size_ = stripe.header_size + sizeof dri.bytes;
  } else if (stripe.header_size != stripes_[0].header_size) {
    return false;
  }
  // The 2 bytes taken off are the stripe's EOI, which the marker below replaces: RST0 to RST7 in
  // rotation, so stripe 8 ends with RST0 again, and EOI after the last.
  const size_t entropy = stripe.bytes.size - stripe.header_size - 2;
  sink(d + stripe.header_size, entropy, arg);
  const unsigned char marker[2] = {0xFF, index + 1 < plan_.stripe_count
                                             ? static_cast<unsigned char>(0xD0 + index % 8)
                                             : static_cast<unsigned char>(0xD9)};
  sink(marker, 2, arg);
  joined_size_ += entropy + 2;
  if (index == 0) first_block_ = d;
  // Frees the block at once to keep memory low, so the sink must be finished with the bytes when
  // it returns.
  stripe.bytes.Release();
  return true;
}

bool StripedImage::Assemble() {
  size_t total = 0;
  for (int i = 0; i < plan_.stripe_count; ++i) {
    Stripe& stripe = stripes_[i];
    size_t sof = 0;
    size_t sos = 0;
    if (!FindHeader(stripe.bytes, &sof, &sos, &stripe.header_size)) return false;
    if (i == 0) {
      sof_offset_ = sof;
      sos_offset_ = sos;
      total += stripe.header_size;
    } else if (stripe.header_size != stripes_[0].header_size) {
      return false;
    }
    // The stripe's EOI stays in the count because its 2 bytes make room for the marker that takes
    // its place.
    total += stripe.bytes.size - stripe.header_size;  // entropy data + RSTn or EOI
  }
  if (plan_.stripe_count > 1) total += sizeof(DriSegment::bytes);
  joined_size_ = total;
  return true;
}

// Needs a successful Assemble, which sets the offsets and header sizes used here, and room in out
// for the total it computed.
void StripedImage::JoinInto(unsigned char* out) const {
  const Stripe& first = stripes_[0];
  unsigned char* p = out;
  std::memcpy(p, first.bytes.data, sos_offset_);
  // The SOF's height field: the whole image's.
  p[sof_offset_ + 5] = static_cast<unsigned char>(job_.height >> 8);
  p[sof_offset_ + 6] = static_cast<unsigned char>(job_.height);
  p += sos_offset_;
  if (plan_.stripe_count > 1) {
    const DriSegment dri(plan_.restart_interval);
    std::memcpy(p, dri.bytes, sizeof dri.bytes);
    p += sizeof dri.bytes;
  }
  std::memcpy(p, first.bytes.data + sos_offset_, first.header_size - sos_offset_);
  p += first.header_size - sos_offset_;
  for (int i = 0; i < plan_.stripe_count; ++i) {
    const Stripe& stripe = stripes_[i];
    const size_t entropy = stripe.bytes.size - stripe.header_size - 2;
    std::memcpy(p, stripe.bytes.data + stripe.header_size, entropy);
    p += entropy;
    *p++ = 0xFF;
    *p++ = i + 1 < plan_.stripe_count ? static_cast<unsigned char>(0xD0 + i % 8) : 0xD9;
  }
}

int CompressInStripes(const CompressJob& job, int threads) {
  const StripePlan plan = PlanStripes(job.width, job.height, threads, StripeRowsForTesting());
  if (plan.stripe_count < 2 || job.rgb_input || job.file != nullptr) return Compress(job);
  StripePool pool(threads);
  // Declared after the pool so that it is destroyed first, while the pool's mutex and workers
  // still exist.
  StripedImage image(job, plan);
  if (!image.Submit(&pool)) return Compress(job);
  if (pool.Start() + 1 < threads) {
    NELU_LOG_AT(ANDROID_LOG_WARN, module::kCaptureImage, job.signature,
                "started %d of %d stripe worker threads", pool.workers(), threads - 1);
  }
  if (pool.workers() == 0) return Compress(job);  // the image leaves the queue as it ends
  if (image.Finish() != 0) return -1;
  const size_t size = image.JoinedSize();
  unsigned char* block = *job.out_buffer;
  // The caller's block is used when it is large enough; otherwise a new one is allocated and the
  // old one is left to the caller. Both outputs are set only after the join, so a failure leaves
  // them as they were.
  if (block == nullptr || *job.out_size == 0 || *job.out_size < size) {
    block = static_cast<unsigned char*>(std::malloc(size));
    if (block == nullptr) {
      NELU_LOGE(module::kCaptureImage, job.signature, "Insufficient memory (case 0)");
      return -1;
    }
  }
  image.JoinInto(block);
  *job.out_buffer = block;
  *job.out_size = static_cast<unsigned long>(size);
  return 0;
}

}  // namespace jpeg
}  // namespace nelu
