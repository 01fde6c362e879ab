#!/bin/bash
# Pictures of the program's windows for the documentation, taken under Wine on a virtual
# X display (Xvfb): the install question of nimbrovacmd -m, and through dialog_demo an error
# box with a link, the Login dialog and the progress dialog. Not run in CI.
# Usage: screenshots.sh BUILD_WIN_DIR [OUTPUT_DIR]   (OUTPUT_DIR: docs/images)
#
# Wine draws the title bar itself (X11 Driver Managed=N, no window manager needed); each
# window is found and later closed with dialog_probe, and cut out of a capture of the
# whole screen by the rectangle the probe reports.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
output=$(realpath -m "${2:-$here/../../docs/images}")
cmd_exe=$build/src/cli/nimbrovacmd.exe
probe_exe=$build/tests/wine/dialog_probe.exe
demo_exe=$build/tests/wine/dialog_demo.exe
convert=/usr/bin/convert  # ImageMagick's, by its full path
for tool in Xvfb xwd "$convert"; do
  command -v "$tool" >/dev/null || { echo "screenshots.sh: $tool is missing (scripts/install-packages.sh windows)" >&2; exit 1; }
done

# shellcheck source=tests/wine/prefix.sh
source "$here/prefix.sh"
wine_begin
xvfb_pid=
stop_xvfb() { [[ -z $xvfb_pid ]] || kill "$xvfb_pid" 2>/dev/null; }
wine_exit_hooks+=(stop_xvfb)

# A display number that is free: Xvfb picks it and writes it to the descriptor given.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.out" 2>&1 3>"$work/display" &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s $work/display ]] && break
  sleep 0.1
done
[[ -s $work/display ]] || { echo "screenshots.sh: Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(head -1 "$work/display")"
export DISPLAY

wine_prefix_start "$work"
wine_reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f
wine_server_restart
mkdir -p "$output"

# SHOT FILE CAPTION PROGRAM ARGS...: starts the program, waits for its dialog, captures the
# window and closes it with the close button (or Escape where it has none).
shot() {
  local file=$1 caption=$2 status=0
  shift 2
  timeout -k 5 60 "$WINE64" "$@" >"$work/program.out" 2>&1 </dev/null &
  local program=$!
  timeout -k 5 30 "$WINE64" "$probe_exe" --timeout 15000 --process "$(basename "$1")" describe "$caption" \
    >"$work/probe.out" 2>&1 || status=$?
  [[ $status -eq 0 ]] || { echo "screenshots.sh: no window \"$caption\"" >&2; cat "$work/probe.out" >&2; exit 1; }
  # Let the window paint before the capture.
  sleep 1
  local screen
  screen=$(sed -nE 's/^window .* screen=([-0-9]+),([-0-9]+),([-0-9]+),([-0-9]+) .*/\1 \2 \3 \4/p' "$work/probe.out")
  read -r left top right bottom <<<"$screen"
  xwd -root -silent -display "$DISPLAY" >"$work/screen.xwd"
  "$convert" "xwd:$work/screen.xwd" -crop "$((right - left))x$((bottom - top))+$left+$top" +repage \
    -strip "$output/$file"
  timeout -k 5 30 "$WINE64" "$probe_exe" --process "$(basename "$1")" --settle 5000 escape "$caption" \
    >>"$work/probe.out" 2>&1 || true
  wait "$program" || true
  echo "$output/$file: $((right - left))x$((bottom - top))"
}

image=$work/disc.iso
head -c 65536 /dev/zero >"$image"
shot install-question.png "Nimbrova Lite" "$cmd_exe" -m "$(wine_path "$image")"
shot error-with-link.png "Nimbrova Lite" "$demo_exe" 0x10 "Nimbrova Lite" \
  'Unable to mount image: C:\\Discs\\album.cue\n\nThis file format is not supported. The audio CD image should be 16-bit/44.1 kHz stereo.\n\nFile: C:\\Discs\\album.wav\nBit depth: 24-bit\nSampling rate: 96 kHz\nChannel(s): 2\n\nSee <a>the formats Nimbrova reads</a>.'
shot login.png "Login" "$demo_exe" login '\\fileserver\discs\album.iso'
# The progress dialog has no caption; its scan runs long enough to be captured.
shot seek-progress.png '*' "$demo_exe" progress 30
