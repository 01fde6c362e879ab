#!/bin/bash
# The frame scan of a 74-minute FLAC album beside libFLAC's decoding of it, and the sequential
# read rate of compressed audio albums through the adapter beside the reference decoders, in
# one run: the scan (benchmarks/flac_scan_benchmark on the same file, built with
# -DNIMBROVA_BENCHMARKS=ON) in MB/s of compressed input against libFLAC's full decode; a
# 74-minute FLAC album (music-like noise, flac -5) read whole by the reader against flac
# decoding the same file, and a Monkey's Audio album (jmac c2) against ffmpeg decoding it.
# Both write their PCM to /dev/null; each file is read once before anything is timed, so that
# all runs read from the page cache. The first mount of the FLAC album also shows how long the
# client's frame scan took (the mount's wall time).
#
# Usage: benchmarks/audio_read_benchmark.sh [build folder] [minutes of the APE album]
source "$(dirname "$0")/bench_lib.sh"
apeMinutes=${2:-20}

# Music-like noise: coloured noise in each channel with a sweeping tone.
make_album() {
  local wav=$1 minutes=$2
  sox -n -r 44100 -c 2 -b 16 -e signed-integer "$wav" synth $((minutes * 60)) pinknoise brownnoise \
    synth $((minutes * 60)) sine mix 110-1760 vol 0.5
}

sheet() {  # a one-track sheet over an audio file
  printf 'FILE "%s" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' "$(basename "$1")" >"$2"
}

echo "making a 74-minute FLAC album and a $apeMinutes-minute Monkey's Audio album ..." >&2
make_album "$work/flac.wav" 74
flac -s -5 -o "$work/album.flac" "$work/flac.wav"
rm "$work/flac.wav"
make_album "$work/ape.wav" "$apeMinutes"
jmac c2 "$work/ape.wav" "$work/album.ape" >/dev/null
rm "$work/ape.wav"
sheet "$work/album.flac" "$work/flac.cue"
sheet "$work/album.ape" "$work/ape.cue"

scanner=$build/benchmarks/flac_scan_benchmark
if [[ -x $scanner ]]; then
  echo "frame scan of the FLAC album beside libFLAC's decoding of it:"
  "$scanner" "$work/album.flac" 2>/dev/null | grep '^scan '
else
  echo "(no $scanner: configure the build with -DNIMBROVA_BENCHMARKS=ON for the scan's rate)"
fi

"$adapter" --detach --drives 2
cat "$work/album.flac" "$work/album.ape" >/dev/null
scan=$(seconds "$client" -m:1 "$work/flac.cue")
"$client" -m:2 "$work/ape.cue" >/dev/null

flacPcm=$(flac -s -d -c --force-raw-format --endian=little --sign=signed "$work/album.flac" | wc -c)
apePcm=$(ffmpeg -v error -i "$work/album.ape" -f s16le - | wc -c)

decodeFlac=$(best_of_three flac -s -d -f --force-raw-format --endian=little --sign=signed -o /dev/null "$work/album.flac")
readFlac=$(best_of_three "$adapter" read --drive 0 -o /dev/null)
decodeApe=$(best_of_three ffmpeg -v error -y -i "$work/album.ape" -f s16le /dev/null)
readApe=$(best_of_three "$adapter" read --drive 1 -o /dev/null)

rate() { echo "scale=1; $1 / $2 / 1000000" | bc -l; }
printf '%-56s %12s %10s\n' "decode to /dev/null" "MB/s of PCM" "of ref."
printf '%-56s %12s %10s\n' "flac -d, 74-minute album" "$(rate "$flacPcm" "$decodeFlac")" "100 %"
printf '%-56s %12s %9s%%\n' "reader, the same album mounted" "$(rate "$flacPcm" "$readFlac")" \
  "$(echo "scale=0; 100 * $decodeFlac / $readFlac" | bc -l)"
printf '%-56s %12s %10s\n' "ffmpeg, $apeMinutes-minute Monkey's Audio album" "$(rate "$apePcm" "$decodeApe")" "100 %"
printf '%-56s %12s %9s%%\n' "reader, the same album mounted" "$(rate "$apePcm" "$readApe")" \
  "$(echo "scale=0; 100 * $decodeApe / $readApe" | bc -l)"
printf 'first mount of the FLAC album (frame scan included): %.2f s for %s MB\n' "$scan" \
  "$(( $(stat -c %s "$work/album.flac") / 1000000 ))"
