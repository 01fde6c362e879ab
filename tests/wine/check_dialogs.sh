#!/bin/bash
# Checks the windows of the Windows build under Wine, headless (Wine's null graphics
# driver): the program's install question, and LinkMessageBox, the Login dialog and the
# progress dialog through dialog_demo.
# dialog_probe, run inside the same prefix, finds each dialog, writes down its controls
# and acts on it as a user would (a button, Escape, Return, the close button).
# Usage: check_dialogs.sh BUILD_WIN_DIR
#
# Every Wine program runs under `timeout`, and the prefix's server is stopped at the end
# and on any failure, so a dialog that never ends cannot hang the caller.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
cmd_exe=$build/src/cli/nimbrovacmd.exe
probe_exe=$build/tests/wine/dialog_probe.exe
demo_exe=$build/tests/wine/dialog_demo.exe

# Seconds: a program with a box, one probe, the wait for a dialog inside the probe (ms).
program_limit=60
probe_limit=30
dialog_wait_ms=15000
# How long a box that must stay is watched after an action that must not end it.
stay_ms=700

# shellcheck source=tests/wine/prefix.sh
source "$here/prefix.sh"
require_built "$cmd_exe" "$probe_exe" "$demo_exe"
# On exit, whatever happened, every program left in this prefix ends with its server.
wine_begin

failures=0
passed=0
case_failed=0
current=
fail() {
  echo "FAIL: $current: $*" >&2
  case_failed=1
}

started=$SECONDS
wine_prefix_start "$work" --null-display
# The first program that asks for windows starts the prefix's desktop. One probe that
# finds nothing starts it here, so that the two programs of the first case do not both
# start it at once.
timeout -k 5 "$probe_limit" "$WINE64" "$probe_exe" --timeout 0 describe "no such window" \
  >"$work/warm.out" 2>&1 </dev/null || true
echo "prefix ready in $((SECONDS - started)) s"

# --- Running a program with a dialog and the probe beside it ----------------------------
program_pid=
start_program() {  # NAME EXE ARGS...: in the background, output in $work/NAME.out/.err
  local name=$1
  shift
  timeout -k 5 "$program_limit" "$WINE64" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null &
  program_pid=$!
}

program_status=
finish_program() {  # waits for the program of start_program; 124 when it had to be killed
  program_status=0
  if [[ $case_failed -ne 0 ]]; then
    # Its dialog may still be open: end it now rather than at the time limit.
    sleep 1
    kill -TERM "$program_pid" 2>/dev/null || true
  fi
  wait "$program_pid" || program_status=$?
  if [[ $case_failed -eq 0 && ($program_status -eq 124 || $program_status -eq 137) ]]; then
    fail "the program did not end within $program_limit s"
  fi
}

# NAME ARGS...: one run of dialog_probe, its lines appended to $work/NAME.probe. A probe
# that Wine ends before it has found any window (a status the probe never gives) is run
# once more: the dialog it looks for is still waiting, and nothing was done to it.
probe() {
  local name=$1 status _
  shift
  for _ in 1 2; do
    status=0
    echo "# probe $*" >>"$work/$name.probe"
    timeout -k 5 "$probe_limit" "$WINE64" "$probe_exe" --timeout "$dialog_wait_ms" "$@" \
      >"$work/$name.step" 2>>"$work/$name.probe.err" </dev/null || status=$?
    cat "$work/$name.step" >>"$work/$name.probe"
    [[ $status -ne 0 && $status -ne 2 && $status -ne 3 ]] || break
    grep -q '^window ' "$work/$name.step" && break
    echo "# dialog_probe ended with $status before it found a window" >>"$work/$name.probe"
  done
  case $status in
    0) ;;
    2) fail "no dialog came (probe $*)" ;;
    3) fail "the dialog has no such control (probe $*)" ;;
    *) fail "dialog_probe ended with $status (probe $*)" ;;
  esac
  return 0
}

# --- Reading the probe's description (the last one of a step, in $work/NAME.step) ----
control_line() {  # NAME ID: the line of the control with that id
  grep -E "^control .* id=$2 " "$work/$1.step" | head -1 || true
}

field() {  # LINE KEY: the value of key=value, a quoted value without its quotes
  local line=" $1" key=$2
  local quoted=" $key=\"(([^\"\\\\]|\\\\.)*)\"" plain=" $key=([^ ]*)"
  if [[ $line =~ $quoted ]]; then
    printf '%s' "${BASH_REMATCH[1]}"
  elif [[ $line =~ $plain ]]; then
    printf '%s' "${BASH_REMATCH[1]}"
  fi
}

# The text as the probe quotes it: backslashes and quotes escaped, "\n" kept as written
# (the cases write line breaks as \n, which the demo turns into real ones).
quoted_text() {
  local text=${1//\"/\\\"}
  printf '%s' "$text"
}

# CHECK NAME WORD: one word of a case's checks against the last description.
#   caption=TEXT   the dialog's caption
#   buttons=A,B    the push buttons, by id, in the order of the dialog's children
#   label=ID:TEXT  a button's text, its accelerator marks (&) left out
#   default=ID     DM_GETDEFID names ID, that button is BS_DEFPUSHBUTTON, no other is
#   defpush=ID     that button is BS_DEFPUSHBUTTON, no other is (DM_GETDEFID not asked)
#   icon=ID:HEX    a static icon control with that id that holds an icon, made from the
#                  user32 ordinal HEX (7F01 error, 7F02 question, 7F03 warning,
#                  7F04 information)
#   text=static    the text in a Static (id 0xFFFF, SS_NOPREFIX) exactly as given
#   text=link      the text in a SysLink (id 50), and no Static carries it
#   noicon         no static icon control
check() {
  local name=$1 word=$2 text=${3:-}
  local key=${word%%=*} value=${word#*=} line
  case $key in
    caption)
      line=$(grep -E '^window ' "$work/$name.step" | head -1 || true)
      [[ $(field "$line" caption) == "$value" ]] || fail "caption is \"$(field "$line" caption)\", expected \"$value\""
      ;;
    buttons)
      local ids
      ids=$(grep -E '^control class="Button" .* defpush=' "$work/$name.step" |
            sed -E 's/.* id=([0-9]+) .*/\1/' | paste -sd, - || true)
      [[ $ids == "$value" ]] || fail "push buttons are [$ids], expected [$value]"
      ;;
    label)
      local label
      line=$(control_line "$name" "${value%%:*}")
      label=$(field "$line" text)
      [[ ${label//&/} == "${value#*:}" ]] || fail "button ${value%%:*} says \"$label\", expected \"${value#*:}\""
      ;;
    default | defpush)
      if [[ $key == default ]]; then
        grep -qx "defid id=$value" "$work/$name.step" || fail "DM_GETDEFID: $(grep '^defid' "$work/$name.step"), expected $value"
      fi
      while IFS= read -r line; do
        local id expected=0
        id=$(field "$line" id)
        [[ $id == "$value" ]] && expected=1
        [[ $(field "$line" defpush) == "$expected" ]] || fail "button $id has defpush=$(field "$line" defpush), expected $expected"
      done < <(grep -E '^control class="Button" .* defpush=' "$work/$name.step")
      ;;
    icon)
      line=$(control_line "$name" "${value%%:*}")
      [[ $(field "$line" class) == Static && $(field "$line" icon) == 1 &&
         $(field "$line" text) == "\\uFFFF\\u${value#*:}" ]] ||
        fail "no icon control with id ${value%%:*} made from ordinal ${value#*:} (${line:-none})"
      ;;
    text)
      local want static link
      want=$(quoted_text "$text")
      static=$(control_line "$name" 65535)
      link=$(control_line "$name" 50)
      if [[ $value == static ]]; then
        [[ $(field "$static" class) == Static && $(field "$static" text) == "$want" ]] ||
          fail "no Static (id 65535) with the text \"$want\" (${static:-none})"
        local style
        style=$(field "$static" style)
        (( ${style:-0} & 0x80 )) || fail "the text's Static lacks SS_NOPREFIX (${static:-none})"
        [[ -z $link ]] || fail "a control with id 50 beside a text without links: $link"
      else
        [[ $(field "$link" class) == SysLink ]] || fail "no SysLink with id 50 (${link:-none})"
        [[ $(field "$static" text) != "$want" ]] || fail "a Static shows the marked-up text: $static"
      fi
      ;;
    noicon)
      ! grep -qE '^control class="Static" .* icon=' "$work/$name.step" || fail "an icon in a box without one"
      ;;
    *) echo "check_dialogs.sh: unknown check $word" >&2; exit 2 ;;
  esac
}

# STEP NAME ACTION[:ID]=AFTER: one action on the box; AFTER is "gone" or "open". Fails
# (and the case takes no further step) when the box is not as expected afterwards.
step() {
  local name=$1 word=$2 caption=$3
  local action=${word%%=*} after=${word#*=} id='' settle=$stay_ms
  if [[ $action == *:* ]]; then
    id=${action#*:}
    action=${action%%:*}
  fi
  [[ $after == gone ]] && settle=5000
  probe "$name" --settle "$settle" "$action" "$caption" ${id:+"$id"}
  grep -qx "after window=$after" "$work/$name.step" && return 0
  fail "after $action${id:+ $id} the box is $(sed -n 's/^after window=//p' "$work/$name.step"), expected $after"
  return 1
}

end_case() {
  if [[ $case_failed -ne 0 ]]; then
    failures=$((failures + 1))
    {
      echo "--- $current: probe"
      cat "$work/$current.probe" 2>/dev/null || true
      echo "--- $current: program output"
      cat "$work/$current.out" "$work/$current.err" 2>/dev/null | head -20 || true
      echo "--- $current: dialog_probe's errors"
      head -20 "$work/$current.probe.err" 2>/dev/null || true
    } >&2
  else
    passed=$((passed + 1))
    echo "ok: $current"
  fi
  case_failed=0
}

# --- The install question of nimbrovacmd -m ---------------------------------------------
# No driver answers in a fresh prefix, so a mount asks first. Cancel (or Escape) ends the
# program with nothing printed and nothing started; OK relaunches the program with -xi:0
# (ShellExecuteExW "runas"; Wine starts it as a plain child), which installs the package's
# driver (the test bed) through SetupAPI; the program then finds the adapter and mounts
# the image on drive 1. It is the last of these cases: the prefix keeps the driver.
install_text='Nimbrova will now install its driver which is required to create a virtual CD-ROM.\n\nDo you want to continue?'
mkdir -p "$work/disc"
echo 'a file on the disc' >"$work/disc/readme.txt"
image=$work/disc.iso
xorriso -as mkisofs -quiet -V DISC -o "$image" "$work/disc" >"$work/xorriso.out" 2>&1 ||
  { echo "FAIL: xorriso: $(cat "$work/xorriso.out")" >&2; exit 1; }
image_path=$(wine_path "$image")

# name | action on the question | what must follow
install_cases=(
  "install_cancel|click:2|no-child"
  "install_escape|escape|no-child"
  "install_ok|click:1|relaunch"
)
for entry in "${install_cases[@]}"; do
  IFS='|' read -r current action outcome <<<"$entry"
  id=
  if [[ $action == *:* ]]; then
    id=${action#*:}
    action=${action%%:*}
  fi
  start_program "$current" "$cmd_exe" -m "$image_path"
  probe "$current" --process nimbrovacmd.exe --follow-child --settle 5000 "$action" "Nimbrova Lite" ${id:+"$id"}
  for word in "caption=Nimbrova Lite" buttons=1,2 label=1:OK label=2:Cancel default=1 icon=20:7F04 text=static; do
    check "$current" "$word" "$install_text"
  done
  finish_program
  grep -qx 'after window=gone' "$work/$current.step" || fail "the question stayed open"
  [[ $program_status -eq 0 ]] || fail "exit code $program_status, expected 0"
  if [[ $outcome == no-child ]]; then
    grep -qx 'child none' "$work/$current.step" || fail "a process was started: $(grep '^child' "$work/$current.step")"
    [[ ! -s $work/$current.out ]] || fail "printed: $(head -c 200 "$work/$current.out")"
  else
    child=$(grep '^child pid=' "$work/$current.step" || true)
    [[ $(field "$child" exe) == nimbrovacmd.exe && $(field "$child" cmdline) == *'" -xi:0' ]] ||
      fail "no relaunch with -xi:0 (${child:-no child})"
    grep -qx 'child-exit code=0' "$work/$current.step" ||
      fail "the relaunched program: $(grep '^child-exit' "$work/$current.step" || echo 'no exit')"
    got=$(tr -d '\r' <"$work/$current.out")
    [[ $got == "Mount $image_path to drive 1 succeed" ]] || fail "printed \"$got\", expected the mount"
    # The installed driver has one drive, without a letter, that holds the image.
    timeout -k 5 "$program_limit" "$WINE64" "$cmd_exe" -l >"$work/$current.list" 2>>"$work/$current.err" </dev/null || true
    got=$(tr -d '\r' <"$work/$current.list")
    [[ $got == "1 1 $image_path" ]] || fail "-l printed \"$got\", expected \"1 1 $image_path\""
  fi
  end_case
done

# --- LinkMessageBox through dialog_demo --------------------------------------------
# name | style | caption | text | steps, in order | result | checks of the first description
box_cases=(
  # The one button of an OK box has the id of Cancel, as in the system's box, so that
  # Escape and the close button reach it; every answer of an OK box is OK.
  "error_ok|0x10|Nimbrova Lite|The cue sheet has an error in line 7.|click:2=gone|1|buttons=2 label=2:OK default=2 icon=20:7F01 text=static"
  "error_escape|0x10|Nimbrova Lite|The cue sheet has an error in line 7.|escape=gone|1|buttons=2"
  "error_close|0x10|Nimbrova Lite|The cue sheet has an error in line 7.|close=gone|1|buttons=2"
  "okcancel_escape|0x31|Nimbrova Lite|Continue?|escape=gone|2|buttons=1,2 label=1:OK label=2:Cancel default=1 icon=20:7F03"
  "yesno_escape_and_close_do_nothing|0x24|Nimbrova Lite|Replace it?|escape=open close=open click:6=gone|6|buttons=6,7 label=6:Yes label=7:No default=6 icon=20:7F02"
  "defbutton2_enter_is_cancel|0x131|Nimbrova Lite|Continue?|enter=gone|2|buttons=1,2 default=2"
  "no_icon|0x1|Nimbrova Lite|Continue?|click:1=gone|1|buttons=1,2 default=1 noicon"
  "link_text|0x10|Nimbrova Lite|Line one\\nSee <a>the page</a> for more.|click:2=gone|1|text=link"
  "plain_text_keeps_markup_characters|0x40|Nimbrova Lite|Sizes < 2 GB & more\\n<b>not a link</b>|click:2=gone|1|text=static icon=20:7F04"
)
for entry in "${box_cases[@]}"; do
  IFS='|' read -r current style caption text steps result checks <<<"$entry"
  start_program "$current" "$demo_exe" "$style" "$caption" "$text"
  first=1
  for word in $steps; do
    step "$current" "$word" "$caption" || ended=1
    if [[ $first -eq 1 ]]; then
      for check_word in "caption=$caption" $checks; do check "$current" "$check_word" "$text"; done
      first=0
    fi
    [[ ${ended:-0} -eq 0 ]] || break
  done
  ended=0
  finish_program
  # The C runtime writes "\r\n".
  got=$(tr -d '\r' <"$work/$current.out")
  [[ $got == "result $result" ]] || fail "the box returned \"$got\", expected result $result"
  end_case
done

# --- The Login dialog through dialog_demo ------------------------------------------------
# Wine has no network: every connection fails at once (1222), which shows the system's text
# in an error box above the dialog; the dialog stays for another try, and Cancel ends it.
current=login_failed_connection_then_cancel
start_program "$current" "$demo_exe" login '\\server\share\discs\disc.iso'
probe "$current" --process dialog_demo.exe settext Login 50 alice
for word in caption=Login buttons=1,2 label=1:OK label=2:Cancel default=1; do check "$current" "$word"; done
line=$(control_line "$current" 3)
[[ $(field "$line" text) == 'Enter your credentials to connect to: server' ]] || fail "the caption text: ${line:-none}"
line=$(control_line "$current" 51)
style=$(field "$line" style)
if ! [[ $(field "$line" class) == Edit ]] || ! (( ${style:-0} & 0x20 )); then
  fail "the password box is not ES_PASSWORD: ${line:-none}"
fi
line=$(control_line "$current" 6)
[[ $(field "$line" text) == '&Remember my credentials' ]] || fail "the check box: ${line:-none}"
probe "$current" --process dialog_demo.exe settext Login 51 secret
step "$current" click:1=open Login
probe "$current" --process dialog_demo.exe --settle 5000 click "Nimbrova Lite" 2
check "$current" icon=20:7F01
grep -q secret "$work/$current.step" && fail "the error box shows the password"
grep -qx 'after window=gone' "$work/$current.step" || fail "the error box stayed"
step "$current" click:2=gone Login
finish_program
got=$(tr -d '\r' <"$work/$current.out")
[[ $got == 'login cancelled' ]] || fail "the dialog ended with \"$got\", expected login cancelled"
end_case

# --- The progress dialog through dialog_demo ---------------------------------------------
# A scan of about 20 s: the dialog shows the file and a moving percentage; Cancel stops the
# scan. A scan of 1 s ends by itself, the dialog closed by the scan.
current=progress_cancel
start_program "$current" "$demo_exe" progress 20
probe "$current" --process dialog_demo.exe describe '*'
line=$(control_line "$current" 3)
[[ $(field "$line" text) == 'Recreate seek table for: C:\\music\\album.flac.\nThis can take up to 20 seconds, please wait a moment.' ]] ||
  fail "the message: ${line:-none}"
line=$(control_line "$current" 50)
[[ $(field "$line" class) == msctls_progress32 ]] || fail "no progress bar: ${line:-none}"
line=$(control_line "$current" 4)
[[ $(field "$line" text) =~ ^[0-9]+\.[0-9]%\ Time\ Elapsed:\ [0-9]+\ s$ ]] || fail "the progress line: ${line:-none}"
check "$current" label=2:Cancel
step "$current" click:2=gone '*'
finish_program
got=$(tr -d '\r' <"$work/$current.out")
[[ $got =~ ^progress\ cancelled=1\ percent=([0-9]+)$ && ${BASH_REMATCH[1]} -lt 100 ]] ||
  fail "the scan ended with \"$got\", expected a cancel before the end"
end_case

current=progress_runs_to_the_end
start_program "$current" "$demo_exe" progress 1
finish_program
got=$(tr -d '\r' <"$work/$current.out")
[[ $got == 'progress cancelled=0 percent=99' ]] || fail "the scan ended with \"$got\""
end_case

echo "the dialogs under Wine took $((SECONDS - started)) s"
echo "dialogs: $passed passed, $failures failed"
[[ $failures -eq 0 ]]
