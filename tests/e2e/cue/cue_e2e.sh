#!/bin/bash
# Cue sheets end to end: the real nimbrovacmd mounts sheets on a real nimbrova-adapter in
# a temporary system root; the adapter's description of the disc (extents, full TOC,
# CD-TEXT) is checked, and compared with cd-info reading the same sheet.
# Usage: cue_e2e.sh CASE NIMBROVACMD NIMBROVA_ADAPTER FIXTURES_DIR
#
# Data and audio are made at test time with xorriso and sox; the fixture sheets are
# used where they lie. Sheets are named by paths relative to the work folder.
set -euo pipefail

case_name=$1
nimbrovacmd=$2
adapter=$3
fixtures=$(realpath "$4")
check="python3 $(dirname "$(realpath "$0")")/cue_e2e_check.py"

work=$(mktemp -d)
adapter_pid=
cleanup() {
  if [[ -n $adapter_pid ]]; then
    kill "$adapter_pid" 2>/dev/null || true
    wait "$adapter_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

export NIMBROVA_ROOT=$work/root
mkdir -p "$NIMBROVA_ROOT" "$work/discs"
cd "$work/discs"

fail() {
  echo "FAIL ($case_name): $*" >&2
  for f in out err; do
    [[ -f $work/$f ]] && { echo "--- std$f:" >&2; cat "$work/$f" >&2; }
  done
  exit 1
}

start_adapter() {
  "$adapter" --drives 1 >"$work/adapter.log" 2>&1 &
  adapter_pid=$!
  for _ in $(seq 200); do
    local status=0
    "$adapter" info --drive 0 >/dev/null 2>&1 || status=$?
    [[ $status -ne 1 ]] && return 0
    kill -0 "$adapter_pid" 2>/dev/null || fail "the adapter ended: $(cat "$work/adapter.log")"
    sleep 0.05
  done
  fail "the adapter did not answer"
}

# mount SHEET OUTCOME: nimbrovacmd -m:1 SHEET, which prints "succeed" or "failed".
mount() {
  "$nimbrovacmd" -u:1 </dev/null >/dev/null 2>&1 || true
  local status=0
  timeout 60 "$nimbrovacmd" -m:1 "$1" </dev/null >"$work/out" 2>"$work/err" || status=$?
  [[ $status -eq 0 ]] || fail "nimbrovacmd -m:1 $1 ended with $status"
  local full
  full=$(realpath -m "$1")
  [[ $(cat "$work/out") == "Mount $full to drive 1 $2" ]] || fail "mount of $1: expected $2"
  if [[ $2 == succeed ]]; then
    "$adapter" info --drive 0 >"$work/info.json" 2>&1 || fail "no disc after the mount: $(cat "$work/info.json")"
  fi
}

# field JQ: a field of the mounted disc's description.
field() { jq -c "$1" "$work/info.json"; }

expect_field() {
  local actual
  actual=$(field "$1")
  [[ $actual == "$2" ]] || fail "$1: expected $2, got $actual"
}

# expect_extents JSON: the extents as a list of [sectorMode, rawParts, firstSector,
# endSector, bytesPerSector, fileOffset].
expect_extents() {
  expect_field '[.extents[] | [.sectorMode, .rawParts, .firstSector, .endSector, .bytesPerSector, .fileOffset]]' "$1"
}

# expect_like_cdinfo SHEET [TRACK=LBA ...]: the TOC agrees with cd-info on the sheet.
expect_like_cdinfo() {
  local sheet=$1
  shift
  (cd "$(dirname "$sheet")" && cd-info --no-device-info --cue-file "$(basename "$sheet")") >"$work/cdinfo" 2>&1 ||
    fail "cd-info cannot read $sheet: $(cat "$work/cdinfo")"
  $check toc "$work/info.json" "$work/cdinfo" "$@" >"$work/diff" || fail "TOC against cd-info: $(cat "$work/diff")"
}

expect_err_has() { grep -qF -- "$1" "$work/err" || fail "standard error lacks: $1"; }

# msf SECTORS: a cue time.
msf() { printf '%02d:%02d:%02d' $(($1 / 4500)) $(($1 / 75 % 60)) $(($1 % 75)); }

# make_iso NAME: an ISO 9660 image of a few files.
make_iso() {
  mkdir -p "$work/content"
  seq 1 20000 >"$work/content/numbers.txt"
  xorriso -as mkisofs -quiet -V CUETEST -o "$1" "$work/content" 2>/dev/null
}

# make_raw_mode1 ISO RAW: the 2048-byte sectors of ISO as raw mode-1 sectors (sync,
# header from 00:02:00, user data; EDC/ECC left zero: the layout is what is tested).
make_raw_mode1() {
  perl -e '
    binmode STDIN; binmode STDOUT;
    sub bcd { my $v = shift; return chr((int($v / 10) << 4) | ($v % 10)); }
    my $lba = 0;
    while (read(STDIN, my $data, 2048) == 2048) {
      my $a = $lba++ + 150;
      print "\x00" . ("\xFF" x 10) . "\x00" . bcd(int($a / 4500)) . bcd(int($a / 75) % 60) . bcd($a % 75) .
            "\x01" . $data . ("\x00" x 288);
    }' <"$1" >"$2"
}

# make_cdda NAME SECONDS FREQUENCY: raw CD audio (16-bit little-endian stereo), whole sectors.
make_cdda() {
  sox -n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw "$1" synth "$2" sine "$3"
  truncate -s $(( ($(stat -c %s "$1") + 2351) / 2352 * 2352 )) "$1"
}

sectors_of() { echo $(($(stat -c %s "$1") / $2)); }

start_adapter

case $case_name in
data_iso)
  # (cd-info reads the file with the sheet's name and .bin, whatever the FILE line says.)
  make_iso data.bin
  n=$(sectors_of data.bin 2048)
  printf 'FILE "data.bin" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n' >data.cue
  mount data.cue succeed
  expect_extents "[[2,0,0,$n,2048,0]]"
  expect_field '[.imageKind, .mediaType, .sectorSize, .sectorCount, .sessionCount]' "[1,1,2048,$n,1]"
  expect_field .cdText null
  # libcdio sizes the disc in 2352-byte sectors whatever the track's mode, so its lead-out
  # is the file size / 2352; the 2048-byte sectors of this file end at n.
  expect_like_cdinfo data.cue leadout=$n
  ;;

audio_tracks)
  # Three tracks; the second has a stored pregap (INDEX 00), the third a PREGAP that is
  # not stored and lies between the extents.
  make_cdda t1.raw 2 440
  make_cdda t2.raw 3 660
  make_cdda t3.raw 2 880
  cat t1.raw t2.raw t3.raw >audio.bin
  a=$(sectors_of t1.raw 2352)
  b=$(sectors_of t2.raw 2352)
  c=$(sectors_of t3.raw 2352)
  cat >audio.cue <<CUE
TITLE "Ignored for a BINARY sheet"
FILE "audio.bin" BINARY
  TRACK 01 AUDIO
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    INDEX 00 $(msf $((a - 75)))
    INDEX 01 $(msf "$a")
  TRACK 03 AUDIO
    PREGAP 00:02:00
    INDEX 01 $(msf $((a + b)))
CUE
  mount audio.cue succeed
  expect_extents "[[1,0,0,$a,2352,0],[1,0,$a,$((a + b)),2352,$((a * 2352))],[1,0,$((a + b + 150)),$((a + b + c + 150)),2352,$(((a + b) * 2352))]]"
  expect_field '[.sectorSize, .sectorCount]' "[2352,$((a + b + c + 150))]"
  expect_field .cdText null
  # libcdio places the stored pregap as we do (INDEX 01 starts the track) but leaves the
  # unstored PREGAP out of the disc: track 3 and the lead-out come 150 sectors earlier.
  expect_like_cdinfo audio.cue 3=$((a + b + 150)) leadout=$((a + b + c + 150))
  ;;

mixed)
  make_iso data.iso
  make_raw_mode1 data.iso data.raw
  make_cdda song.raw 3 440
  cat data.raw song.raw >mixed.bin
  d=$(sectors_of data.raw 2352)
  s=$(sectors_of song.raw 2352)
  cat >mixed.cue <<CUE
FILE "mixed.bin" BINARY
  TRACK 01 MODE1/2352
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    PREGAP 00:02:00
    INDEX 01 $(msf "$d")
CUE
  mount mixed.cue succeed
  expect_extents "[[2,11,0,$d,2352,0],[1,0,$((d + 150)),$((d + s + 150)),2352,$((d * 2352))]]"
  expect_field '[.sectorSize, .sectorCount]' "[2352,$((d + s + 150))]"
  # libcdio leaves the unstored PREGAP out of the disc (see audio_tracks).
  expect_like_cdinfo mixed.cue 2=$((d + 150)) leadout=$((d + s + 150))
  ;;

two_sessions)
  # An enhanced CD: two audio tracks in session 1 with its lead-out, a data track in
  # session 2. cd-info reads no REM lines: it sees one session, the same track starts
  # and the disc's lead-out; the sessions are checked in our TOC.
  make_cdda t1.raw 2 440
  make_cdda t2.raw 2 660
  make_iso data.iso
  make_raw_mode1 data.iso data.raw
  cat t1.raw t2.raw data.raw >enhanced.bin
  a=$(sectors_of t1.raw 2352)
  b=$(sectors_of t2.raw 2352)
  d=$(sectors_of data.raw 2352)
  cat >enhanced.cue <<CUE
REM SESSION 01
FILE "enhanced.bin" BINARY
  TRACK 01 AUDIO
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    INDEX 01 $(msf "$a")
REM LEAD-OUT $(msf $((a + b)))
REM SESSION 02
  TRACK 03 MODE1/2352
    INDEX 01 $(msf $((a + b)))
CUE
  mount enhanced.cue succeed
  expect_extents "[[1,0,0,$a,2352,0],[1,0,$a,$((a + b)),2352,$((a * 2352))],[2,11,$((a + b)),$((a + b + d)),2352,$(((a + b) * 2352))]]"
  expect_field '[.fullToc.firstSession, .fullToc.lastSession, .sessionCount]' '[1,2,1]'
  expect_field '[.fullToc.descriptors[] | [.session, .adr, .control, .point]]' \
    '[[1,1,4,160],[1,1,4,161],[1,1,4,162],[1,1,0,1],[1,1,0,2],[2,5,0,176],[2,5,0,192],[2,1,4,160],[2,1,4,161],[2,1,4,162],[2,1,4,3]]'
  lba() { echo "(.pmin * 60 + .psec) * 75 + .pframe - 150"; }
  expect_field "[.fullToc.descriptors[] | select(.point == 162) | $(lba)]" "[$((a + b)),$((a + b + d))]"
  expect_field '[.fullToc.descriptors[] | select(.point == 160) | [.session, .pmin, .psec]]' '[[1,1,0],[2,3,32]]'
  expect_field "[.fullToc.descriptors[] | select(.point == 176) | [(.min * 60 + .sec) * 75 + .frame - 150, .zero, $(lba)]]" \
    "[[$((a + b)),2,$((a + b + d))]]"
  expect_field '[.fullToc.descriptors[] | select(.point == 192) | [.pmin, .psec, .pframe]]' '[[95,0,0]]'
  expect_like_cdinfo enhanced.cue
  ;;

fixtures_libcdio)
  # libcdio's own sheets: the FILE names are upper case, the files lower case, and p1.cue
  # names a file that does not exist, so the data file is found by the sheet's name.
  for sheet in cdda isofs-m1 p1; do
    rel=$(realpath --relative-to=. "$fixtures/cue/libcdio/$sheet.cue")
    mount "$rel" succeed
    expect_field '.imageFile.size' 710304
    expect_field .sectorCount 302
    expect_like_cdinfo "$rel"
  done
  # isofs-m1: one raw mode-1 track. p1: track 1's INDEX 01 is at 00:01:00, but the first
  # extent starts at sector 0; the INDEX 00 stretch of track 2 belongs to track 1.
  mount "$(realpath --relative-to=. "$fixtures/cue/libcdio/isofs-m1.cue")" succeed
  expect_extents '[[2,11,0,302,2352,0]]'
  mount "$(realpath --relative-to=. "$fixtures/cue/libcdio/p1.cue")" succeed
  expect_extents '[[1,0,0,225,2352,0],[1,0,225,302,2352,529200]]'
  ;;

fixtures_refused)
  # The other fixture sheets name audio files that are not there, or several files.
  while read -r sheet expected; do
    rel=$(realpath --relative-to=. "$fixtures/cue/$sheet")
    mount "$rel" failed
    expect_err_has "${expected//@/$(realpath -m "${rel%.cue}")}"
  done <<'LIST'
whipper/bloc.cue Can't find the file @.wav.
atl/CDImage.cue Can't find the file @.ape.
atl/cue2.cue Can't find the file @.mp3.
whipper/kanye.cue More than one FILE in the cue sheet
whipper/surferrosa.eac.corrected.cue More than one FILE in the cue sheet
cuetools/les-mysterieuses-cites-dor_2.cue More than one FILE in the cue sheet
cuetools/headcandy.cue More than one FILE in the cue sheet
LIST
  ;;

wav_sheet)
  sox -n -r 44100 -c 2 -b 16 -e signed-integer album.wav synth 5 sine 440
  cat >album.cue <<'CUE'
CATALOG 1234567890123
TITLE "The Album"
PERFORMER "The Band"
FILE "Album Name.wav" WAVE
  TRACK 01 AUDIO
    TITLE "First"
    ISRC USUM70846386
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    TITLE "Second, with a title longer than one pack"
    PERFORMER "A Guest"
    PREGAP 00:01:00
    INDEX 00 00:01:70
    INDEX 01 00:02:00
CUE
  mount album.cue succeed
  samples=$(soxi -s album.wav)
  expect_field '[.imageKind, .mediaType, .sectorSize, .sectorCount, .extents]' "[9,1,2352,$((samples / 588)),null]"
  # The INDEX 01 times as they stand; an audio file's positions take no PREGAP.
  end=$((samples / 588 + 150))
  expect_field '[.fullToc.descriptors[] | [.point, .pmin, .psec, .pframe]]' \
    "[[160,1,0,0],[161,2,0,0],[162,$((end / 4500)),$((end / 75 % 60)),$((end % 75))],[1,0,2,0],[2,0,4,0]]"
  $check cdtext "$work/info.json" >"$work/texts" || fail "CD-TEXT: $(cat "$work/texts")"
  diff <(cat <<'TEXTS'
80 0 The Album
80 1 First
80 2 Second, with a title longer than one pack
81 0 The Band
81 1 The Band
81 2 A Guest
83 0 
83 1 
83 2 
8E 0 1234567890123
8E 1 USUM70846386
8E 2 
size 00010200050300010000000000000000000003030e000000000000000900000000000000
TEXTS
) "$work/texts" >&2 || fail "CD-TEXT texts"
  ;;

wav_unsupported)
  # Message 30 names the file and its format; the mount is not sent.
  while read -r name options bits rate channels; do
    # shellcheck disable=SC2086
    sox -n ${options//:/ } -e signed-integer "$name.wav" synth 1 sine 440
    printf 'FILE "%s.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' "$name" >"$name.cue"
    mount "$name.cue" failed
    expect_err_has "This file format is not supported. The audio CD image should be 16-bit/44.1 kHz stereo."
    expect_err_has "File: $PWD/$name.wav"
    expect_err_has "Bit depth: $bits-bit"
    expect_err_has "Sampling rate: $rate kHz"
    expect_err_has "Channel(s): $channels"
    expect_err_has "Couldn't Mount File"
  done <<'LIST'
deep -r44100:-c2:-b24 24 44.1 2
fast -r48000:-c2:-b16 16 48 2
mono -r44100:-c1:-b16 16 44.1 1
slow -r22050:-c2:-b16 16 22.0 2
LIST
  ;;

wav_short)
  # A data chunk of 2351 bytes is a disc of 0 sectors: the loader describes it, and the
  # adapter refuses an empty disc, so the mount fails without a message of the loader.
  sox -n -r 44100 -c 2 -b 16 -e signed-integer tiny.wav trim 0 0
  head -c 2351 /dev/zero >>tiny.wav
  perl -e 'open(my $f, "+<", "tiny.wav") or die; binmode $f; seek($f, 40, 0); print $f pack("V", 2351); seek($f, 4, 0); print $f pack("V", 36 + 2351);'
  printf 'FILE "tiny.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' >tiny.cue
  mount tiny.cue failed
  grep -qF "sectorCount 0" "$work/adapter.log" || fail "the adapter did not see a disc of 0 sectors: $(cat "$work/adapter.log")"
  ;;

line_error)
  # A line error is shown by the parser (with the line number, counting the pieces of an
  # over-long line), then the dispatcher's report of the failed parse.
  make_iso data.iso
  { printf 'REM %s\n' "$(head -c 600 /dev/zero | tr '\0' x)"; printf 'FILE "data.iso" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01\n'; } >broken.cue
  mount broken.cue failed
  expect_err_has "Error to parse .cue, line 5:     INDEX"
  expect_err_has "Failed to parse file"
  ;;

*)
  fail "no such case"
  ;;
esac
echo "ok ($case_name)"
