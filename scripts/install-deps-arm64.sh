#!/usr/bin/env bash
# Installs the Debian 12 packages of two stages of scripts/test.sh, and
# nothing when they are all there. Needs root.
#
#   scripts/install-deps-arm64.sh arm64     the aarch64 cross compiler, the
#                                           arm64 builds of what the library,
#                                           tool and tests link, qemu-user
#   scripts/install-deps-arm64.sh android   Debian's builds of Android's
#                                           liblog, libcutils and libutils
set -euo pipefail

case "${1:-}" in
  arm64)
    # CLI11 and nlohmann-json are header-only (the host packages serve); the
    # benchmarks are not built for arm64.
    PACKAGES=(
      g++-aarch64-linux-gnu qemu-user libc6:arm64
      libjpeg62-turbo-dev:arm64 libxml2-dev:arm64
      libgtest-dev:arm64 libgmock-dev:arm64
    )
    ;;
  android)
    PACKAGES=(android-liblog-dev android-libcutils-dev android-libutils-dev)
    ;;
  *)
    echo "usage: $0 arm64|android" >&2
    exit 2
    ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The arm64 packages need the architecture; the apt-get update of
# install-packages.sh then fetches its package lists.
if [ "$1" = arm64 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
fi

exec "$(dirname "$0")/install-packages.sh" "${PACKAGES[@]}"
