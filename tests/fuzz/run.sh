#!/bin/bash
# Runs one libFuzzer target of a -DNIMBROVA_FUZZ=ON build over a fresh copy of its seeds
# and regressions; further arguments go to libFuzzer.
# Usage: tests/fuzz/run.sh BUILD_DIR TARGET [libFuzzer options...]
#   tests/fuzz/run.sh build-fuzz cue_sheet_fuzz -runs=100000
#   tests/fuzz/run.sh build-fuzz cue_sheet_fuzz -max_total_time=3600
# The corpus grows in BUILD_DIR/fuzz/TARGET/corpus and a failing input is written to
# BUILD_DIR/fuzz/TARGET/ (crash-*, leak-*, timeout-*); libFuzzer's output goes to
# BUILD_DIR/fuzz/TARGET/log, and its end is shown.
set -euo pipefail
[[ $# -ge 2 ]] || { echo "usage: $0 BUILD_DIR TARGET [libFuzzer options...]" >&2; exit 2; }
build=$1
target=$2
shift 2
root=$(cd "$(dirname "$0")/../.." && pwd)

# The input folder of each target (tests/fuzz/<folder>) and the longest input worth trying.
case $target in
  cue_sheet_fuzz) inputs=cue max_len=8192 ;;
  adapter_request_fuzz) inputs=adapter_request max_len=4096 ;;
  audio_source_fuzz) inputs=audio max_len=8192 ;;
  descriptor_fuzz) inputs=descriptor max_len=8192 ;;
  nrg_chunks_fuzz) inputs=nrg max_len=4096 ;;
  image_read_fuzz) inputs=image_read max_len=16384 ;;
  *) echo "unknown fuzz target: $target" >&2; exit 2 ;;
esac

binary=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
[[ -n $binary ]] || { echo "$target is not built in $build (-DNIMBROVA_FUZZ=ON)" >&2; exit 1; }

work=$build/fuzz/$target
rm -rf "$work/corpus"
mkdir -p "$work/corpus"
# Copies of the inputs, so that what the fuzzer adds stays out of the repository; the
# .md files describe their folders.
find "$root/tests/fuzz/$inputs/seeds" "$root/tests/fuzz/$inputs/regressions" -type f ! -name '*.md' \
  -exec cp -t "$work/corpus" {} +

status=0
"$binary" -max_len="$max_len" -timeout=10 -artifact_prefix="$work/" -print_final_stats=1 "$@" \
  "$work/corpus" > "$work/log" 2>&1 || status=$?
if [[ $status -ne 0 ]]; then
  tail -n 80 "$work/log"
  echo "$target failed (exit $status); the input is in $work/ - fix the fault and add the input" \
       "to tests/fuzz/$inputs/regressions/" >&2
  exit "$status"
fi
grep -E '^INFO: Seed|^#[0-9]+[[:space:]]+(INITED|DONE)|^Done' "$work/log"
