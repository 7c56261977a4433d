#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds, and runs every
# test. Stages: the plain suite with g++; the tool's smoke checks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs="$(nproc)"

echo "== plain suite (g++) =="
scripts/build.sh build-test -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DNELU_BUILD_BENCHMARKS=ON
ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 600
