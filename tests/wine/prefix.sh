# shellcheck shell=bash
# A fresh Wine prefix for one run of a check, sourced by the scripts of tests/wine/.
#   wine_begin                               makes the temporary folder $work; on exit the
#                                            prefix's server is stopped and $work removed
#   wine_prefix_start DIR [--null-display]   makes DIR/prefix, starts its server
#   wine_prefix_stop                         stops that server (only this prefix's)
#   wine_reg ARGS...                         "reg" inside the prefix, output to a file
#   wine_run NAME PROGRAM ARGS...            a Wine program under timeout (see below)
#   wine_cdrom_letter LETTER                 LETTER: a CD-ROM of the mount manager
#   wine_give_letter LETTER                  drive 1 of the installed service gets LETTER
#   require_built FILE...                    ends the check when a file is not built
#   fail TEXT                                reports a failure (prefixed with $current when
#                                            set) and counts it in $failures
# Sets WINEPREFIX, WINEDEBUG and WINE64; all Wine output goes to files under DIR: a
# background service holding a pipe open would hang the caller.

WINE64=${WINE64:-/usr/lib/wine/wine64}
export WINEDEBUG=-all
# No Mono or Gecko: the prefix is made in seconds and nothing asks to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="

wine_prefix_dir=
work=
failures=0
current=
# Commands run on exit after the server has stopped (a script's own clean-up).
wine_exit_hooks=()

wine_finish() {
  local hook
  wine_prefix_stop
  for hook in "${wine_exit_hooks[@]}"; do $hook || true; done
  [[ -z $work ]] || rm -rf "$work"
}

wine_begin() {
  work=$(mktemp -d)
  # No X display unless a script makes one: the checks run headless.
  unset DISPLAY
  trap wine_finish EXIT
}

wine_reg() {
  "$WINE64" reg "$@" >>"$wine_prefix_dir/reg.out" 2>&1
}

# Debian's wrapper starts the server without persistence; keep one running for this
# prefix so that every program after the first starts in tens of milliseconds.
wine_server_restart() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  wineserver -p >>"$wine_prefix_dir/wineserver.out" 2>&1
}

wine_prefix_start() {
  wine_prefix_dir=$1
  local mode=${2:-}
  export WINEPREFIX="$wine_prefix_dir/prefix"
  mkdir -p "$WINEPREFIX"
  wine_server_restart
  "$WINE64" wineboot --init >"$wine_prefix_dir/wineboot.out" 2>&1 || true
  # A crash must end the program, not wait on a dialog.
  wine_reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f || true
  if [[ $mode == --null-display ]]; then
    # Windows without a display: the null graphics driver, read when the server starts.
    wine_reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f
    wine_server_restart
  fi
}

wine_prefix_stop() {
  [[ -n $wine_prefix_dir ]] || return 0
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}

# The Windows form (Z:\...) of an absolute Unix path.
wine_path() {
  local path
  path=$(realpath -m "$1")
  printf 'Z:%s' "${path//\//\\}"
}

# NAME PROGRAM ARGS...: runs a Wine program under timeout ($program_limit seconds, 60 when
# unset), output in $work/NAME.out (without the CRs of text mode) and $work/NAME.err;
# returns its exit code. One that had to be stopped is reported through `fail`.
wine_run() {
  local name=$1 status=0 limit=${program_limit:-60}
  shift
  timeout -k 5 "$limit" "$WINE64" "$@" >"$work/$name.raw" 2>"$work/$name.err" </dev/null || status=$?
  tr -d '\r' <"$work/$name.raw" >"$work/$name.out"
  if [[ $status -eq 124 || $status -eq 137 ]]; then
    fail "$name: did not end within $limit s"
  fi
  return $status
}

fail() {
  echo "FAIL: ${current:+$current: }$*" >&2
  failures=$((failures + 1))
}

require_built() {
  local file
  for file in "$@"; do
    [[ -f $file ]] || { echo "FAIL: $file is not built" >&2; exit 1; }
  done
}

# NAME EXPECTED ARGS...: nimbrovacmd ($cmd_exe) with ARGS must print exactly EXPECTED; a
# difference is reported through `fail`, with both texts.
expect_cmd() {
  local name=$1 expected=$2
  shift 2
  # shellcheck disable=SC2154  # cmd_exe is the sourcing script's
  wine_run "$name" "$cmd_exe" "$@" || true
  if [[ $(cat "$work/$name.out") != "$expected" ]]; then
    fail "$name: nimbrovacmd $* printed:"
    sed 's/^/    /' "$work/$name.out" >&2
    echo "  expected:" >&2
    printf '%s\n' "$expected" | sed 's/^/    /' >&2
  fi
}

# LETTER: GetDriveTypeW says DRIVE_CDROM only for a letter the mount manager knows as a
# CD-ROM. It learns one at start from a dosdevices link to an empty folder and
# HKLM\Software\Wine\Drives, so the server is restarted. A driver that makes the letter
# then replaces the mount manager's \DosDevices\X: with its own drive's name; the link
# should go then (check_driver.sh says why).
wine_cdrom_letter() {
  local letter=${1,,}
  mkdir -p "$work/cdrom"
  ln -s "$work/cdrom" "$WINEPREFIX/dosdevices/$letter:"
  wine_run reg_drives reg add 'HKLM\Software\Wine\Drives' /v "$letter:" /t REG_SZ /d cdrom /f ||
    fail "reg add of the CD-ROM letter failed"
  wine_server_restart
}

# The service's Parameters key names drive 1's letter, as tests/wine/testbed.inf does; the
# service's deletion takes the key away, so it is written before each installation.
wine_give_letter() {
  wine_run reg_letter reg add 'HKLM\System\CurrentControlSet\Services\nimbrova\Parameters' /v DriveLetters /t REG_SZ /d "$1" /f ||
    fail "reg add of the drive letter failed"
}
