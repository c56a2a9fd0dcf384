#!/usr/bin/env bash
# Builds the libFuzzer programs of fuzz/ with Debian's clang 19 (clang 14 cannot compile
# <expected>) into build/fuzz, with AddressSanitizer and UndefinedBehaviorSanitizer. Not part of
# CI: run it, then fuzz/run.sh, by hand. The libraries compile in the same unity batches as the
# test build (TWK_UNITY, docs/building.md), a sixteenth of the compiles of a file-by-file build;
# each fuzz program is one source of its own. TWK_JOBS caps the parallel compiles (the largest
# batch needs near 2 GB under the sanitizers). Each program carries the whole of the libraries it
# links with their debug information, over half a gigabyte; the linker compresses that to half,
# which keeps the tree near 20 GB instead of 40 and loses no line of a stack trace.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup
if ! command -v clang++-19 >/dev/null 2>&1 || ! dpkg-query -W libclang-rt-19-dev >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends clang-19 libclang-rt-19-dev >/dev/null
fi
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/twk-ccache}"
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true
flags="-g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
# The C++ sources read the header that quiets the standard library's own deprecation first; the
# C sources (SQLCipher's) have no such library.
cxxflags="$flags -include $PWD/fuzz/stl_tempbuf_quiet.h"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="-Wl,--compress-debug-sections=zlib" \
  -DTWK_SANITIZE=OFF -DTWK_TESTS=OFF -DTWK_BENCH=OFF -DTWK_FUZZ=ON -DTWK_UNITY=ON >/dev/null
cmake --build build/fuzz -j "${TWK_JOBS:-$(nproc)}"
echo "built: build/fuzz/bin/*_fuzz" >&2
