#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test, fuzz
# and benchmark (through install-packages.sh: apt-get only when something
# is missing). Needs root.
set -euo pipefail

# llvm-14 brings llvm-symbolizer, which sanitizer and fuzzer reports use to
# name source lines; clang-format (14) checks the formatting.
PACKAGES=(
  cmake ninja-build pkg-config g++ clang libclang-rt-14-dev llvm-14 clang-format
  libjpeg62-turbo-dev libturbojpeg0-dev libxml2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  libimage-exiftool-perl exiv2 imagemagick libjpeg-turbo-progs
)

# node and npm build the page script of `vrphoto view` (tools/viewer: npm ci
# and esbuild; Debian 12 has Node.js 18). A Node.js that brings its own npm
# stays as it is.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi

exec "$(dirname "$0")/install-packages.sh" "${PACKAGES[@]}"
