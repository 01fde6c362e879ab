#!/bin/bash
# Runs a program and compares its standard output byte for byte with a file.
# Usage: expect_output.sh EXPECTED_FILE PROGRAM [ARGUMENTS...]
# An EXPECTED_FILE of "-" means no output at all. The exit code must be 0.
set -euo pipefail

expected=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each run gets its own system root, so nothing of another test's adapter is seen.
export NIMBROVA_ROOT="$work/root"
mkdir -p "$NIMBROVA_ROOT"

status=0
"$@" >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
if [[ $status -ne 0 ]]; then
  echo "exit code $status, expected 0" >&2
  cat "$work/stderr" >&2
  exit 1
fi
if [[ $expected == - ]]; then
  expected=/dev/null
fi
if ! cmp -s "$expected" "$work/stdout"; then
  echo "standard output differs from $expected:" >&2
  diff <(od -c "$expected") <(od -c "$work/stdout") | head -40 >&2 || true
  exit 1
fi
