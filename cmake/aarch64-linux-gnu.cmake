# Cross build for 64-bit Arm Linux (aarch64) with Debian's cross compiler
# (g++-aarch64-linux-gnu) against Debian's multiarch arm64 libraries
# (libjpeg62-turbo-dev:arm64 and the like, in /usr/lib/aarch64-linux-gnu).
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Programs built here run on this host under qemu-user: ctest, GoogleTest's
# test discovery and the tests' own child programs go through
# CMAKE_CROSSCOMPILING_EMULATOR. qemu takes the arm64 dynamic loader and
# libraries from "/" (Debian's libc6:arm64); the cross toolchain's own
# /usr/aarch64-linux-gnu libc hangs at its first pthread_create under qemu 7.2.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# pkg-config sees the arm64 .pc files only. The search roots stay "/": the
# multiarch libraries and headers live in the host's /usr.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

find_program(NELU_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${NELU_QEMU_AARCH64};-L;/" CACHE STRING
    "Runs the arm64 programs of this build on the host")
