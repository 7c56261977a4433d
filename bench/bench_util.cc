// Shared parts of the benchmarks (see bench_util.h).
#include "bench_util.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

#include "nelu/capture_image.h"
#include "support/image_util.h"

namespace nelu_bench {
namespace {

// Collects the median of every benchmark (real time in its unit, and each
// counter) while the console reporter prints as usual.
class MedianCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      const std::string& name = run.run_name.function_name;
      values_[name] = run.GetAdjustedRealTime();
      for (const auto& counter : run.counters) {
        values_[name + ":" + counter.first] = counter.second.value;
      }
    }
  }

  bool Find(const std::string& key, double* value) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return false;
    *value = it->second;
    return true;
  }

 private:
  std::map<std::string, double> values_;
};

// Lattice value noise in [-1, 1], smoothly interpolated between points
// `cell` pixels apart.
class ValueNoise {
 public:
  ValueNoise(int width, int height, int cell, uint32_t seed)
      : cell_(cell), columns_(width / cell + 3) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    lattice_.resize(static_cast<size_t>(columns_) * (height / cell + 3));
    for (float& v : lattice_) v = value(rng);
  }
  float At(int x, int row) const {
    const int ix = x / cell_;
    const int iy = row / cell_;
    const float fx = Smooth(static_cast<float>(x % cell_) / cell_);
    const float fy = Smooth(static_cast<float>(row % cell_) / cell_);
    const float* p = lattice_.data() + static_cast<size_t>(iy) * columns_ + ix;
    const float top = p[0] + (p[1] - p[0]) * fx;
    const float bottom = p[columns_] + (p[columns_ + 1] - p[columns_]) * fx;
    return top + (bottom - top) * fy;
  }

 private:
  static float Smooth(float t) { return t * t * (3.0f - 2.0f * t); }
  int cell_;
  int columns_;
  std::vector<float> lattice_;
};

uint8_t ClampToByte(float v) {
  return static_cast<uint8_t>(v <= 0.0f ? 0 : v >= 255.0f ? 255 : std::lround(v));
}

// The test helpers' landscape with the detail of a photograph on top: on
// the ground (where the landscape is not blue) fractal texture of blotches
// down to single pixels and blades of grass (short vertical streaks); light
// cloud texture in the sky; a little sensor noise everywhere.
nelu_test::YuvImage PhotoScene(int width, int height, int seed) {
  nelu_test::YuvImage image = nelu_test::MakeNaturalScene(width, height, seed);
  std::vector<ValueNoise> octaves;
  std::vector<float> amplitudes;
  float amplitude = 1.0f;
  for (int cell = 128; cell >= 2; cell /= 2) {
    octaves.emplace_back(width, height, cell, static_cast<uint32_t>(seed * 131 + cell));
    amplitudes.push_back(amplitude);
    amplitude *= 0.82f;
  }
  const ValueNoise tint_noise(width, height, 40, static_cast<uint32_t>(seed * 7 + 1));
  std::mt19937 rng(static_cast<uint32_t>(seed));
  std::normal_distribution<float> sensor(0.0f, 1.0f);
  std::uniform_real_distribution<float> blade(-1.0f, 1.0f);
  std::vector<float> grass(static_cast<size_t>(width), 0.0f);  // streaks, per column
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) grass[x] = 0.75f * grass[x] + 0.25f * blade(rng) * 4.0f;
    for (int x = 0; x < width; ++x) {
      const size_t i = image.At(x, row);
      float texture = 0.0f;
      for (size_t k = 0; k < octaves.size(); ++k) texture += amplitudes[k] * octaves[k].At(x, row);
      const bool ground = image.cb[i] < 126 && image.y[i] < 200;
      const float tint = tint_noise.At(x, row);
      if (ground) {
        image.y[i] = ClampToByte(image.y[i] + 11.0f * texture + 9.0f * grass[x] + sensor(rng));
        image.cb[i] = ClampToByte(image.cb[i] - 7.0f * tint + 1.5f * texture);
        image.cr[i] = ClampToByte(image.cr[i] + 5.0f * tint - 1.0f * texture);
      } else {
        image.y[i] = ClampToByte(image.y[i] + 2.5f * texture + 0.8f * sensor(rng));
        image.cb[i] = ClampToByte(image.cb[i] + 1.0f * tint);
      }
    }
  }
  return image;
}

std::string Bounds(const Ratio& r) {
  char text[64];
  if (r.low > 0 && r.high > 0) {
    std::snprintf(text, sizeof(text), "%.2f..%.2f", r.low, r.high);
  } else if (r.high > 0) {
    std::snprintf(text, sizeof(text), "<= %.2f", r.high);
  } else if (r.low > 0) {
    std::snprintf(text, sizeof(text), ">= %.2f", r.low);
  } else {
    return "-";
  }
  return text;
}

}  // namespace

std::vector<uint8_t> SceneEye(int width, int height, int seed) {
  return nelu_test::ToNV21(PhotoScene(width, height, seed));
}

std::vector<uint8_t> NoiseEye(int width, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> eye((static_cast<size_t>(width) * height * 3) / 2);
  for (auto& b : eye) b = static_cast<uint8_t>(rng() >> 24);
  return eye;
}

std::vector<uint8_t> StereoFrame(int frame_width, int height) {
  const int eye_width = frame_width / 2;
  constexpr int kBaseline = 24;  // columns between the two viewpoints
  const nelu_test::YuvImage scene = PhotoScene(eye_width + kBaseline, height, 11);
  nelu_test::YuvImage frame =
      nelu_test::SideBySide(nelu_test::CropColumns(scene, kBaseline, eye_width),
                            nelu_test::CropColumns(scene, 0, eye_width));
  if (frame.width != frame_width) {
    // An odd frame width: one more column on the right.
    frame = nelu_test::SideBySide(frame, nelu_test::CropColumns(scene, 0, 1));
  }
  return nelu_test::ToNV21(frame);
}

bool InitDewarp() {
  char path[] = "/tmp/nelu_bench_mapping_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  static constexpr char kMapping[] = "NELU-DEWRAP 1\n# any frame size\n";
  const bool written =
      write(fd, kMapping, sizeof(kMapping) - 1) == static_cast<ssize_t>(sizeof(kMapping) - 1);
  close(fd);
  const bool loaded = written && DewrapInit(path, 0, 0) == 0;
  unlink(path);
  return loaded;
}

int RunAndReport(int argc, char** argv, const std::vector<Ratio>& ratios) {
  // Library log lines would drown the table.
  setenv("NELU_LOG_LEVEL", "F", 0);
  static char kRepetitions[] = "--benchmark_repetitions=5";
  static char kInterleave[] = "--benchmark_enable_random_interleaving=true";
  static char kAggregates[] = "--benchmark_report_aggregates_only=true";
  std::vector<char*> args = {argv[0], kRepetitions, kInterleave, kAggregates};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  MedianCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  if (ratios.empty()) return 0;
  std::printf("\n%-58s %10s %12s %s\n", "ratio (medians of this run)", "value", "target", "met");
  for (const Ratio& r : ratios) {
    double numerator = 0;
    double denominator = 0;
    if (!collector.Find(r.numerator, &numerator) || !collector.Find(r.denominator, &denominator) ||
        denominator * r.denominator_scale == 0) {
      std::printf("%-58s %10s %12s %s\n", r.label.c_str(), "n/a", Bounds(r).c_str(),
                  "(not measured)");
      continue;
    }
    const double value = (numerator * r.numerator_scale) / (denominator * r.denominator_scale);
    const bool bounded = r.low > 0 || r.high > 0;
    const bool met = (r.low <= 0 || value >= r.low) && (r.high <= 0 || value <= r.high);
    std::printf("%-58s %10.3f %12s %s\n", r.label.c_str(), value, Bounds(r).c_str(),
                bounded ? (met ? "yes" : "NO") : "");
  }
  return 0;
}

}  // namespace nelu_bench
