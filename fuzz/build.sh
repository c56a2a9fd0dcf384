#!/usr/bin/env bash
# Builds the libFuzzer targets of the CRDT engine's decoders with clang-19 (Debian:
# apt-get install -y clang-19) into build/fuzz/. Not part of CI; run a target with, e.g.,
#   build/fuzz/sstable_fuzz -max_total_time=60
set -euo pipefail
cd "$(dirname "$0")/.."
CXX="${CXX:-clang++-19}"
out=build/fuzz
mkdir -p "$out"
flags=(-std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -I. $(pkg-config --cflags liblz4 libxxhash fmt))
libs=($(pkg-config --libs liblz4 libxxhash fmt) -pthread)
sources=(crdt/common/*.cpp crdt/columnar/*.cpp crdt/version/*.cpp crdt/kv_store/*.cpp)
lib_sources=()
for s in "${sources[@]}"; do
  case "$s" in *_test.cpp) ;; *) lib_sources+=("$s") ;; esac
done
for target in fuzz/*_fuzz.cpp; do
  name=$(basename "$target" .cpp)
  echo "building $name"
  "$CXX" "${flags[@]}" "$target" "${lib_sources[@]}" "${libs[@]}" -o "$out/$name"
done
