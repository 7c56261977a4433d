// The dewarp component on the camera's 6032 x 3016 frame with a version 2
// mapping of two 190-degree equidistant fisheyes (slightly off centre and
// turned, as real lenses are), against one 3016 x 3016 eye's NV21toOneJPEG:
// dewrap_main on every core, on one thread and bicubic on every core;
// dewrap_init_mapping (the table and the threads) and the component's
// memory; and PostProcessImages on every core with the real dewarp.
#include <benchmark/benchmark.h>
#include <dewrap.h>
#include <dewrap_test_hooks_internal.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "imageio/scene.h"
#include "nelu/capture_image.h"
#include "nelu/jpeg_converters.h"

namespace {

constexpr int kWidth = 6032, kHeight = 3016, kEye = kWidth / 2;
// One eye in NV21: a full luma plane plus interleaved chroma of half that size, 3016 x 3016 x 3 /
// 2 = 13,644,384 bytes.
constexpr size_t kEyeSize = static_cast<size_t>(kEye) * kHeight * 3 / 2;

// Built on the first call and kept until exit. main calls this before the benchmarks run, so
// making the frame is not part of a timing.
const std::vector<uint8_t>& Frame() {
  static const std::vector<uint8_t> frame = imageio::MakePhotoStereoNV21(kWidth, kHeight);
  return frame;
}

// The mapping: each half's image circle of radius 1478 px spans 190 degrees.
std::string MappingText(int threads, const char* interpolation, bool frame_size) {
  std::string text = "NELU-DEWRAP 2\n";
  if (frame_size) text += "frame_width=6032\nframe_height=3016\n";
  text += "threads=" + std::to_string(threads) + "\ninterpolation=" + interpolation + "\n";
  // The numbers of a lens belong together: an equidistant lens puts an angle at fx times its
  // radians from the centre, and half of 190 degrees is 1.658, so 891.4 x 1.658 gives the radius
  // of 1478. Change one and the others must follow.
  const char* lenses[2] = {
      "left.model=equidistant\nleft.fx=891.4\nleft.cx=1507.8\nleft.cy=1507.1\n"
      "left.fov=190\nleft.radius=1478\nleft.yaw=0.9\nleft.pitch=-0.6\nleft.roll=1.3\n",
      "right.model=equidistant\nright.fx=891.9\nright.cx=1507.2\nright.cy=1508.3\n"
      "right.fov=190\nright.radius=1478\nright.yaw=-0.7\nright.pitch=0.4\nright.roll=-1.1\n"};
  return text + lenses[0] + lenses[1];
}

bool Load(const std::string& text) {
  char path[] = "/tmp/nelu_bench_dewrap_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  const bool loaded = written && DewrapInit(path, 0, 0) == 0;
  unlink(path);
  return loaded;
}

// Needs a mapping that is already loaded, by main or by a benchmark that ran before. The dewarp
// that makes the eye is outside the loop and not timed.
void BM_EyeEncode(benchmark::State& state) {
  std::vector<uint8_t> eye(kEyeSize);
  // Just the left eye is encoded; the right one goes into a temporary vector, which lives until
  // the end of the full expression and so outlasts the call.
  if (dewrap_main(const_cast<uint8_t*>(Frame().data()), kWidth, kHeight, 0, 0, eye.data(),
                  std::vector<uint8_t>(kEyeSize).data()) != 0) {
    state.SkipWithError("no mapping");
  }
  for (auto _ : state) {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (NV21toOneJPEG(&out, &size, reinterpret_cast<char*>(eye.data()), kEye, kHeight, 95) != 0) {
      state.SkipWithError("NV21toOneJPEG failed");
    }
    std::free(out);
  }
}

// Thread count and interpolation are part of the mapping text, not arguments of dewrap_main, so
// each variant loads its own mapping before the timed loop; interleaved runs may have left another
// one in place.
void BM_Dewarp(benchmark::State& state, int threads, const char* interpolation) {
  if (!Load(MappingText(threads, interpolation, true))) state.SkipWithError("DewrapInit failed");
  std::unique_ptr<uint8_t[]> left(new uint8_t[kEyeSize]), right(new uint8_t[kEyeSize]);
  for (auto _ : state) {
    if (dewrap_main(const_cast<uint8_t*>(Frame().data()), kWidth, kHeight, 0, 0, left.get(),
                    right.get()) != 0) {
      state.SkipWithError("dewrap_main failed");
    }
  }
}

void BM_InitMapping(benchmark::State& state) {
  const std::string text = MappingText(0, "bilinear", true);
  size_t bytes = 0, heap = 0;
  for (auto _ : state) {
    // Unloading first makes each pass build the mapping from nothing. The time covers this, the
    // temporary file and the heap readings as well as DewrapInit. The last pass leaves its mapping
    // loaded, which BM_EyeEncode may depend on.
    DewrapDeinit();
    const size_t before = mallinfo2().uordblks;
    if (!Load(text)) state.SkipWithError("DewrapInit failed");
    heap = mallinfo2().uordblks - before;
    bytes = dewrap_memory_for_testing();
  }
  state.counters["MB"] = bytes / 1e6;
  state.counters["heap_MB"] = heap / 1e6;
  state.counters["one"] = 1;  // the denominator of the absolute figures
}

void BM_PostProcessImages(benchmark::State& state) {
  if (!Load(MappingText(0, "bilinear", true))) state.SkipWithError("DewrapInit failed");
  SetPostProcessEncodeThreads(0);
  nelu::recorder::MetaData meta{};
  meta.frame_width = kWidth;
  meta.frame_height = kHeight;
  nelu::BufferDescriptor buffer{};
  buffer.frame_data = const_cast<uint8_t*>(Frame().data());
  // The frame is static and used again on each pass, so there is nothing to release when the
  // buffer comes back.
  static const ReturnBufferCallback kReturn = [](uint32_t, nelu::BufferDescriptor) {};
  for (auto _ : state) {
    nelu_bench::NullStream out;
    if (PostProcessImages(1, buffer, meta, kReturn, &out) != 0) {
      state.SkipWithError("PostProcessImages failed");
    }
  }
  // Runs are interleaved, so the thread setting goes back to 1 rather than carry over to the next
  // benchmark.
  SetPostProcessEncodeThreads(1);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("NELU_LOG_LEVEL", "F", 0);
  Frame();
  // Finds a failing load before any timing, and gives BM_EyeEncode a mapping in case it runs
  // first.
  if (!Load(MappingText(0, "bilinear", true))) {
    std::fprintf(stderr, "DewrapInit failed\n");
    return 1;
  }
  // NELU_BENCH_DEWRAP_PORTABLE=1 times the portable kernels.
  const char* portable = std::getenv("NELU_BENCH_DEWRAP_PORTABLE");
  if (portable != nullptr && *portable == '1')
    dewrap_use_kernels_for_testing(DEWRAP_KERNELS_PORTABLE);
  std::printf("dewrap kernels: %s\n", dewrap_kernels_name_for_testing());
  // Wall-clock time is used because the CPU time of the calling thread would miss work done on
  // other threads. One unit for all lets the ratios divide times directly.
  auto ms = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  ms(benchmark::RegisterBenchmark("EyeEncode", BM_EyeEncode));
  ms(benchmark::RegisterBenchmark("DewarpAllCores", BM_Dewarp, 0, "bilinear"));
  ms(benchmark::RegisterBenchmark("DewarpOneThread", BM_Dewarp, 1, "bilinear"));
  ms(benchmark::RegisterBenchmark("DewarpBicubicAllCores", BM_Dewarp, 0, "bicubic"));
  ms(benchmark::RegisterBenchmark("DewrapInitMapping", BM_InitMapping)->Iterations(5));
  ms(benchmark::RegisterBenchmark("PostProcessImagesAllCores", BM_PostProcessImages));
  // Times are in ms, so a scale of 0.01 over the counter that is 1 turns a 60 ms load into 0.6,
  // and 0.125 turns 6 MB into 0.75; a limit of 1.0 then stands for 100 ms and 8 MB.
  const std::vector<nelu_bench::Ratio> ratios = {
      {"dewrap_main both eyes, all cores / one eye's NV21toOneJPEG", "DewarpAllCores", "EyeEncode",
       1, 1, 0, 0.25},
      {"dewrap_main both eyes, one thread / one eye's encode", "DewarpOneThread", "EyeEncode", 1, 1,
       0, 2.5},
      {"dewrap_main bicubic, all cores / one eye's encode", "DewarpBicubicAllCores", "EyeEncode", 1,
       1, 0, 0.5},
      {"PostProcessImages all cores, real dewarp / one eye's encode", "PostProcessImagesAllCores",
       "EyeEncode", 1, 1, 0, 0.8},
      // Absolute figures, as ratios to 100 ms and 8 MB.
      {"dewrap_init_mapping 6032x3016, all cores / 100 ms", "DewrapInitMapping",
       "DewrapInitMapping:one", 0.01, 1, 0, 1.0},
      {"component memory / 8 MB", "DewrapInitMapping:MB", "DewrapInitMapping:one", 0.125, 1, 0,
       1.0},
  };
  const int status = nelu_bench::RunAndReport(argc, argv, ratios);
  DewrapDeinit();
  return status;
}
