// NV21toOneJPEG on one 3016 x 3016 eye at quality 95, against the per-pixel
// reference encoder and against TurboJPEG's tjCompressFromYUVPlanes (4:2:0,
// quality 95, accurate DCT, with the NV21 chroma de-interleave it needs), on
// a photograph-like scene and on noise (the worst case). Before timing, the
// bytes of all three are compared and the result printed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#if defined(NELU_HAVE_TURBOJPEG)
#include <turbojpeg.h>
#endif
#include "bench_util.h"
#include "imageio/scene.h"
#include "jpeg/deinterleave_internal.h"
#include "nelu/jpeg_converters.h"
#include "support/converter_oracle.h"

namespace {

// Even, so that the 4:2:0 chroma planes halve exactly to 1508 x 1508. One NV21 eye takes 3016 x
// 3016 x 3 / 2 = 13,644,384 bytes.
constexpr int kEye = 3016;
// Shared by every encoder here, since the byte comparison and the time ratios mean something only
// at equal quality.
constexpr int kQuality = 95;

// One input image. The name becomes part of the benchmark names and of the saved file's name, so
// it has to match the strings in the ratio table.
struct Eye {
  std::vector<uint8_t> nv21;
  const char* name;
};

// Built on the first call and kept until the program exits. The registered benchmarks hold a
// pointer to it, so it must outlive main's registration loop.
const Eye& SceneInput() {
  static const Eye eye{imageio::ToNV21(imageio::MakePhotoScene(kEye, kEye, 5)), "scene"};
  return eye;
}
const Eye& NoiseInput() {
  static const Eye eye{imageio::MakeNoiseNV21(kEye, kEye, 5), "noise"};
  return eye;
}

// Encodes once, outside any timing, for CompareBytes. A failed encode gives an empty string, which
// CompareBytes does not accept as a match.
std::string Ours(const Eye& eye) {
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::string jpeg;
  if (NV21toOneJPEG(&out, &size, reinterpret_cast<char*>(const_cast<uint8_t*>(eye.nv21.data())),
                    kEye, kEye, kQuality) == 0) {
    jpeg.assign(reinterpret_cast<const char*>(out), size);
  }
  // Runs on failure too: out starts as null, and free accepts null.
  std::free(out);
  return jpeg;
}

// Each iteration starts from a null output pointer and frees the result, so the cost of the output
// block is part of the measured time.
void BM_NV21toOneJPEG(benchmark::State& state, const Eye* input) {
  const Eye& eye = *input;
  // The encoder's signature wants a mutable char pointer. The buffer is shared by all benchmarks
  // of this eye, so it has to stay unchanged.
  char* data = reinterpret_cast<char*>(const_cast<uint8_t*>(eye.nv21.data()));
  for (auto _ : state) {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (NV21toOneJPEG(&out, &size, data, kEye, kEye, kQuality) != 0) state.SkipWithError("failed");
    // Makes the compiler treat the result as used, so the work that produced it cannot be dropped.
    benchmark::DoNotOptimize(out);
    std::free(out);
    state.counters["bytes"] = static_cast<double>(size);
  }
}

// The same eye on `threads` threads through NV21toOneJPEGThreaded.
void BM_NV21toOneJPEGThreaded(benchmark::State& state, const Eye* input, int threads) {
  const Eye& eye = *input;
  char* data = reinterpret_cast<char*>(const_cast<uint8_t*>(eye.nv21.data()));
  unsigned long bytes = 0;
  for (auto _ : state) {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (NV21toOneJPEGThreaded(&out, &size, data, kEye, kEye, kQuality, threads) != 0) {
      state.SkipWithError("failed");
    }
    benchmark::DoNotOptimize(out);
    std::free(out);
    bytes = size;
  }
  // Set once after the loop from the last encode. The size ratio in main reads it as
  // "NV21toOneJPEGThreaded/scene/8:bytes".
  state.counters["bytes"] = static_cast<double>(bytes);
}

// Times the reference encoder on the same pixels. The source description is filled in before the
// loop, so only the encode and the free are measured.
void BM_Oracle(benchmark::State& state, const Eye* input) {
  const Eye& eye = *input;
  nelu_test::OracleSource source;
  source.data = eye.nv21.data();
  source.frame_width = kEye;
  source.height = kEye;
  // Stride equals width and scanline equals height because the eye is stored without padding.
  source.stride = kEye;
  source.scanline = kEye;
  for (auto _ : state) {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (nelu_test::OracleEncodeToMemory(source, kQuality, &out, &size) != 0) {
      state.SkipWithError("failed");
    }
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
}

#if defined(NELU_HAVE_TURBOJPEG)

// Keeps the compressor handle and the two chroma planes across encodes, so their setup stays out
// of the timed loop. Each plane holds 1508 x 1508 = 2,274,064 bytes.
struct TurboJpeg {
  tjhandle handle = tjInitCompress();
  std::vector<uint8_t> u = std::vector<uint8_t>((kEye / 2) * (kEye / 2));
  std::vector<uint8_t> v = std::vector<uint8_t>((kEye / 2) * (kEye / 2));
  ~TurboJpeg() { tjDestroy(handle); }

  // One encode into a block TurboJPEG allocates (release with tjFree).
  int Encode(const uint8_t* nv21, unsigned char** out, unsigned long* size) {
    // The peer's NV21 input step: split the V,U pairs into U and V planes.
    nelu::jpeg::Deinterleave(nv21 + static_cast<size_t>(kEye) * kEye, u.size(), v.data(), u.data());
    // TurboJPEG expects the order Y, U, V. The luma is read straight from the NV21 buffer, and
    // only the chroma goes through the split planes.
    const unsigned char* planes[3] = {nv21, u.data(), v.data()};
    const int strides[3] = {kEye, kEye / 2, kEye / 2};
    // With a null *out and no flag against reallocation, TurboJPEG allocates the output itself.
    return tjCompressFromYUVPlanes(handle, planes, kEye, strides, kEye, TJSAMP_420, out, size,
                                   kQuality, TJFLAG_ACCURATEDCT);
  }
};

void BM_TurboJpeg(benchmark::State& state, const Eye* input) {
  const Eye& eye = *input;
  TurboJpeg tj;
  for (auto _ : state) {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tj.Encode(eye.nv21.data(), &out, &size) != 0) state.SkipWithError(tjGetErrorStr());
    benchmark::DoNotOptimize(out);
    // The block came from TurboJPEG's allocator, so it is released with tjFree rather than free.
    tjFree(out);
  }
}

std::string Turbo(const Eye& eye) {
  TurboJpeg tj;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::string jpeg;
  if (tj.Encode(eye.nv21.data(), &out, &size) == 0) {
    jpeg.assign(reinterpret_cast<const char*>(out), size);
  }
  tjFree(out);
  return jpeg;
}
#endif

// Encodes the eye once with each encoder and prints one line. A difference is only reported and
// does not stop the benchmarks that follow.
void CompareBytes(const Eye& eye) {
  const std::string ours = Ours(eye);
  // NELU_BENCH_SAVE=DIR keeps the encoded eyes to look at.
  if (const char* dir = std::getenv("NELU_BENCH_SAVE")) {
    const std::string path = std::string(dir) + "/" + eye.name + "_eye.jpg";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(ours.data(), 1, ours.size(), f);
      std::fclose(f);
    }
  }
  const std::string oracle = nelu_test::OracleNV21toOneJPEG(eye.nv21.data(), kEye, kEye, kQuality);
  // The check for empty output keeps two failed encodes from being printed as identical.
  std::printf("%s eye %dx%d q%d: NV21toOneJPEG %zu bytes, %s the reference encoder", eye.name, kEye,
              kEye, kQuality, ours.size(),
              !ours.empty() && ours == oracle ? "identical to" : "DIFFERENT FROM");
#if defined(NELU_HAVE_TURBOJPEG)
  const std::string turbo = Turbo(eye);
  std::printf(", %s TurboJPEG's (%zu bytes)", turbo == ours ? "identical to" : "different from",
              turbo.size());
#endif
  std::printf("\n");
  // Flushed so that the line is out before the long benchmark runs begin.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  for (const Eye* eye : {&SceneInput(), &NoiseInput()}) {
    CompareBytes(*eye);
    // Gives names such as "NV21toOneJPEG/scene". The ratios below look medians up by these exact
    // strings, so a renamed benchmark must be renamed there as well.
    const std::string suffix = std::string("/") + eye->name;
    benchmark::RegisterBenchmark(("NV21toOneJPEG" + suffix).c_str(), BM_NV21toOneJPEG, eye)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("PerPixelOracle" + suffix).c_str(), BM_Oracle, eye)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#if defined(NELU_HAVE_TURBOJPEG)
    benchmark::RegisterBenchmark(("TurboJPEG" + suffix).c_str(), BM_TurboJpeg, eye)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#endif
  }
  // The scene on 4 and 8 threads and on every core.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::printf("striped encodes on 4, 8 and %d threads (all cores)\n", cores);
  for (const int threads : {4, 8, cores}) {
    const std::string name = "NV21toOneJPEGThreaded/scene/" +
                             (threads == cores ? std::string("all") : std::to_string(threads));
    // Real time matters most here: the work is spread over several threads, and the CPU time of
    // the calling thread alone would not show the elapsed time.
    benchmark::RegisterBenchmark(name.c_str(), BM_NV21toOneJPEGThreaded, &SceneInput(), threads)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  // The last two numbers of each row are the low and high bounds. A high of 0.33 asks 4 threads to
  // take at most a third of the single call's time, for example 33 ms against 100 ms. The size row
  // allows 0.1 percent either way, or 4,000 bytes on a 4,000,000 byte photo. In a build without
  // TurboJPEG its two rows print as not measured.
  const std::vector<nelu_bench::Ratio> ratios = {
      {"NV21toOneJPEGThreaded 4 threads / NV21toOneJPEG, scene", "NV21toOneJPEGThreaded/scene/4",
       "NV21toOneJPEG/scene", 1, 1, 0, 0.33},
      {"NV21toOneJPEGThreaded 8 threads / NV21toOneJPEG, scene", "NV21toOneJPEGThreaded/scene/8",
       "NV21toOneJPEG/scene", 1, 1, 0, 0.2},
      {"NV21toOneJPEGThreaded all cores / NV21toOneJPEG, scene", "NV21toOneJPEGThreaded/scene/all",
       "NV21toOneJPEG/scene", 1, 1, 0, 0.2},
      {"NV21toOneJPEGThreaded size / NV21toOneJPEG size, scene",
       "NV21toOneJPEGThreaded/scene/8:bytes", "NV21toOneJPEG/scene:bytes", 1, 1, 0.999, 1.001},
      {"NV21toOneJPEG / TurboJPEG, scene", "NV21toOneJPEG/scene", "TurboJPEG/scene", 1, 1, 0, 1.0},
      {"NV21toOneJPEG / per-pixel oracle, scene", "NV21toOneJPEG/scene", "PerPixelOracle/scene", 1,
       1, 0, 0.7},
      {"NV21toOneJPEG / TurboJPEG, noise", "NV21toOneJPEG/noise", "TurboJPEG/noise", 1, 1, 0, 1.0},
      {"NV21toOneJPEG / per-pixel oracle, noise", "NV21toOneJPEG/noise", "PerPixelOracle/noise", 1,
       1, 0, 0.7},
  };
  return nelu_bench::RunAndReport(argc, argv, ratios);
}
