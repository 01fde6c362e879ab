#!/bin/bash
# The mount of a CloneCD control file with the most TOC entries a full TOC holds (5957,
# about 790 KB of text), beside the plain start of nimbrovacmd (the banner, no image) in
# the same run: what reading and indexing the control file adds to a mount. The goal is
# less than 10 ms beyond the plain start.
#
# Usage: benchmarks/clonecd_mount_benchmark.sh [build folder]   (default: build)
source "$(dirname "$0")/bench_lib.sh"

entries=5957
sectors=1000
# A one-session data disc: A0, A1, A2 and track 1, then ADR-5 entries up to the count.
entry() {  # number session point adr control pmin psec pframe
  printf '[Entry %d]\nSession=%d\nPoint=0x%02x\nADR=0x%02x\nControl=0x%02x\nTrackNo=0\nAMin=0\nASec=0\nAFrame=0\nALBA=-150\nZero=0\nPMin=%d\nPSec=%d\nPFrame=%d\nPLBA=0\n' "$@"
}
{
  printf '[CloneCD]\nVersion=3\n[Disc]\nTocEntries=%d\nSessions=1\nDataTracksScrambled=0\nCDTextLength=0\n' "$entries"
  entry 0 1 0xA0 1 4 1 0 0
  entry 1 1 0xA1 1 4 1 0 0
  entry 2 1 0xA2 1 4 $(((sectors + 150) / 4500)) $(((sectors + 150) / 75 % 60)) $(((sectors + 150) % 75))
  entry 3 1 1 1 4 0 2 0
  for ((i = 4; i < entries; i++)); do entry "$i" 1 0xC0 5 4 95 0 0; done
  printf '[TRACK 1]\nMODE=1\n'
} >"$work/big.ccd"
head -c $((sectors * 2352)) /dev/zero >"$work/big.img"

"$adapter" --detach --drives 1
# The plain start, then the mount (each after an unmount, which is not timed).
start=$(best_of_three "$client")
mount=""
for _ in 1 2 3; do
  "$client" -u:1 >/dev/null
  took=$(seconds "$client" -m:1 "$work/big.ccd")
  if [[ -z $mount ]] || (($(echo "$took < $mount" | bc -l))); then mount=$took; fi
done
"$client" -l | grep -q big.ccd || { echo "the control file did not mount" >&2; exit 1; }

ms() { echo "scale=1; $1 * 1000 / 1" | bc -l; }
printf '%-56s %8s\n' "nimbrovacmd, best of three" "ms"
printf '%-56s %8s\n' "plain start (banner)" "$(ms "$start")"
printf '%-56s %8s\n' "mount of a control file with $entries TOC entries" "$(ms "$mount")"
printf '%-56s %8s\n' "beyond the plain start" "$(ms "$(echo "$mount - $start" | bc -l)")"
