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

# The consumer compiles every installed header, so that a header needing an
# include directory or library the package does not carry fails here.
all_headers="$work/all_headers.cc"
(cd "$prefix/include" && find . -name '*.h' | LC_ALL=C sort | sed 's|^\./|#include "|; s|$|"|') \
  > "$all_headers"
if [ ! -s "$all_headers" ]; then
  echo "no headers installed under $prefix/include" >&2
  exit 1
fi

# CMake package.
cmake -S "$src/tests/package/consumer" -B "$work/cmake-build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DNELU_ALL_HEADERS_SOURCE="$all_headers" \
  ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} >/dev/null
cmake --build "$work/cmake-build" >"$work/build.log" 2>&1 || {
  echo "the consumer does not build against the installed CMake package:" >&2
  tail -n 30 "$work/build.log" >&2
  exit 1
}
(cd "$work" && NELU_LOG_LEVEL=E "${run[@]}" "$work/cmake-build/consumer")

# pkg-config.
libdir="$(dirname "$(find "$prefix" -name nelu_capture_image.pc | head -1)")"
export PKG_CONFIG_PATH="$libdir"
# shellcheck disable=SC2046
"$cxx" -std=c++17 -o "$work/consumer-pc" "$src/tests/package/consumer/main.cc" "$all_headers" \
  $(pkg-config --cflags --libs nelu_capture_image) -Wl,-rpath,"$(pkg-config --variable=libdir nelu_capture_image)"
(cd "$work" && NELU_LOG_LEVEL=E "${run[@]}" "$work/consumer-pc")
echo "install, CMake package and pkg-config consumers OK"
