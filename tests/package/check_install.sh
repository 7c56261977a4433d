#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a small consumer
# against it twice: through the CMake package and through pkg-config.
#   check_install.sh SOURCE_DIR BUILD_DIR
# A cross build passes its toolchain file, compiler and emulator in
# NELU_TOOLCHAIN_FILE, NELU_CONSUMER_CXX and NELU_TEST_EMULATOR.
set -euo pipefail
src="$1"; build="$2"
toolchain="${NELU_TOOLCHAIN_FILE:-}"
cxx="${NELU_CONSUMER_CXX:-c++}"
read -ra run <<< "${NELU_TEST_EMULATOR:-}"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

# Internal headers (*_internal.h: the library's internals and the stand-ins'
# test hooks) are never installed, and no installed header names one.
internal="$(find "$prefix" -name '*_internal.h'; grep -rl '_internal\.h' "$prefix/include" || true)"
if [ -n "$internal" ]; then
  echo "internal headers installed or included by installed headers:" >&2
  echo "$internal" >&2
  exit 1
fi

# CMake package.
cmake -S "$src/tests/package/consumer" -B "$work/cmake-build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"${run[@]}" "$work/cmake-build/consumer"

# pkg-config.
libdir="$(dirname "$(find "$prefix" -name nelu_capture_image.pc | head -1)")"
export PKG_CONFIG_PATH="$libdir"
# shellcheck disable=SC2046
"$cxx" -std=c++17 -o "$work/consumer-pc" "$src/tests/package/consumer/main.cc" \
  $(pkg-config --cflags --libs nelu_capture_image) -Wl,-rpath,"$(pkg-config --variable=libdir nelu_capture_image)"
"${run[@]}" "$work/consumer-pc"
echo "install, CMake package and pkg-config consumers OK"
