#!/bin/bash
# Checks the Windows build of nimbrovacmd: its resources (read back from the .exe), and
# its console output when run under Wine in a fresh prefix.
# Usage: check_cli.sh NIMBROVACMD_EXE BANNER_USAGE_FILE
#
# BANNER_USAGE_FILE holds the bytes the program writes; the C runtime's text mode turns
# every "\n" into "\r\n" on the way out, so the first line's "\r\n\r\n" arrives as
# "\r\r\n\r\r\n".
set -euo pipefail

exe=$(realpath "$1")
expected_lf=$(realpath "$2")
windres=${WINDRES:-x86_64-w64-mingw32-windres}

# shellcheck source=tests/wine/prefix.sh
source "$(dirname "$0")/prefix.sh"
wine_begin

# --- Resources -----------------------------------------------------------------------
"$windres" -i "$exe" -O rc -o "$work/resources.rc"
for needle in \
    '1 24 /* RT_MANIFEST */' \
    'name=""Microsoft.Windows.Common-Controls"" version=""6.0.0.0""' \
    'requestedExecutionLevel level=""asInvoker""' \
    '>true</dpiAware>' \
    '{e2011457-1546-43c5-a5fe-008deee3d3f0}' \
    '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' \
    '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}' \
    '{1f676c76-80e1-4239-95bb-83d0f6d0da78}' \
    '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' \
    'LANGUAGE 9, 1' \
    'FILEVERSION 2, 2, 2, 0' \
    'PRODUCTVERSION 2, 2, 2, 0' \
    'BLOCK "040904B0"' \
    'VALUE "ProductName", "Nimbrova"' \
    'VALUE "FileDescription", "Nimbrova Cmd"' \
    'VALUE "InternalName", "nimbrovacmd"' \
    'VALUE "FileVersion", "2.2.2.0"' \
    'VALUE "ProductVersion", "2.2.2.0"' \
    'VALUE "OriginalFilename", "nimbrovacmd.exe"' \
    'VALUE "Translation", 0x409, 1200' \
    '20 "BINRES"' \
    '"CatalogFile=nimbrova.cat\r\n"' \
    '"PROVIDER=""The Nimbrova developers""\r\n"' \
    '21 "BINRES"'; do
  grep -qF -- "$needle" "$work/resources.rc" || fail "resource text missing: $needle"
done

# --- Console output under Wine ---------------------------------------------------------
sed 's/$/\r/' "$expected_lf" >"$work/expected_crlf"

wine_prefix_start "$work"

run_case() {
  local name=$1 expected=$2
  shift 2
  local status=0
  timeout -k 5 60 "$WINE64" "$exe" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null || status=$?
  if [[ $status -ne 0 ]]; then
    fail "$name: exit code $status, expected 0"
    head -20 "$work/$name.err" >&2
  elif ! cmp -s "$expected" "$work/$name.out"; then
    fail "$name: standard output differs"
    diff <(od -c "$expected") <(od -c "$work/$name.out") | head -20 >&2 || true
  fi
}

run_case no_arguments "$work/expected_crlf"
run_case help_switch "$work/expected_crlf" /?
run_case too_long_argument /dev/null "$(printf 'p%.0s' $(seq 260))"

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) of the Windows build failed" >&2
  exit 1
fi
echo "Windows build checks passed"
