#!/bin/bash
# End-to-end cases of the drive commands: the real nimbrovacmd and nimbrova-adapter in a
# temporary system root, images made by xorriso, mkudffs and truncate at test time.
# Usage: mount_e2e.sh CASE NIMBROVACMD NIMBROVA_ADAPTER FIXTURES_DIR
#
# Standard output of nimbrovacmd is compared byte for byte; message boxes are read from
# standard error and answered on standard input. Images are named by relative paths from
# the work folder, which is the current folder of every command.
set -euo pipefail

case_name=$1
nimbrovacmd=$2
adapter=$3
fixtures=$4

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
mkdir -p "$NIMBROVA_ROOT" "$work/images"
cd "$work/images"
here=$PWD

fail() {
  echo "FAIL ($case_name): $*" >&2
  if [[ -f $work/stdout ]]; then echo "--- stdout:" >&2; cat "$work/stdout" >&2; fi
  if [[ -f $work/stderr ]]; then echo "--- stderr:" >&2; cat "$work/stderr" >&2; fi
  exit 1
}

# start_adapter DRIVES: a real adapter process, ready when it answers a drive query.
start_adapter() {
  "$adapter" --drives "$1" >"$work/adapter.log" 2>&1 &
  adapter_pid=$!
  local status
  for _ in $(seq 200); do
    status=0
    "$adapter" info --drive 0 >/dev/null 2>&1 || status=$?
    [[ $status -ne 1 ]] && return 0
    kill -0 "$adapter_pid" 2>/dev/null || fail "the adapter ended: $(cat "$work/adapter.log")"
    sleep 0.05
  done
  fail "the adapter did not answer"
}

# run INPUT ARGUMENTS...: nimbrovacmd with INPUT on standard input; it must end with 0.
run() {
  local input=$1
  shift
  local status=0
  printf '%s' "$input" | timeout 60 "$nimbrovacmd" "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
  [[ $status -eq 0 ]] || fail "nimbrovacmd $* ended with $status"
}

# expect_stdout TEXT: standard output of the last run, byte for byte.
expect_stdout() {
  local actual
  actual=$(cat "$work/stdout"; printf x)
  actual=${actual%x}
  [[ $actual == "$1" ]] || fail "standard output: expected $(printf '%q' "$1"), got $(printf '%q' "$actual")"
}

expect_stderr_has() {
  grep -qF -- "$1" "$work/stderr" || fail "standard error lacks: $1"
}

expect_stderr_lacks() {
  if grep -qF -- "$1" "$work/stderr"; then fail "standard error has: $1"; fi
}

# expect_list TEXT: what -l prints.
expect_list() {
  run "" -l
  expect_stdout "$1"
}

# expect_info DRIVE FIELD...: the adapter's description of a drive holds each JSON field.
expect_info() {
  local drive=$1
  shift
  local info
  info=$("$adapter" info --drive "$drive" 2>&1) || fail "drive $drive holds no disc: $info"
  for field in "$@"; do
    [[ $info == *"$field"* ]] || fail "drive $drive: $field not in $info"
  done
}

expect_no_disc() {
  local status=0
  "$adapter" info --drive "$1" >/dev/null 2>&1 || status=$?
  [[ $status -eq 2 ]] || fail "drive $1 is expected to hold no disc"
}

# make_iso NAME: an ISO 9660 image of a few files.
make_iso() {
  mkdir -p "$work/content"
  printf 'nimbrova %s\n' "$1" >"$work/content/readme.txt"
  xorriso -as mkisofs -quiet -V TEST -o "$1" "$work/content" 2>/dev/null
}

# make_iso_sectors NAME SECTORS: an ISO 9660 image cut or grown (as a hole) to a size.
make_iso_sectors() {
  make_iso "$1"
  truncate -s $(($2 * 2048)) "$1"
}

# make_udf NAME SECTORS: a UDF-only image (no ISO 9660 descriptor).
make_udf() {
  truncate -s $(($2 * 2048)) "$1"
  mkudffs --blocksize=2048 --label=TEST "$1" >/dev/null 2>&1
}

# make_raw NAME MODE SUBMODE SECTORS [EXTRA]: raw 2352-byte sectors with sync, header (MSF
# from 00:02:00) and, for mode 2, the subheader; EXTRA bytes of an incomplete sector after.
make_raw() {
  perl -e '
    my ($mode, $submode, $count, $extra) = @ARGV;
    binmode STDOUT;
    sub bcd { my $v = shift; return chr(((int($v / 10)) << 4) | ($v % 10)); }
    for my $lba (0 .. $count - 1) {
      my $a = $lba + 150;
      my $sector = "\x00" . ("\xFF" x 10) . "\x00" . bcd(int($a / 4500)) . bcd(int($a / 75) % 60) . bcd($a % 75) . chr($mode);
      $sector .= (chr(0) . chr(0) . chr($submode) . chr(0)) x 2 if $mode == 2;
      $sector .= "\x00" x (2352 - length($sector));
      print $sector;
    }
    print "\x00" x $extra;' "$2" "$3" "$4" "${5:-0}" >"$1"
}

sectors_of() { echo $(($(stat -c %s "$1") / $2)); }

# --- mount ---------------------------------------------------------------------------

case_mount_default_drive() {
  start_adapter 1
  make_iso x.iso
  run "" -m x.iso
  expect_stdout "Mount $here/x.iso to drive 1 succeed"$'\n'
  expect_info 0 "\"imagePath\":\"$here/x.iso\"" '"imageKind":1' '"mediaType":1' '"sectorSize":0' \
    "\"sectorCount\":$(sectors_of x.iso 2048)," '"sessionCount":1' '"extents":null' '"fullToc":null'
  expect_list "1 D: $here/x.iso"$'\n'
}

# An adapter without drives gets one before a mount on drive 1; other drives are not made.
case_mount_adapter_without_drives() {
  start_adapter 0
  make_iso x.iso
  run "" -m:3 x.iso
  expect_stdout "Mount $here/x.iso to drive 3 failed"$'\n'
  expect_stderr_lacks "+-"
  expect_list ""
  run "" -m x.iso
  expect_stdout "Mount $here/x.iso to drive 1 succeed"$'\n'
  expect_list "1 D: $here/x.iso"$'\n'
}

case_mount_numbered_drives() {
  start_adapter 3
  make_iso a.iso
  make_iso b.iso
  make_iso c.iso
  run "" -m:2 a.iso
  expect_stdout "Mount $here/a.iso to drive 2 succeed"$'\n'
  expect_list "1 D: "$'\n'"2 E: $here/a.iso"$'\n'"3 F: "$'\n'
  run "" -m:0 b.iso
  expect_stdout "Mount $here/b.iso to drive 1 succeed"$'\n'
  run "" -m:10 c.iso
  expect_stdout "Mount $here/c.iso to drive 1 succeed"$'\n'
  expect_list "1 D: $here/c.iso"$'\n'"2 E: $here/a.iso"$'\n'"3 F: "$'\n'
  # The last designation that is understood stays: -m:3 then -m:x (not a drive).
  run "" -m:3 -m:x b.iso
  expect_stdout "Mount $here/b.iso to drive 3 succeed"$'\n'
  expect_list "1 D: $here/c.iso"$'\n'"2 E: $here/a.iso"$'\n'"3 F: $here/b.iso"$'\n'
}

case_mount_drive_letters() {
  start_adapter 2
  make_iso a.iso
  make_iso b.iso
  run "" -m:e a.iso
  expect_stdout "Mount $here/a.iso to drive 2 succeed"$'\n'
  run "" -M:D b.iso
  expect_stdout "Mount $here/b.iso to drive 1 succeed"$'\n'
  expect_list "1 D: $here/b.iso"$'\n'"2 E: $here/a.iso"$'\n'
  # A letter that is no virtual drive is not understood: the default drive is used.
  run "" -m:q a.iso
  expect_stdout "Mount $here/a.iso to drive 1 succeed"$'\n'
  expect_list "1 D: $here/a.iso"$'\n'"2 E: $here/a.iso"$'\n'
}

case_mount_first_free_drive() {
  start_adapter 2
  make_iso a.iso
  make_iso b.iso
  make_iso c.iso
  run "" -m: a.iso
  expect_stdout "Mount $here/a.iso to drive 1 succeed"$'\n'
  run "" -m: b.iso
  expect_stdout "Mount $here/b.iso to drive 2 succeed"$'\n'
  expect_list "1 D: $here/a.iso"$'\n'"2 E: $here/b.iso"$'\n'
  # Every drive busy: the designation is not understood and drive 1 is used.
  run "" -m: c.iso
  expect_stdout "Mount $here/c.iso to drive 1 succeed"$'\n'
  expect_list "1 D: $here/c.iso"$'\n'"2 E: $here/b.iso"$'\n'
}

# --- unmount -------------------------------------------------------------------------

case_unmount_drive() {
  start_adapter 2
  make_iso a.iso
  run "" -m:1 a.iso
  run "" -m:2 a.iso
  run "" -u:1
  expect_stdout "Unmount drive 0"$'\n'
  expect_list "1 D: "$'\n'"2 E: $here/a.iso"$'\n'
  run "" -u:e
  expect_stdout "Unmount drive 1"$'\n'
  expect_list "1 D: "$'\n'"2 E: "$'\n'
}

# Only the first drive that holds the image; drives past an empty one are still looked at.
case_unmount_by_path() {
  start_adapter 3
  make_iso a.iso
  make_iso b.iso
  run "" -m:2 a.iso
  run "" -m:3 a.iso
  run "" -u a.iso
  expect_stdout "Unmount drive 1"$'\n'
  expect_list "1 D: "$'\n'"2 E: "$'\n'"3 F: $here/a.iso"$'\n'
  run "" -u ./sub/../a.iso
  expect_stdout "Unmount drive 2"$'\n'
  expect_list "1 D: "$'\n'"2 E: "$'\n'"3 F: "$'\n'
  # An image that no drive holds: nothing is printed.
  run "" -u b.iso
  expect_stdout ""
  # A path that does not exist stops an unmount too.
  run "" -u gone.iso
  expect_stdout "Error: Can't find the file: gone.iso, mount failed!"$'\n'
}

case_unmount_all() {
  start_adapter 3
  make_iso a.iso
  run "" -m:1 a.iso
  run "" -m:3 a.iso
  run "" -u
  expect_stdout "Unmount all"$'\n'
  expect_list "1 D: "$'\n'"2 E: "$'\n'"3 F: "$'\n'
  # The last command wins, and the drive named earlier stays: -m:2 -u unmounts drive 2.
  run "" -m:2 a.iso
  run "" -m:2 -u
  expect_stdout "Unmount drive 1"$'\n'
}

# --- failures ------------------------------------------------------------------------

case_missing_file() {
  start_adapter 1
  run "" -m missing.iso
  expect_stdout "Error: Can't find the file: missing.iso, mount failed!"$'\n'
  expect_stderr_lacks "+-"
  expect_no_disc 0
}

# A folder exists, so it passes the path test; the loader cannot open it.
case_folder() {
  start_adapter 1
  mkdir folder
  run "" -m folder/
  expect_stdout "Mount $here/folder/ to drive 1 failed"$'\n'
  expect_stderr_has "+- Nimbrova Lite (Error)"
  expect_stderr_has "| Unable to mount image: $here/folder/"
  expect_stderr_has "| Access is denied."
  expect_no_disc 0
}

case_mount_without_path() {
  start_adapter 1
  run "" -m
  expect_stdout "Mount  to drive 1 failed"$'\n'
  expect_stderr_has "+- Couldn't Mount File (Error)"
  expect_stderr_has "| Can't find the file ."
  expect_no_disc 0
}

# No adapter: the install question; any answer but OK ends the command silently.
case_no_adapter_declined() {
  make_iso x.iso
  for answer in $'cancel\n' "" $'nonsense\n'; do
    run "$answer" -m x.iso
    expect_stdout ""
    expect_stderr_has "+- Nimbrova Lite (Information)"
    expect_stderr_has "| Nimbrova will now install its driver which is required to create a virtual CD-ROM."
    expect_stderr_has "| Do you want to continue?"
    expect_stderr_has "+- [OK] [Cancel]"
    expect_stderr_has "Answer: Cancel"
  done
  run $'c\n' -u
  expect_stdout ""
}

# No adapter and OK: an elevated copy with -xi:0 is started and waited for, then the adapter
# is looked for twice. As an ordinary user the copy goes through sudo, here a stand-in that
# records its command and runs it unelevated, so the copy reports that it is no
# administrator: on standard error, since standard output keeps this command's lines.
case_no_adapter_relaunch() {
  make_iso x.iso
  mkdir "$work/bin"
  cat >"$work/bin/sudo" <<'SCRIPT'
#!/bin/sh
printf '%s\n' "$*" >>"$SUDO_LOG"
"$@"
exit "${SUDO_EXIT:-0}"
SCRIPT
  touch "$work/sudo.log"
  chmod 755 "$work" "$work/bin" "$work/bin/sudo" "$work/images"
  chmod 666 "$work/sudo.log"
  chmod -R a+rX "$NIMBROVA_ROOT"

  local exit_code
  for exit_code in 0 100; do
    local status=0
    printf 'ok\n' | env PATH="$work/bin:$PATH" SUDO_LOG="$work/sudo.log" SUDO_EXIT=$exit_code \
      setpriv --reuid=65534 --regid=65534 --clear-groups \
      "$(command -v timeout)" 60 "$nimbrovacmd" -m x.iso >"$work/stdout" 2>"$work/stderr" || status=$?
    [[ $status -eq 0 ]] || fail "exit code $status"
    expect_stderr_has "Answer: OK"
    expect_stderr_has "Error: You must be logged in as an administrator when installing driver."
    # An exit code of 100 asks for a restart (message 24, no line end); then no adapter answers.
    if [[ $exit_code -eq 100 ]]; then
      expect_stdout "You need to restart your computer to use Nimbrova!"
    else
      expect_stdout ""
    fi
  done
  [[ $(cat "$work/sudo.log") == "env NIMBROVA_ROOT=$NIMBROVA_ROOT $nimbrovacmd -xi:0"$'\n'"env NIMBROVA_ROOT=$NIMBROVA_ROOT $nimbrovacmd -xi:0" ]] ||
    fail "sudo ran: $(cat "$work/sudo.log")"
}

# The other edition's types are turned away before any file is opened: the images are
# FIFOs, which would block an open.
case_other_edition() {
  start_adapter 1
  mkfifo x.ashdisc x.MDX x.b6t
  for name in x.ashdisc x.MDX; do
    run "" -m "$name"
    expect_stdout "Mount $here/$name to drive 1 failed"$'\n'
    expect_stderr_has "+- Nimbrova Lite (Warning)"
    expect_stderr_has "| You need to use Nimbrova Pro to load this type of image file, do you want to download it now?"
    expect_stderr_has "+- [OK] [Cancel]"
    expect_stderr_lacks "Web page:"
  done
  # OK opens the download page; without xdg-open on PATH its address is printed.
  local status=0 timeout_command
  timeout_command=$(command -v timeout)
  printf 'ok\n' | PATH=/nonexistent "$timeout_command" 60 "$nimbrovacmd" -m x.b6t >"$work/stdout" 2>"$work/stderr" || status=$?
  [[ $status -eq 0 ]] || fail "exit code $status"
  expect_stdout "Mount $here/x.b6t to drive 1 failed"$'\n'
  expect_stderr_has "Web page: https://"
  expect_stderr_has "/nimbrova/"
  expect_no_disc 0
}

# --- dispatch ------------------------------------------------------------------------

# A .BIN with a .cue beside it is read through the cue sheet; the request keeps the .BIN.
case_bin_with_cue_sheet() {
  start_adapter 1
  ln -s "$fixtures/raw/libcdio__isofs-m1.bin" game.BIN
  printf 'FILE "game.BIN" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n' >game.cue
  run "" -m game.BIN
  expect_stdout "Mount $here/game.BIN to drive 1 succeed"$'\n'
  # The cue sheet's loader sets the data file's sector size; a plain image leaves it 0.
  expect_info 0 "\"imagePath\":\"$here/game.BIN\"" '"sectorSize":2352' '"sectorCount":302,'
  # The same data file alone is a plain image of an extension the dispatch does not know.
  ln -s "$fixtures/raw/libcdio__isofs-m1.bin" alone.bin
  run "" -m alone.bin
  expect_stdout "Mount $here/alone.bin to drive 1 succeed"$'\n'
  expect_info 0 '"sectorCount":302' '"sectorMode":2,"rawParts":11'
  printf 'not an image' >junk.bin
  run "" -m junk.bin
  expect_stdout "Mount $here/junk.bin to drive 1 failed"$'\n'
  expect_stderr_has "| Unrecognized media or invalid format."
}

case_img_with_control_file() {
  start_adapter 1
  make_iso disc.img
  printf '[CloneCD]\nVersion=3\n' >disc.ccd
  run "" -m disc.img
  expect_stdout "Mount $here/disc.img to drive 1 failed"$'\n'
  expect_stderr_has "| Unable to mount image: $here/disc.ccd"
  rm disc.ccd
  run "" -m disc.img
  expect_stdout "Mount $here/disc.img to drive 1 succeed"$'\n'
  expect_info 0 "\"imagePath\":\"$here/disc.img\"" '"extents":null'
}

# Four characters are never substituted: x.bins is a plain image of an unknown extension.
case_unknown_extension() {
  start_adapter 1
  make_iso x.bins
  printf 'FILE "x.bins" BINARY\n' >x.cues
  run "" -m x.bins
  expect_stdout "Mount $here/x.bins to drive 1 succeed"$'\n'
  expect_info 0 "\"imagePath\":\"$here/x.bins\"" "\"sectorCount\":$(sectors_of x.bins 2048),"
  truncate -s $((18 * 2048)) x.bins
  run "" -m x.bins
  expect_stdout "Mount $here/x.bins to drive 1 failed"$'\n'
  expect_stderr_has "+- Nimbrova Lite (Error)"
  expect_stderr_has "| Unrecognized media or invalid format."
  # Without an extension, a failure is reported like that of an ISO image.
  make_iso_sectors noextension 18
  run "" -m noextension
  expect_stdout "Mount $here/noextension to drive 1 failed"$'\n'
  expect_stderr_has "| Unable to mount image: $here/noextension"
}

# --- plain images ----------------------------------------------------------------------

# mount_plain NAME FIELD...: mounts on drive 1 and checks the description.
mount_plain() {
  local name=$1
  shift
  run "" -m:1 "$name"
  expect_stdout "Mount $here/$name to drive 1 succeed"$'\n'
  expect_info 0 "\"imagePath\":\"$here/$name\"" '"imageKind":1' '"sectorSize":0' "$@"
}

# refuse_plain NAME: the mount fails with the report for the name's extension: the general
# one for .iso, .img and no extension, message 28 for an extension the dispatch does not know.
refuse_plain() {
  run "" -m:1 "$1"
  expect_stdout "Mount $here/$1 to drive 1 failed"$'\n'
  case $1 in
    *.iso | *.img) expect_stderr_has "| Unable to mount image: $here/$1" ;;
    *) expect_stderr_has "| Unrecognized media or invalid format." ;;
  esac
}

case_plain_sizes() {
  start_adapter 1
  make_iso_sectors s19.iso 19
  mount_plain s19.iso '"mediaType":1' '"sectorCount":19,' '"extents":null'
  make_iso_sectors s18.iso 18
  refuse_plain s18.iso
  make_iso_sectors cd-largest.iso 445350
  mount_plain cd-largest.iso '"mediaType":1' '"sectorCount":445350,'
  make_iso_sectors dvd-smallest.iso 445351
  mount_plain dvd-smallest.iso '"mediaType":2' '"sectorCount":445351,'
  make_iso_sectors dvd-largest.iso 4173824
  mount_plain dvd-largest.iso '"mediaType":2' '"sectorCount":4173824,'
  make_iso_sectors bd-smallest.iso 4173825
  mount_plain bd-smallest.iso '"mediaType":4' '"sectorCount":4173825,'
  make_udf udf-only.iso 400
  mount_plain udf-only.iso '"mediaType":1' '"sectorCount":400,' '"extents":null'
  make_udf udf-dvd.udf 445351
  mount_plain udf-dvd.udf '"mediaType":2' '"sectorCount":445351,'
}

case_plain_raw() {
  start_adapter 1
  make_raw mode1.bin 1 0 19
  mount_plain mode1.bin '"mediaType":1' '"sectorCount":19,' \
    '"extents":[{"sectorMode":2,"rawParts":11,"firstSector":0,"endSector":19,"bytesPerSector":2352,"fileOffset":0}]'
  make_raw mode2-form1.bin 2 8 40
  mount_plain mode2-form1.bin '"sectorCount":40,' '"sectorMode":4,"rawParts":15,"firstSector":0,"endSector":40,'
  make_raw mode2-form2.bin 2 32 40
  mount_plain mode2-form2.bin '"sectorCount":40,' '"sectorMode":5,"rawParts":15,"firstSector":0,"endSector":40,'
  # An incomplete last sector is not part of the disc.
  make_raw partial.bin 1 0 30 1000
  mount_plain partial.bin '"sectorCount":30,' '"endSector":30,'
  make_raw short.bin 1 0 18 2351
  refuse_plain short.bin
  make_raw mode3.bin 3 0 30
  refuse_plain mode3.bin
  # A raw DVD-sized image: the medium follows the sector count (a hole after sector 0).
  make_raw big.bin 1 0 1
  truncate -s $((445351 * 2352)) big.bin
  mount_plain big.bin '"mediaType":2' '"sectorCount":445351,' '"endSector":445351,'
}

# The real images of the fixture folders.
case_plain_fixtures() {
  start_adapter 1
  local name sectors
  for name in libcdio__copying.iso:64 libcdio__copying-rr.iso:186 libcdio__multi_extent_8k.iso:60 \
              exiftool__ISO.iso:20 libcdio__malformed.iso:23; do
    ln -s "$fixtures/iso/${name%%:*}" "${name%%:*}"
    mount_plain "${name%%:*}" '"mediaType":1' "\"sectorCount\":${name##*:}," '"extents":null'
  done
  for name in libcdio__udf102.iso:608 libcdio__test-udf1.iso:445; do
    ln -s "$fixtures/udf/${name%%:*}" "${name%%:*}"
    mount_plain "${name%%:*}" '"mediaType":1' "\"sectorCount\":${name##*:}," '"extents":null'
  done
  ln -s "$fixtures/raw/libcdio__isofs-m1.bin" isofs-m1.bin
  mount_plain isofs-m1.bin '"mediaType":1' '"sectorCount":302,' \
    '"extents":[{"sectorMode":2,"rawParts":11,"firstSector":0,"endSector":302,"bytesPerSector":2352,"fileOffset":0}]'
  # Audio and descriptor files are no plain images.
  ln -s "$fixtures/flac/$(ls "$fixtures/flac" | head -n 1)" audio.iso
  refuse_plain audio.iso
}

"case_$case_name"
