// Shared parts of the benchmarks: a discarding output stream, the dewarp
// mapping, and a main() that runs Google Benchmark and then prints
// the ratios of median times (or counters) measured in the same run.
#ifndef NELU_BENCH_BENCH_UTIL_H_
#define NELU_BENCH_BENCH_UTIL_H_

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace nelu_bench {

// Loads a dewarp mapping that accepts every frame size (the stand-in cuts the
// frame in halves). False when DewrapInit fails.
bool InitDewarp();

// An output stream that counts and discards what is written, so that
// benchmarks time the library and not the caller's storage.
class NullBuffer : public std::streambuf {
 public:
  std::uint64_t count() const { return count_; }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) ++count_;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count_ += static_cast<std::uint64_t>(n);
    return n;
  }

 private:
  std::uint64_t count_ = 0;
};

class NullStream : public std::ostream {
 public:
  NullStream() : std::ostream(&buffer_) {}
  std::uint64_t count() const { return buffer_.count(); }

 private:
  NullBuffer buffer_;
};

// A ratio printed after the run. `numerator` and `denominator` name a
// benchmark ("Name", its median real time) or a counter of one
// ("Name:counter", its median). Each value is multiplied by its scale
// first. The target is met when low <= ratio <= high (0 = no bound).
struct Ratio {
  std::string label;
  std::string numerator;
  std::string denominator;
  double numerator_scale = 1.0;
  double denominator_scale = 1.0;
  double low = 0.0;
  double high = 0.0;
};

// Runs the registered benchmarks (defaults: 5 repetitions, randomly
// interleaved, aggregates only; command-line flags override them), then
// prints the ratios. Returns the exit status for main().
int RunAndReport(int argc, char** argv, const std::vector<Ratio>& ratios);

// The VR photo PostProcessImages makes of an NV21 side-by-side `frame` of
// `width` x `height` (after InitDewarp), "" when it fails.
std::string PhotoOfFrame(std::vector<std::uint8_t> frame, int width, int height, std::uint32_t id);

// The path of `name` in a directory of $PATH where it is executable, "" when
// there is none.
std::string FindOnPath(const std::string& name);

// The directory of this program (with a trailing slash), where the build
// puts the tool too; from argv[0] when /proc is not there.
std::string ProgramDirectory(const char* argv0);

// /dev/shm when it is a writable directory (files there cost no disk I/O),
// else /tmp.
std::string ScratchDirectory();

}  // namespace nelu_bench

#endif  // NELU_BENCH_BENCH_UTIL_H_
