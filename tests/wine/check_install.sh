#!/bin/bash
# Runs nimbrovacmd.exe under Wine through its own installation, in one fresh prefix:
#   - -xi writes the package the program carries (the INF, the catalog and the test-bed
#     driver, docs/testbed-driver.md) and installs it through SetupAPI: one device node,
#     the running service, the INF copy and the driver file;
#   - -m of an ISO (xorriso), -l and -u work against the installed driver; a second -xi
#     and -xi:0 change nothing (the image stays mounted) and print nothing;
#   - the loaders' windows through -m, driven by dialog_probe: a cue sheet with a bad line
#     (its line error box, then the report), a WAVE sheet over a 24-bit WAV (sox), a FLAC
#     album (flac) whose frame scan shows the progress dialog: Cancel mounts nothing and
#     caches nothing, a scan left alone mounts and caches;
#   - -xu removes the device node, the service, the INF copy and the driver file: -l then
#     finds no adapter; -xu with nothing installed does nothing;
#   - -xi over what an earlier installation left: stale device nodes (one with the hardware
#     id in capitals) and driver-store copies of the INF.
# Usage: check_install.sh BUILD_WIN_DIR
#
# Every Wine program runs under `timeout`; the prefix's server is stopped at the end and
# on any failure.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
cmd_exe=$build/src/cli/nimbrovacmd.exe
probe_exe=$build/tests/wine/dialog_probe.exe
node_exe=$build/tests/wine/pnp_install.exe
driver_sys=$build/src/testbed/nimbrova.sys

program_limit=60
probe_limit=30
dialog_wait_ms=15000
letter=E

# shellcheck source=tests/wine/prefix.sh
source "$here/prefix.sh"
require_built "$cmd_exe" "$probe_exe" "$node_exe" "$driver_sys"
wine_begin

started=$SECONDS
wine_prefix_start "$work" --null-display

# --- The CD-ROM letter and the letter of drive 1 ------------------------------------------------
# As check_driver.sh does: the mount manager learns E: as a CD-ROM at start, and the driver
# replaces that name with its drive's. The product's INF names no letter; the service's
# Parameters key, written before each installation (the service's deletion takes it away),
# gives drive 1 that one, as tests/wine/testbed.inf does.
wine_cdrom_letter "$letter"

# --- What an installation leaves, and what a removal must take away ------------------------------
inf_dir=$WINEPREFIX/drive_c/windows/inf
installed_driver=$WINEPREFIX/drive_c/windows/system32/drivers/nimbrova.sys
seek_cache="$WINEPREFIX/drive_c/ProgramData/Nimbrova Lite/seektable"

adapter_nodes() {  # the device nodes whose hardware id is root\nimbrova, in any case
  wine_run nodes reg query 'HKLM\System\CurrentControlSet\Enum\ROOT\SCSIADAPTER' /s || true
  grep -ciE '^ +HardwareID +REG_MULTI_SZ +root\\nimbrova$' "$work/nodes.out" || true
}

check_installed() {
  wine_run sc_query sc query nimbrova || true
  grep -q 'RUNNING' "$work/sc_query.out" || fail "the service is not running: $(tr '\n' ' ' <"$work/sc_query.out")"
  local nodes
  nodes=$(adapter_nodes)
  [[ $nodes -eq 1 ]] || fail "$nodes device nodes with the adapter's hardware id, expected 1"
  grep -qiE '^ +Service +REG_SZ +nimbrova$' "$work/nodes.out" || fail "no node has the service nimbrova"
  [[ -f $inf_dir/nimbrova.inf ]] || fail "no copy of the INF in C:\\windows\\inf"
  cmp -s "$installed_driver" "$driver_sys" || fail "the installed driver file is not the package's"
  ! compgen -G "$WINEPREFIX/drive_c/users/*/Temp/nimbrova" >/dev/null || fail "the package folder was left behind"
}

check_removed() {
  ! wine_run service_key reg query 'HKLM\System\CurrentControlSet\Services\nimbrova' || fail "the service is still there"
  local nodes
  nodes=$(adapter_nodes)
  [[ $nodes -eq 0 ]] || fail "$nodes device nodes with the adapter's hardware id are left"
  [[ ! -e $inf_dir/nimbrova.inf ]] || fail "the INF copy is left"
  [[ ! -e $installed_driver ]] || fail "the driver file is left"
}

# --- Test files, made by the tools --------------------------------------------------------------
discs=$work/discs
mkdir -p "$discs/tree"
echo 'a file on the disc' >"$discs/tree/readme.txt"
xorriso -as mkisofs -quiet -V DISC -o "$discs/disc.iso" "$discs/tree" >"$work/xorriso.out" 2>&1 ||
  { echo "FAIL: xorriso: $(cat "$work/xorriso.out")" >&2; exit 1; }
# A sheet whose third line lacks the time of its index.
printf 'FILE "disc.iso" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01\n' >"$discs/broken.cue"
sox -n -r 44100 -c 2 -b 24 -e signed-integer "$discs/deep.wav" synth 2 sine 440 >"$work/sox.out" 2>&1 ||
  { echo "FAIL: sox: $(cat "$work/sox.out")" >&2; exit 1; }
printf 'FILE "deep.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' >"$discs/deep.cue"
# Ten minutes of silence in frames of 16 samples: about 37 MB, made in a few seconds. The
# scan's cost is per frame, so these 1.6 million frames keep the progress dialog up for a
# few tenths of a second, where frames of the usual size pass in a few hundredths.
sox -n -r 44100 -c 2 -b 16 -e signed-integer "$discs/album.wav" trim 0 600 >"$work/sox.out" 2>&1 &&
  flac -s -f -0 --lax -b 16 -o "$discs/album.flac" "$discs/album.wav" >"$work/flac.out" 2>&1 ||
  { echo "FAIL: sox or flac: $(cat "$work/sox.out" "$work/flac.out")" >&2; exit 1; }
rm "$discs/album.wav"
printf 'FILE "album.flac" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' >"$discs/album.cue"
disc=$(wine_path "$discs/disc.iso")
echo "prefix and test files ready in $((SECONDS - started)) s"

# --- -xi in a fresh prefix -----------------------------------------------------------------------
current=install
wine_give_letter "$letter"
expect_cmd install "" -xi
check_installed
# The link to the folder goes once the driver has the letter (check_driver.sh says why).
rm "$WINEPREFIX/dosdevices/${letter,,}:"

current=use
expect_cmd list_empty "1 $letter: " -l
expect_cmd mount "Mount $disc to drive 1 succeed" -m "$disc"
expect_cmd list_mounted "1 $letter: $disc" -l

# The current driver answers: neither form of -xi touches it, so the image stays.
for form in -xi -xi:0; do
  current="again$form"
  expect_cmd "again$form" "" "$form"
  check_installed
  expect_cmd "list_after$form" "1 $letter: $disc" -l
done

current=use
expect_cmd unmount "Unmount all" -u
expect_cmd list_unmounted "1 $letter: " -l

# --- The loaders' windows through nimbrovacmd -m ------------------------------------------------
# Each dialog is found by the program's process: the line error box has no caption, and
# the progress dialog none either.
program_pid=
start_mount() {  # CUE: nimbrovacmd -m in the background, output in $work/$current.out
  timeout -k 5 "$program_limit" "$WINE64" "$cmd_exe" -m "$(wine_path "$discs/$1")" \
    >"$work/$current.raw" 2>"$work/$current.err" </dev/null &
  program_pid=$!
}

finish_mount() {  # EXPECTED: the program's output
  local status=0 got
  wait "$program_pid" || status=$?
  [[ $status -ne 124 && $status -ne 137 ]] || fail "the program did not end within $program_limit s"
  got=$(tr -d '\r' <"$work/$current.raw")
  [[ $got == "$1" ]] || fail "printed \"$got\", expected \"$1\""
}

# The text as the probe quotes it: backslashes and quotes escaped, line breaks as \n.
quoted() {
  local text=${1//\\/\\\\}
  text=${text//\"/\\\"}
  printf '%s' "${text//$'\n'/\\n}"
}

# CAPTION TEXT: the next box of the program has that caption, TEXT in its static control
# and the error icon; its one button (OK, with the id of Cancel) ends it.
expect_box() {
  local caption=$1 text=$2 step=$work/$current.step
  timeout -k 5 "$probe_limit" "$WINE64" "$probe_exe" --timeout "$dialog_wait_ms" --process nimbrovacmd.exe \
    --settle 5000 click '*' 2 >"$step" 2>>"$work/$current.probe.err" </dev/null || true
  cat "$step" >>"$work/$current.probe"
  grep -qF "window caption=\"$(quoted "$caption")\" " "$step" ||
    { fail "no box with the caption \"$caption\": $(grep -E '^window' "$step")"; return; }
  grep -qF " id=65535 text=\"$(quoted "$text")\" " "$step" ||
    fail "the box does not say \"$text\": $(grep -E '^control class="Static" .* id=65535 ' "$step")"
  grep -qF 'id=20 text="\uFFFF\u7F01" ' "$step" || fail "the box has no error icon"
  grep -qx 'after window=gone' "$step" || fail "the box stayed after OK"
}

current=cue_line_error
sheet=$(wine_path "$discs/broken.cue")
start_mount broken.cue
expect_box "" "Error to parse .cue, line 3:     INDEX"
expect_box "Nimbrova Lite" "Unable to mount image: $sheet"$'\n\n'"Failed to parse file"
finish_mount "Mount $sheet to drive 1 failed"

current=wave_24_bit
start_mount deep.cue
expect_box "Couldn't Mount File" "This file format is not supported. The audio CD image should be 16-bit/44.1 kHz stereo."$'\n\n'"File: $(wine_path "$discs/deep.wav")"$'\n'"Bit depth: 24-bit"$'\n'"Sampling rate: 44.1 kHz"$'\n'"Channel(s): 2"
finish_mount "Mount $(wine_path "$discs/deep.cue") to drive 1 failed"

current=flac_scan_cancel
album=$(wine_path "$discs/album.cue")
start_mount album.cue
step=$work/$current.step
timeout -k 5 "$probe_limit" "$WINE64" "$probe_exe" --timeout "$dialog_wait_ms" --process nimbrovacmd.exe \
  --settle 5000 click '*' 2 >"$step" 2>"$work/$current.probe.err" </dev/null || true
grep -qF "text=\"$(quoted "Recreate seek table for: $(wine_path "$discs/album.flac")."$'\n'"This can take up to 20 seconds, please wait a moment.")\"" "$step" ||
  fail "no progress dialog for the album: $(grep -E '^(window|control class="Static")' "$step")"
line=$(grep -E '^control .* id=4 ' "$step" || true)
[[ $line =~ text=\"[0-9]+\.[0-9]%\ Time\ Elapsed:\ [0-9]+\ s\" ]] || fail "the progress line: ${line:-none}"
grep -qx 'after window=gone' "$step" || fail "the dialog stayed after Cancel"
finish_mount "Mount $album to drive 1 failed"
expect_cmd list_after_cancel "1 $letter: " -l
[[ -z $(ls -A "$seek_cache" 2>/dev/null) ]] || fail "a cancelled scan left a cache file: $(ls "$seek_cache")"

# Left alone, the same scan ends: the album mounts and its frame list is cached.
current=flac_scan_completes
expect_cmd mount_album "Mount $album to drive 1 succeed" -m "$album"
[[ $(find "$seek_cache" -name 'F*.kwt' 2>/dev/null | wc -l) -eq 1 ]] || fail "no cache file after a whole scan"
expect_cmd unmount_album "Unmount all" -u

# --- -xu ------------------------------------------------------------------------------------------
current=uninstall
expect_cmd uninstall "" -xu
check_removed
expect_cmd list_after_uninstall "" -l
current=uninstall_nothing
expect_cmd uninstall_nothing "" -xu

# --- -xi over what an earlier installation left ---------------------------------------------------
# name | hardware ids of the stale device nodes made beforehand (pnp_install node)
# Two driver-store copies lie in C:\windows\inf as well: one that names this driver's
# catalog goes, one that names it in other case belongs to another package and stays.
leftover_cases=(
  "stale_nodes|root\\nimbrova ROOT\\NIMBROVA"
  "capitalised_id|ROOT\\NIMBROVA"
)
for entry in "${leftover_cases[@]}"; do
  IFS='|' read -r current ids <<<"$entry"
  for id in $ids; do
    wine_run node "$node_exe" node "$id" || fail "pnp_install node $id: $(cat "$work/node.out")"
  done
  nodes=$(adapter_nodes)
  [[ $nodes -eq $(wc -w <<<"$ids") ]] || fail "$nodes stale nodes made, expected $(wc -w <<<"$ids")"
  printf '[Version]\r\nSignature="$Windows NT$"\r\nCatalogFile=nimbrova.cat\r\n' >"$inf_dir/oem7.inf"
  printf '[Version]\r\nSignature="$Windows NT$"\r\nCatalogFile=NIMBROVA.CAT\r\n' >"$inf_dir/oem8.inf"
  wine_give_letter "$letter"
  expect_cmd "$current" "" -xi
  check_installed
  [[ ! -e $inf_dir/oem7.inf ]] || fail "the stale copy of the INF (oem7.inf) is left"
  [[ -e $inf_dir/oem8.inf ]] || fail "another package's INF (oem8.inf) was removed"
  rm -f "$inf_dir/oem8.inf"
  expect_cmd "$current-list" "1 $letter: " -l
  expect_cmd "$current-uninstall" "" -xu
  check_removed
done

if [[ $failures -ne 0 ]]; then
  echo "install checks: $failures failed" >&2
  exit 1
fi
echo "install checks passed in $((SECONDS - started)) s"
