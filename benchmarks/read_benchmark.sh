#!/bin/bash
# Read throughput of a mounted disc through the reader, beside cat of the same file in the
# same run: a 1 GiB plain image (a DVD by its size) read as user data, a CD-sized image
# of 2048-byte sectors read raw, where every sector's sync, header, EDC and ECC are
# generated, and a cue sheet over a BIN of raw sectors read raw, which the adapter sends
# from the file as it is. Each file is read once before anything is timed, so that all runs read from
# the page cache.
#
# Usage: benchmarks/read_benchmark.sh [build folder]   (default: build)
source "$(dirname "$0")/bench_lib.sh"

# A plain image: random sectors, with an ISO 9660 volume descriptor at sector 16 so that
# the loader takes it.
make_image() {
  local path=$1 megabytes=$2
  dd if=/dev/urandom of="$path" bs=1M count="$megabytes" status=none
  printf '\x01CD001' | dd of="$path" bs=1 seek=32768 conv=notrunc status=none
}

rate() {  # bytes seconds -> MB/s
  echo "scale=0; $1 / $2 / 1000000" | bc -l
}

make_image "$work/dvd.iso" 1024
make_image "$work/cd.iso" 600
dd if=/dev/urandom of="$work/cd.bin" bs=2352 count=267000 status=none
printf 'FILE "cd.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' >"$work/cd.cue"
"$adapter" --detach --drives 3
"$client" -m:1 "$work/dvd.iso" >/dev/null
"$client" -m:2 "$work/cd.iso" >/dev/null
"$client" -m:3 "$work/cd.cue" >/dev/null
cat "$work/dvd.iso" "$work/cd.iso" "$work/cd.bin" >/dev/null

dvdBytes=$(stat -c %s "$work/dvd.iso")
cdBytes=$(stat -c %s "$work/cd.iso")
cdRawBytes=$((cdBytes / 2048 * 2352))
binBytes=$(stat -c %s "$work/cd.bin")

catDvd=$(best_of_three cat "$work/dvd.iso")
readDvd=$(best_of_three "$adapter" read --drive 0 -o /dev/null)
catCd=$(best_of_three cat "$work/cd.iso")
readCd=$(best_of_three "$adapter" read --drive 1 -o /dev/null)
rawCd=$(best_of_three "$adapter" read --drive 1 --raw -o /dev/null)
catBin=$(best_of_three cat "$work/cd.bin")
rawBin=$(best_of_three "$adapter" read --drive 2 --raw -o /dev/null)

printf '%-52s %10s %10s\n' "read" "MB/s" "of cat"
printf '%-52s %10s %10s\n' "cat, 1 GiB image" "$(rate "$dvdBytes" "$catDvd")" "100 %"
printf '%-52s %10s %9s%%\n' "reader, 1 GiB image, user data" "$(rate "$dvdBytes" "$readDvd")" \
  "$(echo "scale=0; 100 * $catDvd / $readDvd" | bc -l)"
printf '%-52s %10s %10s\n' "cat, 600 MiB CD image" "$(rate "$cdBytes" "$catCd")" "100 %"
printf '%-52s %10s %9s%%\n' "reader, CD image, user data" "$(rate "$cdBytes" "$readCd")" \
  "$(echo "scale=0; 100 * $catCd / $readCd" | bc -l)"
printf '%-52s %10s %10s\n' "reader, CD image, raw (EDC/ECC generated; raw bytes)" "$(rate "$cdRawBytes" "$rawCd")" "-"
printf '%-52s %10s %10s\n' "cat, 628 MB BIN of raw sectors" "$(rate "$binBytes" "$catBin")" "100 %"
printf '%-52s %10s %9s%%\n' "reader, BIN of raw sectors, raw" "$(rate "$binBytes" "$rawBin")" \
  "$(echo "scale=0; 100 * $catBin / $rawBin" | bc -l)"
