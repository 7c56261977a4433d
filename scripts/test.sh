#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds, and runs every
# stage, printing the time each one took.
#
#   scripts/test.sh [plain] [browser] [asan] [tsan] [fuzz] [arm64] [android]
#                                                    (no argument: all seven)
#
# Stages:
#   plain  the format check (clang-format --dry-run -Werror over every
#          tracked C/C++ file), g++ build (benchmarks included) and the
#          whole ctest suite.
#   browser the page of `vrphoto view` in Debian's chromium, headless with
#          software WebGL (installs chromium first): the tests labelled
#          "browser" (tests/browser/) in the plain stage's build tree, which
#          the other stages leave out. A build without the viewer bundle (no
#          node or npm) or a machine without chromium skips them with a line
#          saying so.
#   asan   clang build with AddressSanitizer + UndefinedBehaviorSanitizer
#          (NELU_SANITIZE="address;undefined", errors are fatal; benchmarks
#          are built too, so that clang sees every file) and the whole suite
#          with leak detection on; the package tests (symbol list,
#          installed consumer) are left out (-LE package), since a consumer
#          built without the sanitizer cannot link an instrumented library.
#   tsan   clang build with ThreadSanitizer (NELU_SANITIZE=thread) of the
#          test binaries that start threads (target threaded_tests; the list
#          is NELU_THREADED_TESTS in tests/CMakeLists.txt), and their tests,
#          selected by label (ctest -L threaded).
#   fuzz   clang libFuzzer build (with ASan + UBSan) of every fuzz/*_fuzzer.cc;
#          each target runs NELU_FUZZ_SECONDS (default 60) seconds, all at
#          once, from a copy of its seed corpus with its dictionary,
#          -rss_limit_mb=1024 and -timeout=10. A crash, leak, timeout or
#          out-of-memory fails the stage; the input is kept in
#          build-test-fuzz/findings/NAME/.
#   arm64  cross build for aarch64 (cmake/aarch64-linux-gnu.cmake; installs
#          the cross compiler, the arm64 libraries and qemu-user first) of
#          the library, the tool and the whole suite, run by ctest under
#          qemu-aarch64; the tests run the tool behind qemu too, and skip
#          only readings of their own memory and time (see README).
#   android g++ build with NELU_ANDROID_PLATFORM_HEADERS (Android's liblog,
#          libcutils and libutils headers as Debian packages them) and the
#          suite, less ANDROID_EXCLUDED: the tests of the stand-ins
#          themselves (see README).
# The seed corpora are also replayed by ctest in the other stages.
# NELU_JOBS (default: every core) sets the build and ctest parallelism.
# shellcheck disable=SC2317  # the stage functions are called as "stage_$s"
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs="${NELU_JOBS:-$(nproc)}"
fuzz_seconds="${NELU_FUZZ_SECONDS:-60}"
clang_args=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)

# Tests of what only the stand-ins have, left out of the android stage:
#   HostLog.*  the log stand-in's own behaviour (Android's liblog cuts
#              __android_log_print messages to 1023 bytes);
#   HwDualEncodeTest.FailureInsideAJob...  opens the build's liblog.so
#              stand-in as a library without jpeg_open; Android's liblog is
#              not in the build;
#   */AllocFailureSweep.*  refuses allocations one by one, and Debian's
#              liblog (C++) lets std::bad_alloc out of __android_log_write
#              when its own allocation is refused, which ends the process.
ANDROID_EXCLUDED='^(HostLog\.|HwDualEncodeTest\.FailureInsideAJobGivesAnEmptyResultAndReleasesEverything$|.*AllocFailureSweep\.)'

export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# Every tracked C/C++ file is formatted as .clang-format says (clang-format
# 14); outside a git checkout, every such file outside the build trees.
check_format() {
  local files=()
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
  else
    mapfile -t files < <(find . -path './build*' -prune -o -type f \
      \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print)
  fi
  clang-format --dry-run -Werror "${files[@]}" || {
    echo "clang-format: the files above are not formatted (run clang-format -i on them)" >&2
    return 1
  }
  echo "clang-format: ${#files[@]} files formatted"
}

stage_plain() {
  check_format || return 1
  scripts/build.sh build-test -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
    -DNELU_BUILD_BENCHMARKS=ON || return 1
  ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 600 -LE browser
}

stage_browser() {
  scripts/install-packages.sh chromium || return 1
  scripts/build.sh build-test -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
    -DNELU_BUILD_BENCHMARKS=ON || return 1
  ctest --test-dir build-test --verbose -j "$jobs" --timeout 600 -L browser
}

stage_asan() {
  scripts/build.sh build-test-asan "${clang_args[@]}" -DNELU_SANITIZE="address;undefined" \
    -DNELU_BUILD_BENCHMARKS=ON || return 1
  ctest --test-dir build-test-asan --output-on-failure -j "$jobs" --timeout 900 -LE 'package|browser'
}

stage_tsan() {
  cmake -S . -B build-test-tsan -G Ninja -DNELU_WERROR=ON "${clang_args[@]}" \
    -DNELU_SANITIZE=thread -DNELU_BUILD_TOOLS=ON >/dev/null || return 1
  cmake --build build-test-tsan -j "$jobs" --target threaded_tests || return 1
  ctest --test-dir build-test-tsan --output-on-failure -j "$jobs" --timeout 900 -L threaded
}

stage_fuzz() {
  scripts/build.sh build-test-fuzz "${clang_args[@]}" -DNELU_SANITIZE="address;undefined" \
    -DNELU_BUILD_FUZZERS=ON -DNELU_BUILD_TESTS=OFF -DNELU_BUILD_TOOLS=OFF || return 1
  local src_root="$PWD" root="$PWD/build-test-fuzz" pids=() names=() failed=0
  rm -rf "$root/runs" "$root/findings"
  for src in fuzz/*_fuzzer.cc; do
    local name
    name="$(basename "$src" .cc)"
    mkdir -p "$root/runs/$name/corpus" "$root/findings/$name"
    cp -r "fuzz/corpus/$name/." "$root/runs/$name/corpus/"
    (cd "$root/runs/$name" &&
      NELU_LOG_LEVEL=F "$root/bin/$name" -max_total_time="$fuzz_seconds" \
        -rss_limit_mb=1024 -timeout=10 -print_final_stats=1 \
        -dict="$src_root/fuzz/$name.dict" -artifact_prefix="$root/findings/$name/" \
        corpus >"$root/runs/$name/log" 2>&1) &
    pids+=("$!")
    names+=("$name")
  done
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      echo "${names[$i]}: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' \
        "$root/runs/${names[$i]}/log" | grep -o '[0-9]*$') runs, no finding"
    else
      failed=1
      echo "${names[$i]}: FINDING (log $root/runs/${names[$i]}/log)"
      tail -n 40 "$root/runs/${names[$i]}/log"
      ls -l "$root/findings/${names[$i]}"
    fi
  done
  return "$failed"
}

stage_arm64() {
  scripts/install-deps-arm64.sh arm64 || return 1
  scripts/build.sh build-test-arm64 -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
    || return 1
  ctest --test-dir build-test-arm64 --output-on-failure -j "$jobs" --timeout 900
}

stage_android() {
  scripts/install-deps-arm64.sh android || return 1
  scripts/build.sh build-test-android -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
    -DNELU_ANDROID_PLATFORM_HEADERS=ON || return 1
  ctest --test-dir build-test-android --output-on-failure -j "$jobs" --timeout 600 \
    -E "$ANDROID_EXCLUDED" -LE browser
}

# A stage's commands run in an `if`, where `set -e` does not apply, so each
# command that must succeed ends in `|| return 1`.
stages=("$@")
if [ "${#stages[@]}" -eq 0 ]; then stages=(plain browser asan tsan fuzz arm64 android); fi
summary=()
overall_start=$SECONDS
status=0
for s in "${stages[@]}"; do
  case "$s" in
    plain) title="plain suite (g++)" ;;
    browser) title="viewer page in headless Chromium" ;;
    asan) title="ASan+UBSan suite (clang)" ;;
    tsan) title="TSan threaded tests (clang)" ;;
    fuzz) title="fuzz targets, ${fuzz_seconds} s each (clang)" ;;
    arm64) title="arm64 suite under qemu (g++ cross)" ;;
    android) title="Android platform headers suite (g++)" ;;
    *) echo "unknown stage: $s (plain, browser, asan, tsan, fuzz, arm64, android)" >&2; exit 2 ;;
  esac
  echo "== $title =="
  start=$SECONDS
  if "stage_$s"; then result=passed; else result=FAILED; status=1; fi
  summary+=("$(printf '%-40s %-7s %5d s' "$title" "$result" $((SECONDS - start)))")
  echo "== $title: $result in $((SECONDS - start)) s =="
done
echo "== summary =="
printf '%s\n' "${summary[@]}"
echo "total: $((SECONDS - overall_start)) s"
exit "$status"
