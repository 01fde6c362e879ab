#!/bin/bash
# Read throughput of the adapter's view of the drives (--export) beside cat of the image
# file itself, in the same run: data.iso of a 1 GiB plain image and disc.bin of a cue sheet
# over a 1 GB BIN, each mounted by nimbrovacmd and read whole with cat through the view.
# Each file is read once before anything is timed, so that every run reads from the page
# cache; the view is remounted between runs (each mount is a new folder), so its own cache
# never answers. As root on Linux 6.9 or later the kernel reads both files from the image
# file itself (passthrough).
#
# Usage: benchmarks/export_benchmark.sh [build folder]   (default: build)
# Needs FUSE (/dev/fuse, and root or fusermount3).
source "$(dirname "$0")/bench_lib.sh"

rate() {  # bytes seconds -> MB/s
  echo "scale=0; $1 / $2 / 1000000" | bc -l
}

image=$work/dvd.iso
view=$work/view
dd if=/dev/urandom of="$image" bs=1M count=1024 status=none
printf '\x01CD001' | dd of="$image" bs=1 seek=32768 conv=notrunc status=none
# A cue sheet over one BIN of whole raw sectors (about 1 GiB of audio): its disc.bin.
bin=$work/audio.bin
dd if=/dev/urandom of="$bin" bs=2352 count=456000 status=none
printf 'FILE "audio.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' >"$work/audio.cue"
"$adapter" --detach --drives 1 --export "$view"

# IMAGE FILE: cat of FILE of IMAGE's folder through a freshly mounted disc, so that the
# view's pages are not cached.
cat_view() {
  "$client" -m:1 "$1" >/dev/null
  seconds cat "$view/D/$2"
}

printf '%-44s %10s %10s\n' "read" "MB/s" "of cat"
# IMAGE DATA FILE NAME: cat of DATA (the file IMAGE's disc lies in), then of FILE of IMAGE
# in the view, each the best of three.
compare() {
  local bytes catData catView
  bytes=$(stat -c %s "$2")
  cat "$2" >/dev/null
  "$client" -m:1 "$1" >/dev/null
  cat "$view/D/$3" >/dev/null
  catData=$(best_of_three cat "$2")
  catView=$(best_of cat_view "$1" "$3")
  printf '%-44s %10s %10s\n' "cat, $4" "$(rate "$bytes" "$catData")" "100 %"
  printf '%-44s %10s %9s%%\n' "cat, $3 in the view (goal 70 %)" "$(rate "$bytes" "$catView")" \
    "$(echo "scale=0; 100 * $catData / $catView" | bc -l)"
}

compare "$image" "$image" data.iso "1 GiB image file"
compare "$work/audio.cue" "$bin" disc.bin "1 GB BIN file"
