// One raw YCbCr image compressed on several threads at once, in stripes.
//
// The image is cut into stripes of whole MCU rows (16 image rows each). Each
// stripe is compressed by its own libjpeg compressor as a JPEG of its own,
// with the settings of the single pass. Their entropy-coded data (after the
// SOS header, before EOI) are joined with RST0..RST7 between them, under the
// header of the single pass with restart_interval = MCUs per stripe (its SOF
// carries the whole height, a DRI segment stands before SOS). After a
// restart marker the DC predictors start again from zero and the entropy
// coder on a byte boundary, padded with 1-bits, which is exactly how each
// stripe's own JPEG begins and ends: the result is byte for byte the single
// libjpeg pass with that restart interval, and it decodes to the pixels of
// the single pass without restart markers.
//
// A StripePool holds the worker threads; images submitted to it are worked
// on in submission order, each stripe by whichever thread is free, while the
// caller helps with an image it waits for. Each worker keeps one compressor
// and reuses it from stripe to stripe.
#ifndef NELU_JPEG_STRIPE_ENCODER_INTERNAL_H_
#define NELU_JPEG_STRIPE_ENCODER_INTERNAL_H_

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "jpeg/libjpeg_session_internal.h"

namespace nelu {
namespace jpeg {

// How an image is cut. A plan of one stripe means: compress in a single
// pass, without restart markers.
struct StripePlan {
  int mcu_rows_per_stripe = 0;
  int stripe_count = 1;
  unsigned int restart_interval = 0;  // MCUs per stripe; 0 for one stripe
};

// The stripes of a width x height image for `threads` threads: at least
// max(64, 4 * threads) stripes where the image has that many MCU rows, each
// of at least 64 Ki pixels, and never more MCUs per stripe than a restart
// interval holds (65535). `mcu_rows_per_stripe` > 0 sets the stripe height
// instead (tests). Sizes libjpeg refuses give one stripe.
StripePlan PlanStripes(int width, int height, int threads, int mcu_rows_per_stripe = 0);

class StripedImage;

// Worker threads for striped images, for `threads` threads in all: Start()
// starts threads - 1 workers (the caller of StripedImage::Finish is the last
// thread); when the system refuses a thread, it goes on with those it has.
// Images may be submitted before Start, so that each worker finds work the
// moment it runs. The destructor stops and joins every worker. Use from one
// thread (the owner); the pool must outlive the images submitted to it.
class StripePool {
 public:
  explicit StripePool(int threads) : threads_(threads) {}
  ~StripePool();
  StripePool(const StripePool&) = delete;
  StripePool& operator=(const StripePool&) = delete;

  // Starts the workers (once); returns how many started.
  int Start();
  // Workers started (0 .. threads - 1).
  int workers() const { return static_cast<int>(workers_.size()); }

 private:
  friend class StripedImage;
  static void* WorkerMain(void* pool);
  void Work();

  std::mutex mutex_;
  std::condition_variable work_ready_;  // an image was queued, or stop
  std::condition_variable stripe_done_;
  std::deque<StripedImage*> queue_;  // images with stripes not yet taken
  int submitted_ = 0;                // images ever queued
  bool stop_ = false;
  const int threads_;
  bool started_ = false;
  std::vector<pthread_t> workers_;
  StripeCompressor caller_compressor_;  // used by the thread in Finish
};

// One image compressed in stripes. `job` describes a raw YCbCr image (as
// for Compress; its destination fields are ignored) and, with what its
// context points to, must stay valid until Finish returns or the object is
// destroyed. Not copyable; one owner thread.
class StripedImage {
 public:
  StripedImage(const CompressJob& job, const StripePlan& plan);
  ~StripedImage();  // takes the image out of its pool's queue and waits for running stripes
  StripedImage(const StripedImage&) = delete;
  StripedImage& operator=(const StripedImage&) = delete;

  // Queues the image on `pool`. False (nothing queued) when memory for the
  // stripes cannot be allocated.
  bool Submit(StripePool* pool);
  // Compresses stripes on the calling thread while any is left to take, then
  // waits for the others. Returns 0 when every stripe succeeded and their
  // joined form is well formed, else -1 (libjpeg's message was logged under
  // job.signature). At the first failing stripe the stripes not yet begun
  // are skipped.
  int Finish();

  // Finish for a caller that consumes the joined JPEG while it is being
  // made: `sink` gets its bytes in order, piece by piece (the header, then
  // each stripe's entropy-coded data and the marker after it), on the
  // calling thread, as soon as a stripe and all before it are done. With
  // `help`, the calling thread compresses a stripe while no piece is ready;
  // without, it only consumes (when the sink is the slower part). `compressed`
  // (unless null) is called on the calling thread once, as soon as no stripe
  // runs any more: the source image may be released then. Each stripe's
  // block is released once given to the sink (JoinInto cannot be used
  // afterwards). On -1 the pieces given so far are to be discarded.
  using PieceSink = void (*)(const unsigned char* bytes, size_t size, void* arg);
  int FinishStreaming(PieceSink sink, void* arg, bool help, void (*compressed)(void* arg));

  // After Finish returned 0: the joined JPEG's size, and writing it into
  // `out` (JoinedSize() bytes).
  size_t JoinedSize() const { return joined_size_; }
  // Where the first stripe's block was (for log lines), null before it was
  // compressed.
  const void* FirstBlock() const { return first_block_; }
  void JoinInto(unsigned char* out) const;

 private:
  friend class StripePool;
  struct Stripe {
    StripeBytes bytes;
    size_t header_size = 0;   // bytes up to the end of the SOS segment
    bool compressed = false;  // guarded by the pool's mutex
  };
  // Takes stripe next_ (lock held); the image leaves the queue with its last.
  int TakeStripe();
  // Takes the image off the pool's queue and counts the stripes no worker
  // has begun as done, so that none begins (lock held).
  void SkipStripesNotBegun();
  // Checks stripe `index` and gives its part of the joined form to `sink`.
  bool EmitStripe(int index, PieceSink sink, void* arg);
  // Compresses stripe `index` with `compressor`; runs without the lock.
  void RunStripe(int index, StripeCompressor* compressor);
  // Checks the stripes' JPEGs and computes the joined size.
  bool Assemble();

  CompressJob job_;
  StripePlan plan_;
  StripePool* pool_ = nullptr;
  std::unique_ptr<Stripe[]> stripes_;
  // Guarded by pool_->mutex_:
  int next_ = 0;  // next stripe to take
  int done_ = 0;  // stripes finished or skipped
  bool failed_ = false;
  bool queued_ = false;
  bool streaming_ = false;  // a consumer waits for each stripe
  int serial_ = 0;          // images submitted to the pool before this one

  size_t joined_size_ = 0;
  const void* first_block_ = nullptr;
  size_t sof_offset_ = 0;  // of stripe 0's SOF0 marker
  size_t sos_offset_ = 0;  // of stripe 0's SOS marker
};

// Compresses the raw YCbCr job `job` (as Compress, into its memory
// destination) on `threads` threads in the stripes of PlanStripes: the
// joined JPEG. With one stripe, a file destination, or when no worker thread
// can be started, it is Compress's single pass. The destination follows jpeg_mem_dest's
// conventions: when *out_buffer is null, *out_size is 0 or the caller's block is too small, a block
// is allocated with malloc (the caller's is left alone); the final pointer and length are stored on
// success, and on -1 both keep the values they had. Returns 0 or -1 (logged under job.signature, as
// Compress).
int CompressInStripes(const CompressJob& job, int threads);

// Test seams. The function that starts a worker thread (pthread_create when
// null); set it only while no pool is being made. A stripe for which
// `fail(image, index)` returns true fails as out of memory (none when null);
// `image` counts the images submitted to the same pool before this one.
using ThreadStarter = int (*)(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*),
                              void* arg);
void SetThreadStarterForTesting(ThreadStarter starter);
void SetStripeFaultForTesting(bool (*fail)(int image, int stripe_index));
// CompressInStripes and the pipelined capture job cut stripes of `mcu_rows`
// MCU rows (PlanStripes's own choice when 0).
void SetStripeRowsForTesting(int mcu_rows);
int StripeRowsForTesting();

}  // namespace jpeg
}  // namespace nelu

#endif  // NELU_JPEG_STRIPE_ENCODER_INTERNAL_H_
