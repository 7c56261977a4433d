#!/usr/bin/env bash
# Builds and runs the benchmarks, then prints one table of the ratios they
# measured (medians of repetitions, numerator and denominator timed in the
# same run, repetitions randomly interleaved).
#
#   scripts/bench.sh [NAME...]      (default: converters pipeline peak_memory extract join dewrap check)
#
# NAME is a bench/NAME_bench.cc program (load is the multi-thread load run).
# Environment:
#   NELU_BENCH_REPETITIONS  repetitions per benchmark (default 7)
#   NELU_BENCH_RUNS         how many times the whole set runs (default 1);
#                           each run prints its own table
#   NELU_BENCH_BUILD_DIR    build directory (default build-bench)
# Extra Google Benchmark flags can be given in NELU_BENCH_FLAGS, for example
#   NELU_BENCH_FLAGS=--benchmark_filter=NV21 scripts/bench.sh converters
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
dir="${NELU_BENCH_BUILD_DIR:-build-bench}"
reps="${NELU_BENCH_REPETITIONS:-7}"
runs="${NELU_BENCH_RUNS:-1}"
names=("$@")
if [ "${#names[@]}" -eq 0 ]; then names=(converters pipeline peak_memory extract join dewrap check); fi
targets=()
for n in "${names[@]}"; do
  if [ ! -f "bench/${n}_bench.cc" ]; then
    echo "no benchmark bench/${n}_bench.cc" >&2
    exit 2
  fi
  targets+=("${n}_bench")
done

cmake -S . -B "$dir" -G Ninja -DNELU_WERROR=ON -DNELU_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$dir" -j "${NELU_JOBS:-$(nproc)}" --target "${targets[@]}"

export NELU_LOG_LEVEL=F
logs="$dir/bench-logs"
mkdir -p "$logs"
for run in $(seq 1 "$runs"); do
  for t in "${targets[@]}"; do
    echo "== $t (run $run of $runs, $reps repetitions) =="
    # shellcheck disable=SC2086
    "$dir/bin/$t" --benchmark_repetitions="$reps" --benchmark_color=false \
      ${NELU_BENCH_FLAGS:-} | tee "$logs/$t.run$run.txt"
  done
  echo
  echo "== ratios, run $run of $runs ($(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)) =="
  first=1
  for t in "${targets[@]}"; do
    # Each program ends with its ratio table: a header line, then one line
    # per ratio. Print the header once.
    awk -v first="$first" '
      /^ratio \(medians of this run\)/ { on = 1; if (first == 1) print; next }
      on && NF > 0 { print }
    ' "$logs/$t.run$run.txt"
    first=0
  done
done
