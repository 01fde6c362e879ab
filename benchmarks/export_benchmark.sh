#!/bin/bash
# Read throughput of data.iso in the adapter's view of the drives (--export) beside cat of
# the image file itself, in the same run: a 1 GiB plain image mounted by nimbrovacmd and
# read whole with cat through the view. Both files are read once before anything is timed,
# so that every run reads the image from the page cache; the view is remounted between
# runs (each mount is a new folder), so its own cache never answers. As root on Linux 6.9
# or later the kernel reads such a data.iso from the image file itself (passthrough).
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
"$adapter" --detach --drives 1 --export "$view"
bytes=$(stat -c %s "$image")

# cat of data.iso through a freshly mounted disc, so that the view's pages are not cached.
cat_view() {
  "$client" -m:1 "$image" >/dev/null
  seconds cat "$view/D/data.iso"
}

cat "$image" >/dev/null
"$client" -m:1 "$image" >/dev/null
cat "$view/D/data.iso" >/dev/null

catImage=$(best_of_three cat "$image")
catView=$(best_of cat_view)

printf '%-44s %10s %10s\n' "read" "MB/s" "of cat"
printf '%-44s %10s %10s\n' "cat, 1 GiB image file" "$(rate "$bytes" "$catImage")" "100 %"
printf '%-44s %10s %9s%%\n' "cat, data.iso in the view (goal 70 %)" "$(rate "$bytes" "$catView")" \
  "$(echo "scale=0; 100 * $catImage / $catView" | bc -l)"
