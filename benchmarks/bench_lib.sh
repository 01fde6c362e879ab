# What the benchmark scripts share; sourced by them as
#   source "$(dirname "$0")/bench_lib.sh"
# with the build folder as the script's first argument (default: build). Sets $root, $build,
# $adapter and $client, and makes $work, a temporary folder removed on exit (the adapter is
# stopped first), with the system root $NIMBROVA_ROOT in it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
adapter=$build/src/adapterd/nimbrova-adapter
client=$build/src/cli/nimbrovacmd
work=$(mktemp -d)
export NIMBROVA_ROOT=$work/root
mkdir -p "$NIMBROVA_ROOT"
cleanup() {
  "$adapter" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The wall time of a command in seconds, its output discarded.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

# The least of three numbers a command prints (one for each of three runs).
best_of() {
  local best="" took
  for _ in 1 2 3; do
    took=$("$@")
    if [[ -z $best ]] || (($(echo "$took < $best" | bc -l))); then best=$took; fi
  done
  echo "$best"
}

# Seconds of the fastest of three runs of a command.
best_of_three() { best_of seconds "$@"; }
