#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test, fuzz
# and benchmark. Runs apt-get only when something is missing. Needs root.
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

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
