#!/usr/bin/env bash
# Runs every fuzz program built by fuzz/build.sh for a bounded number of inputs each (the first
# argument, 200000 by default), starting from the seeds in fuzz/seeds/<name>/ and keeping what
# it finds in build/fuzz/corpus/<name>/. A crash leaves its input in build/fuzz/ and stops here.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-200000}"
for program in build/fuzz/bin/*_fuzz; do
  name=$(basename "$program" _fuzz)
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  echo "== $name ($runs inputs)" >&2
  "$program" -runs="$runs" -max_len=4096 -artifact_prefix=build/fuzz/ "$corpus" "${seeds[@]}"
done
