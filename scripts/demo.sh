#!/usr/bin/env bash
# The main job on its built-in default: installs what is missing, builds,
# and runs a demo capture that writes a VR photo to out/demo_vr.jpg.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DNELU_BUILD_TESTS=OFF
mkdir -p out
build/bin/vrphoto demo -o out/demo_vr.jpg "$@"
