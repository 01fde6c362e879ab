#!/bin/bash
# Installs the Debian packages the project needs.
# Usage: install-packages.sh [build] [test] [windows] [fuzz]   (no group: all of them)
#   build    the native build: compiler, CMake, the libraries of the adapter (libfuse 3 and
#            fusermount3 for its view of the drives as files)
#   test     the test suite: GoogleTest, Google Benchmark, the image tools and read-back oracles
#   windows  the cross build for Windows, Wine to try it, and for screenshots of its windows
#            an X server (Xvfb), xwd and ImageMagick
#   fuzz     the libFuzzer build: clang, its sanitizer and fuzzer runtimes, llvm-symbolizer
set -euo pipefail

build=(cmake ninja-build g++ pkg-config
       zlib1g-dev libbz2-dev libflac-dev libavcodec-dev libavformat-dev libavutil-dev
       nlohmann-json3-dev libfuse3-dev fuse3)
test=(libgtest-dev libgmock-dev libbenchmark-dev
      xorriso udftools genisoimage sox libcdio-utils bchunk flac ffmpeg libjmac-java
      nrg2iso ccd2iso mdf2iso vcdimager)
windows=(g++-mingw-w64-x86-64 wine64 wine xvfb xauth x11-apps imagemagick)
fuzz=(clang libclang-rt-14-dev llvm)

groups=("$@")
[[ ${#groups[@]} -gt 0 ]] || groups=(build test windows fuzz)
packages=()
for group in "${groups[@]}"; do
  case $group in
    build) packages+=("${build[@]}") ;;
    test) packages+=("${test[@]}") ;;
    windows) packages+=("${windows[@]}") ;;
    fuzz) packages+=("${fuzz[@]}") ;;
    *) echo "unknown package group: $group" >&2; exit 2 ;;
  esac
done

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${packages[@]}"
