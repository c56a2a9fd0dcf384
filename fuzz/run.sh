#!/usr/bin/env bash
# Runs the fuzz programs built by fuzz/build.sh, one after the other, each for a bounded number of
# inputs (COUNT, 200000 by default) and, with -t SECONDS, for at most that long. Names after the
# count run only those programs ("doc_import" for build/fuzz/bin/doc_import_fuzz). Each starts
# from the seeds in fuzz/seeds/<name>/ and keeps what it finds in build/fuzz/corpus/<name>/; its
# output goes to build/fuzz/logs/<name>.log and one line per program says how many inputs ran in
# how long. An input that takes over 30 seconds counts as a hang. A crash or hang leaves its
# input in build/fuzz/findings/<name>-crash-... (or -timeout-, -oom-) and the next program runs
# on; the last lines name every program that stopped, and the exit status is 1 when one did.
#
#   bash fuzz/run.sh [-t SECONDS] [COUNT] [NAME...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=0
while getopts "t:" option; do
  case "$option" in
    t) seconds="$OPTARG" ;;
    *) echo "usage: fuzz/run.sh [-t SECONDS] [COUNT] [NAME...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
runs=200000
if [[ $# -gt 0 && "$1" =~ ^[0-9]+$ ]]; then
  runs="$1"
  shift
fi
names=("$@")
# Stack traces with file and line: the sanitizers find no symbolizer by themselves on Debian.
symbolizer=$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(readlink -f "$symbolizer")}"
if [ ${#names[@]} -eq 0 ]; then
  for program in build/fuzz/bin/*_fuzz; do names+=("$(basename "$program" _fuzz)"); done
fi
mkdir -p build/fuzz/logs build/fuzz/findings
stopped=()
for name in "${names[@]}"; do
  program="build/fuzz/bin/${name}_fuzz"
  if [ ! -x "$program" ]; then
    echo "== $name: no fuzz program $program (run fuzz/build.sh)" >&2
    stopped+=("$name (not built)")
    continue
  fi
  corpus="build/fuzz/corpus/$name"
  log="build/fuzz/logs/$name.log"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  if ! "$program" -runs="$runs" -max_total_time="$seconds" -max_len=4096 -timeout=30 \
      -artifact_prefix="build/fuzz/findings/$name-" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "== $name stopped; its output is in $log" >&2
    stopped+=("$name")
    continue
  fi
  done_line=$(grep -E '^Done [0-9]+ runs in' "$log" | tail -n 1 || true)
  echo "== $name: ${done_line:-finished (see $log)}" >&2
done
if [ ${#stopped[@]} -gt 0 ]; then
  echo "== ${#stopped[@]} of ${#names[@]} stopped: ${stopped[*]} (inputs in build/fuzz/findings/)" >&2
  exit 1
fi
echo "== all ${#names[@]} ran to the end" >&2
