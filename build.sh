#!/usr/bin/env bash
# One command for each job on a fresh Debian 12 machine:
#   ./build.sh run    install what is missing, build, open the converter window
#   ./build.sh test   install what is missing, build with AddressSanitizer and
#                     UndefinedBehaviorSanitizer, run every test with ctest, then
#                     run every fuzz target for FUZZ_SECONDS (default 10) over its
#                     committed corpus (fuzz/run.sh's smoke run, with clang)
#   ./build.sh build  install what is missing and build the release binaries only
#   ./build.sh package  install what is missing, build the release binaries and
#                     make the Debian package build/vorlo_VERSION_ARCH.deb
#   ./build.sh screenshot  build, then make docs/screenshot.png under Xvfb
#   ./build.sh dev-tools  install what is missing and build the benchmark programs
#                     and the fuzz replay tool into build-dev/bin
# run, build, package and screenshot build the product alone (no tests,
# benchmarks or fuzzers), so they need only the packages they install.
set -euo pipefail
cd "$(dirname "$0")"

# What the product needs to build and run.
PACKAGES=(g++ cmake make pkg-config zlib1g-dev libjpeg62-turbo-dev libpng-dev libwebp-dev libheif-dev libjxl-dev qt6-base-dev
          fonts-wine gzip)
# The tests: GoogleTest; independent decoders the tests compare with (and the
# WebP, HEIF, AVIF and JPEG XL libraries' own encoders and decoders), a writer of
# EXIF orientation tags, a JSON reader for vorlo-convert's report (never linked
# into the product); the checks of the install tree: the desktop entry's validator, the system's MIME
# types and gio's reading of ours, the manual pages' formatter; python3 for the check that the release
# build is the product alone and for the thumbnailer's check (with Pillow's Lanczos); clang and its
# sanitizer and libFuzzer runtimes for the fuzz smoke run.
TEST_PACKAGES=(libgtest-dev imagemagick python3 python3-pil libtiff-tools netpbm nlohmann-json3-dev
               libimage-exiftool-perl desktop-file-utils shared-mime-info libglib2.0-bin groff-base
               webp libheif-examples libavif-bin libjxl-tools clang-14 libclang-rt-14-dev)
# The benchmark programs (Google Benchmark; the PNG one compares with libpng).
DEV_TOOLS_PACKAGES=(libbenchmark-dev libpng-dev)
# The Debian package: dpkg-shlibdeps finds the runtime packages it depends on.
PACKAGE_PACKAGES=(dpkg-dev file)
# The README's screenshot: a virtual X server and the tools that find and grab the window.
SCREENSHOT_PACKAGES=(xvfb xauth x11-utils imagemagick)

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

jobs=$(nproc 2>/dev/null || echo 2)

# The release build: the product alone. tests/install/check-release-build.sh
# configures it through `./build.sh configure DIR` to check just that.
configure_release() { # build-dir
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVORLO_DEV_TOOLS=OFF
}

build_release() {
  configure_release build
  cmake --build build -j"$jobs"
}

case "${1:-}" in
  run)
    install_missing "${PACKAGES[@]}"
    build_release
    exec build/bin/vorlo
    ;;
  build)
    install_missing "${PACKAGES[@]}"
    build_release
    ;;
  package)
    install_missing "${PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
    build_release
    (cd build && cpack)
    ls build/vorlo_*.deb
    ;;
  screenshot)
    install_missing "${PACKAGES[@]}" "${SCREENSHOT_PACKAGES[@]}"
    build_release
    tools/screenshot.sh build/bin/vorlo docs/screenshot.png
    ;;
  dev-tools)
    install_missing "${PACKAGES[@]}" "${DEV_TOOLS_PACKAGES[@]}"
    cmake -S . -B build-dev -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVORLO_DEV_TOOLS=ON
    cmake --build build-dev -j"$jobs"
    ;;
  configure)
    configure_release "${2:?usage: ./build.sh configure BUILD-DIR}"
    ;;
  packages)
    echo "${PACKAGES[@]}"
    ;;
  test)
    install_missing "${PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${DEV_TOOLS_PACKAGES[@]}"
    cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLO_SANITIZE=ON -DBUILD_TESTING=ON -DVORLO_DEV_TOOLS=ON
    cmake --build build-test -j"$jobs"
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
    export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
    ctest --test-dir build-test --output-on-failure -j"$jobs"
    # A reader that crashes on inputs near the fuzz corpus fails here.
    SMOKE=1 fuzz/run.sh "${FUZZ_SECONDS:-10}"
    ;;
  *)
    echo "usage: ./build.sh run|test|build|package|screenshot|dev-tools" >&2
    exit 2
    ;;
esac
