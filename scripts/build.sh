#!/usr/bin/env bash
# Configures and builds one build tree.
#   scripts/build.sh BUILD_DIR [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir="$1"; shift
jobs="${NELU_JOBS:-$(nproc)}"
cmake -S . -B "$dir" -G Ninja -DNELU_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
