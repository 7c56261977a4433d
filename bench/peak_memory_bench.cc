// Peak heap memory of PostProcessImages on a 6032 x 3016 frame, above what
// the caller holds when it calls (the frame), and of XMPMetaWriter above its
// two input JPEGs, measured with a counting malloc hook: this program
// replaces malloc, free and their relatives for the whole process (libjpeg,
// libxml2 and the C++ library included) and keeps the sum of the usable
// sizes of all live blocks and its high-water mark. Thread stacks and
// anything mapped without malloc are not counted. The output goes to a
// stream that discards it, so the photo's own bytes are not counted.
//
// Counters (MB = 10^6 bytes): peak_MB, the two eye buffers, the right eye's
// Base64 text, limit_MB = eyes + 4 x Base64; for the composition its peak in
// units of the Base64 text ("copies" of the right eye alive at once).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "imageio/scene.h"
#include "nelu/capture_image.h"
#include "nelu/jpeg_converters.h"
#include "nelu/vr_photo_composition.h"
#include "support/sanitizers.h"

namespace {

std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

#if !defined(NELU_UNDER_SANITIZER)
void Count(void* p) {
  if (p == nullptr) return;
  const std::int64_t now = g_live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                           static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
void Uncount(void* p) {
  if (p != nullptr) g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
}
#endif

// Heap bytes in use now; the high-water mark starts again from here.
std::int64_t StartPeak() {
  const std::int64_t now = g_live.load();
  g_peak.store(now);
  return now;
}

constexpr int kWidth = 6032;
constexpr int kHeight = 3016;
constexpr bool kHooked =
#if defined(NELU_UNDER_SANITIZER)
    false;
#else
    true;
#endif

nelu::recorder::MetaData Meta() {
  nelu::recorder::MetaData meta{};
  meta.frame_width = kWidth;
  meta.frame_height = kHeight;
  return meta;
}

const std::vector<uint8_t>& Frame() {
  static const std::vector<uint8_t> frame = imageio::MakePhotoStereoNV21(kWidth, kHeight);
  return frame;
}

double EyeBytes() { return static_cast<double>((kWidth / 2) * kHeight * 3 / 2); }

// The two eye JPEGs as the pipeline makes them (the stand-in dewarp cuts
// the frame in halves).
struct EyeJpegs {
  std::string left;
  std::string right;
  double base64_bytes = 0;
};

const EyeJpegs& Jpegs() {
  static const EyeJpegs jpegs = [] {
    EyeJpegs j;
    const size_t eye_w = kWidth / 2;
    for (int e = 0; e < 2; ++e) {
      std::vector<uint8_t> eye(static_cast<size_t>(EyeBytes()), 128);
      for (size_t r = 0; r < kHeight; ++r) {
        std::copy_n(Frame().data() + r * kWidth + e * eye_w, eye_w, eye.data() + r * eye_w);
      }
      const uint8_t* chroma = Frame().data() + static_cast<size_t>(kWidth) * kHeight;
      for (size_t r = 0; r < kHeight / 2; ++r) {
        std::copy_n(chroma + r * kWidth + e * eye_w, eye_w,
                    eye.data() + eye_w * kHeight + r * eye_w);
      }
      unsigned char* out = nullptr;
      unsigned long size = 0;
      NV21toOneJPEG(&out, &size, reinterpret_cast<char*>(eye.data()), eye_w, kHeight, 95);
      (e == 0 ? j.left : j.right).assign(reinterpret_cast<char*>(out), size);
      std::free(out);
    }
    j.base64_bytes = static_cast<double>((j.right.size() * 4 + 2) / 3);  // no pads
    return j;
  }();
  return jpegs;
}

void BM_PostProcessImages(benchmark::State& state) {
  if (!kHooked) {
    state.SkipWithError("built with a sanitizer: no malloc hook");
    return;
  }
  nelu::BufferDescriptor buffer{};
  buffer.frame_data = const_cast<uint8_t*>(Frame().data());
  const ReturnBufferCallback callback = [](uint32_t, nelu::BufferDescriptor) {};
  double peak = 0;
  for (auto _ : state) {
    nelu_bench::NullStream out;
    const std::int64_t base = StartPeak();
    if (PostProcessImages(1, buffer, Meta(), callback, &out) != 0) {
      state.SkipWithError("PostProcessImages failed");
    }
    peak = static_cast<double>(g_peak.load() - base);
  }
  const double base64 = Jpegs().base64_bytes;
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["eyes_MB"] = 2 * EyeBytes() / 1e6;
  state.counters["base64_MB"] = base64 / 1e6;
  state.counters["limit_MB"] = (2 * EyeBytes() + 4 * base64) / 1e6;
}

// The pipelined job on every core against today's two-thread job plus one
// eye's JPEG, both measured in each repetition.
void BM_PostProcessImagesAllCores(benchmark::State& state) {
  if (!kHooked) {
    state.SkipWithError("built with a sanitizer: no malloc hook");
    return;
  }
  nelu::BufferDescriptor buffer{};
  buffer.frame_data = const_cast<uint8_t*>(Frame().data());
  const ReturnBufferCallback callback = [](uint32_t, nelu::BufferDescriptor) {};
  double peak = 0;
  double today = 0;
  for (auto _ : state) {
    for (const int threads : {1, 0}) {
      SetPostProcessEncodeThreads(threads);
      nelu_bench::NullStream out;
      const std::int64_t base = StartPeak();
      if (PostProcessImages(1, buffer, Meta(), callback, &out) != 0) {
        state.SkipWithError("PostProcessImages failed");
      }
      (threads == 1 ? today : peak) = static_cast<double>(g_peak.load() - base);
    }
    SetPostProcessEncodeThreads(1);
  }
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["today_MB"] = today / 1e6;
  state.counters["limit_MB"] = (today + static_cast<double>(Jpegs().left.size())) / 1e6;
}

void BM_XMPMetaWriter(benchmark::State& state) {
  if (!kHooked) {
    state.SkipWithError("built with a sanitizer: no malloc hook");
    return;
  }
  const EyeJpegs& jpegs = Jpegs();
  double peak = 0;
  for (auto _ : state) {
    nelu_bench::NullStream out;
    const std::int64_t base = StartPeak();
    if (XMPMetaWriter(jpegs.left, jpegs.right, Meta(), &out) != 0) {
      state.SkipWithError("XMPMetaWriter failed");
    }
    peak = static_cast<double>(g_peak.load() - base);
  }
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["base64_MB"] = jpegs.base64_bytes / 1e6;
  state.counters["copies"] = peak / jpegs.base64_bytes;
}

}  // namespace

#if !defined(NELU_UNDER_SANITIZER)
// The hook: glibc's own allocator underneath, every block counted.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);

void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  Count(p);
  return p;
}
void* calloc(size_t count, size_t size) {
  void* p = __libc_calloc(count, size);
  Count(p);
  return p;
}
void* realloc(void* p, size_t size) {
  const std::int64_t old_size = p != nullptr ? static_cast<std::int64_t>(malloc_usable_size(p)) : 0;
  void* q = __libc_realloc(p, size);
  if (q != nullptr || size == 0) {
    g_live.fetch_sub(old_size);
    Count(q);
  }
  return q;
}
void free(void* p) {
  Uncount(p);
  __libc_free(p);
}
void* memalign(size_t alignment, size_t size) {
  void* p = __libc_memalign(alignment, size);
  Count(p);
  return p;
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void* valloc(size_t size) { return memalign(4096, size); }
void* pvalloc(size_t size) { return memalign(4096, (size + 4095) & ~size_t{4095}); }
}
#endif

int main(int argc, char** argv) {
  setenv("NELU_LOG_LEVEL", "F", 0);
  if (!nelu_bench::InitDewarp()) {
    std::fprintf(stderr, "DewrapInit failed\n");
    return 1;
  }
  Jpegs();
  benchmark::RegisterBenchmark("PeakMemory/PostProcessImages/18MP", BM_PostProcessImages)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("PeakMemory/PostProcessImagesAllCores/18MP",
                               BM_PostProcessImagesAllCores)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("PeakMemory/XMPMetaWriter/18MP", BM_XMPMetaWriter)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  const std::vector<nelu_bench::Ratio> ratios = {
      {"PostProcessImages peak heap / (2 eyes + 4 x Base64), 18 MP",
       "PeakMemory/PostProcessImages/18MP:peak_MB", "PeakMemory/PostProcessImages/18MP:limit_MB", 1,
       1, 0, 1.0},
      {"PostProcessImages all cores peak heap / (today's + one eye's JPEG), 18 MP",
       "PeakMemory/PostProcessImagesAllCores/18MP:peak_MB",
       "PeakMemory/PostProcessImagesAllCores/18MP:limit_MB", 1, 1, 0, 1.0},
      {"XMPMetaWriter peak heap / right-eye Base64 (copies alive)",
       "PeakMemory/XMPMetaWriter/18MP:peak_MB", "PeakMemory/XMPMetaWriter/18MP:base64_MB"},
  };
  const int status = nelu_bench::RunAndReport(argc, argv, ratios);
  DewrapDeinit();
  return status;
}
