#!/bin/bash
# Builds nimbrovacmd (and the Linux adapter) in build/ and runs it with the given arguments:
#   scripts/run.sh -?              banner and usage
#   sudo build/src/adapterd/nimbrova-adapter --detach    start the adapter first (see README)
#   scripts/run.sh -m disc.iso     mount an image;  scripts/run.sh -l  list the drives
# Installs the build packages first when the compiler or CMake is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if ! command -v cmake >/dev/null || ! command -v ninja >/dev/null || ! command -v g++ >/dev/null; then
  bash "$root/scripts/install-packages.sh" build >&2
fi
if [[ ! -f $root/build/build.ninja ]]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DNIMBROVA_TESTS=OFF >&2
fi
cmake --build "$root/build" -j2 >&2
exec "$root/build/src/cli/nimbrovacmd" "$@"
