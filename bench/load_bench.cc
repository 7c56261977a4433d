// The capture pipeline under load at full size: 1, 2, 4 and 8 threads call
// PostProcessImages at once, each on its own 6032 x 3016 frame, frame after
// frame. Each thread's last photo is read back (GPano, GImage); a failed
// frame stops the run with an error. Counters: frames
// per second over all threads and the process's peak resident size.
//
//   build/bin/load_bench [--benchmark_min_time=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "nelu/capture_image.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"

namespace {

constexpr int kWidth = 6032;
constexpr int kHeight = 3016;

// A side-by-side NV21 frame with smooth, different content in each eye.
std::vector<uint8_t> MakeFrame(int seed) {
  std::vector<uint8_t> nv21(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = &nv21[static_cast<size_t>(y) * kWidth];
    for (int x = 0; x < kWidth; ++x) {
      row[x] = static_cast<uint8_t>((x * 3 + y * 2 + seed * 17 + ((x ^ y) & 15)) & 0xFF);
    }
  }
  uint8_t* chroma = &nv21[static_cast<size_t>(kWidth) * kHeight];
  for (int y = 0; y < kHeight / 2; ++y) {
    for (int x = 0; x < kWidth; x += 2) {
      chroma[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(96 + (x / 64) % 64);
      chroma[static_cast<size_t>(y) * kWidth + x + 1] = static_cast<uint8_t>(160 - (y / 32) % 64);
    }
  }
  return nv21;
}

// The shared mapping (nelu_bench::InitDewarp), loaded once: the benchmark
// threads call this at once.
bool InitDewarp() {
  static const bool loaded = nelu_bench::InitDewarp();
  return loaded;
}

long PeakResidentKb() {
  long kb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof(line), f) != nullptr) {
      if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
    }
    std::fclose(f);
  }
  return kb;
}

// One photo of a `kWidth` x `kHeight` frame as written: its GPano and a
// non-empty GImage read back.
bool ReadsBack(const std::string& photo) {
  xmpmeta::XmpData xmp;
  if (!xmpmeta::ReadXmpFromMemory(photo, false, &xmp)) return false;
  std::unique_ptr<xmpmeta::GPano> gpano = xmpmeta::GPano::FromXmp(xmp);
  std::unique_ptr<xmpmeta::GImage> gimage = xmpmeta::GImage::FromXmp(xmp);
  return gpano != nullptr && gpano->GetPanoMetaData().full_pano_width_pixels == kWidth &&
         gpano->GetPanoMetaData().cropped_area_left_pixels == 754 && gimage != nullptr &&
         !gimage->GetData().empty();
}

void BM_PostProcessImagesUnderLoad(benchmark::State& state) {
  if (!InitDewarp()) {
    state.SkipWithError("the dewarp mapping cannot be loaded");
    return;
  }
  std::vector<uint8_t> frame = MakeFrame(state.thread_index());
  nelu::recorder::MetaData meta{};
  meta.frame_width = kWidth;
  meta.frame_height = kHeight;
  nelu::BufferDescriptor buffer{};
  buffer.frame_data = frame.data();
  int returned = 0;
  const ReturnBufferCallback callback = [&returned](uint32_t, nelu::BufferDescriptor) {
    ++returned;
  };
  std::string last_photo;
  uint32_t id = 0;
  for (auto _ : state) {
    std::ostringstream out;
    if (PostProcessImages(++id, buffer, meta, callback, &out) != 0) {
      state.SkipWithError("PostProcessImages failed");
      break;
    }
    last_photo = out.str();
  }
  if (returned != static_cast<int>(id)) state.SkipWithError("a camera buffer was not returned");
  if (id > 0 && !ReadsBack(last_photo)) state.SkipWithError("the photo does not read back");
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(id), benchmark::Counter::kIsRate);
  if (state.thread_index() == 0) {
    state.counters["peak_rss_mb"] = static_cast<double>(PeakResidentKb()) / 1024.0;
  }
}
BENCHMARK(BM_PostProcessImagesUnderLoad)
    ->ThreadRange(1, 8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
