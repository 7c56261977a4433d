// Shared parts of the benchmarks (see bench_util.h).
#include "bench_util.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "nelu/capture_image.h"

namespace nelu_bench {
namespace {

// Collects the median of every benchmark (real time in its unit, and each
// counter) while the console reporter prints as usual.
class MedianCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Repeated runs also bring mean and deviation rows; the ratios use the median. If a flag
      // brings the repetitions down to 1 there are no aggregate rows, so Find misses and the ratio
      // prints as n/a.
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      // function_name leaves out suffixes such as /iterations:5 and /real_time, so a Ratio can
      // name a benchmark just as it was registered.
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

std::string Bounds(const Ratio& r) {
  char text[64];
  // A bound of 0 or less is open: low 0 and high 0.25 give "<= 0.25", and two open bounds give
  // "-".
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
  char path[] = "/tmp/nelu_bench_mapping_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  static constexpr char kMapping[] = "NELU-DEWRAP 1\n# any frame size\n";
  const bool written =
      write(fd, kMapping, sizeof(kMapping) - 1) == static_cast<ssize_t>(sizeof(kMapping) - 1);
  close(fd);
  // A short write skips the load. The file has to stay until DewrapInit has been given its path,
  // hence the unlink comes after it.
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
  // The defaults precede the caller's arguments because a flag given twice takes its last value.
  std::vector<char*> args = {argv[0], kRepetitions, kInterleave, kAggregates};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  // Counted before the null terminator is added. Initialize takes out the flags it knows and
  // lowers count, so whatever is left besides the program name is an error.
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
    // A benchmark left out by a filter has no median; that, or a zero denominator, gives an n/a
    // row instead of a division.
    if (!collector.Find(r.numerator, &numerator) || !collector.Find(r.denominator, &denominator) ||
        denominator * r.denominator_scale == 0) {
      std::printf("%-58s %10s %12s %s\n", r.label.c_str(), "n/a", Bounds(r).c_str(),
                  "(not measured)");
      continue;
    }
    const double value = (numerator * r.numerator_scale) / (denominator * r.denominator_scale);
    const bool bounded = r.low > 0 || r.high > 0;
    // Both ends are inclusive: 50 ms over 200 ms is 0.25 and meets high = 0.25. With no bounds met
    // is true, but the column stays blank.
    const bool met = (r.low <= 0 || value >= r.low) && (r.high <= 0 || value <= r.high);
    std::printf("%-58s %10.3f %12s %s\n", r.label.c_str(), value, Bounds(r).c_str(),
                bounded ? (met ? "yes" : "NO") : "");
  }
  // A missed target shows as NO in the table and leaves the exit status at 0.
  return 0;
}

std::string PhotoOfFrame(std::vector<std::uint8_t> frame, int width, int height, std::uint32_t id) {
  nelu::BufferDescriptor buffer{};
  buffer.frame_data = frame.data();
  nelu::recorder::MetaData meta{};
  meta.frame_width = static_cast<std::uint32_t>(width);
  meta.frame_height = static_cast<std::uint32_t>(height);
  // frame owns the pixels for the whole call, so handing the buffer back needs no action.
  static const ReturnBufferCallback kReturn = [](std::uint32_t, nelu::BufferDescriptor) {};
  std::ostringstream out;
  if (PostProcessImages(id, buffer, meta, kReturn, &out) != 0) return "";
  return out.str();
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path == nullptr ? "" : path);
  std::string dir;
  // An empty entry means the current directory, so a PATH of :/usr/bin tries ./name first.
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string ProgramDirectory(const char* argv0) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  const std::string bin = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv0);
  // Without a slash rfind gives npos, and npos + 1 wraps to 0: /a/b/prog gives /a/b/, while prog
  // gives an empty string.
  return bin.substr(0, bin.rfind('/') + 1);
}

std::string ScratchDirectory() {
  struct stat st {};
  const bool shm =
      stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0;
  return shm ? "/dev/shm" : "/tmp";
}

}  // namespace nelu_bench
