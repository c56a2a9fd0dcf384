#!/usr/bin/env bash
# Builds the libFuzzer programs of fuzz/ with Debian's clang 19 (clang 14 cannot compile
# <expected>) into build/fuzz, with AddressSanitizer and UndefinedBehaviorSanitizer. Not part of
# CI: run it, then fuzz/run.sh, by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup
if ! command -v clang++-19 >/dev/null 2>&1 || ! dpkg-query -W libclang-rt-19-dev >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends clang-19 libclang-rt-19-dev >/dev/null
fi
flags="-g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DTWK_SANITIZE=OFF -DTWK_TESTS=OFF -DTWK_BENCH=OFF -DTWK_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "${TWK_JOBS:-$(nproc)}"
echo "built: build/fuzz/bin/*_fuzz" >&2
