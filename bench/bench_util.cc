// Shared parts of the benchmarks (see bench_util.h).
#include "bench_util.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "nelu/capture_image.h"

namespace nelu_bench {
namespace {

// Collects the median of every benchmark (real time in its unit, and each
// counter) while the console reporter prints as usual.
class MedianCollector : public benchmark::ConsoleReporter {
 public:
  // The base class call keeps the usual console output. After it, the medians are stored for Find,
  // which RunAndReport calls once all runs have finished.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With several repetitions the library reports mean, median and other statistics as
      // aggregate runs, and only the median is kept. A command line that sets repetitions to 1
      // yields no aggregates, so every ratio then prints as not measured.
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      // function_name is the registered name without suffixes such as "/real_time", so ratios can
      // use the plain name. Variants that differ only in arguments or thread count share this key,
      // and the last one reported wins.
      const std::string& name = run.run_name.function_name;
      values_[name] = run.GetAdjustedRealTime();
      for (const auto& counter : run.counters) {
        // A counter is filed under the benchmark's name, a colon and its own name, for example
        // "NV21toOneJPEG/scene:bytes".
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

// Formats the target column. A bound of zero or less counts as absent, so low 0 and high 0.33 give
// "<= 0.33". Two decimals are shown, so 0.999 to 1.001 appears as "1.00..1.00", while the check
// itself uses the exact values.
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

bool InitDewarp() {
  // A writable array, because mkstemp replaces the X characters in place with the name it picked.
  char path[] = "/tmp/nelu_bench_mapping_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  static constexpr char kMapping[] = "NELU-DEWRAP 1\n# any frame size\n";
  // The minus one leaves the string's terminating NUL out of the file.
  const bool written =
      write(fd, kMapping, sizeof(kMapping) - 1) == static_cast<ssize_t>(sizeof(kMapping) - 1);
  close(fd);
  // DewrapInit takes the path, so the file is unlinked only after this call. A short write skips
  // the load, and the file is removed either way.
  const bool loaded = written && DewrapInit(path, 0, 0) == 0;
  unlink(path);
  return loaded;
}

// Returns 1 only for unrecognized arguments. A missed target or an unmeasured ratio shows up in
// the table but leaves the status at 0.
int RunAndReport(int argc, char** argv, const std::vector<Ratio>& ratios) {
  // Library log lines would drown the table.
  setenv("NELU_LOG_LEVEL", "F", 0);
  static char kRepetitions[] = "--benchmark_repetitions=5";
  static char kInterleave[] = "--benchmark_enable_random_interleaving=true";
  static char kAggregates[] = "--benchmark_report_aggregates_only=true";
  // The defaults come before the caller's arguments because the last occurrence of a flag wins.
  std::vector<char*> args = {argv[0], kRepetitions, kInterleave, kAggregates};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  // Added after count is taken, so the list ends in a null pointer like a real argv without
  // counting it.
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  // Initialize removes the flags it knows and lowers count, so whatever remains beyond the program
  // name is an error.
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  MedianCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  if (ratios.empty()) return 0;
  std::printf("\n%-58s %10s %12s %s\n", "ratio (medians of this run)", "value", "target", "met");
  for (const Ratio& r : ratios) {
    double numerator = 0;
    double denominator = 0;
    // A benchmark that was filtered out, skipped or not built has no median. Its row prints "n/a"
    // instead of dividing by zero.
    if (!collector.Find(r.numerator, &numerator) || !collector.Find(r.denominator, &denominator) ||
        denominator * r.denominator_scale == 0) {
      std::printf("%-58s %10s %12s %s\n", r.label.c_str(), "n/a", Bounds(r).c_str(),
                  "(not measured)");
      continue;
    }
    const double value = (numerator * r.numerator_scale) / (denominator * r.denominator_scale);
    const bool bounded = r.low > 0 || r.high > 0;
    // An absent bound passes by itself. With low 0 and high 0.33, a value of 0.31 is met and 0.35
    // is not.
    const bool met = (r.low <= 0 || value >= r.low) && (r.high <= 0 || value <= r.high);
    std::printf("%-58s %10.3f %12s %s\n", r.label.c_str(), value, Bounds(r).c_str(),
                bounded ? (met ? "yes" : "NO") : "");
  }
  return 0;
}

}  // namespace nelu_bench
