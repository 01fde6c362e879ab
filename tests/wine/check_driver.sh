#!/bin/bash
# Runs nimbrovacmd.exe end to end under Wine against the test-bed driver (nimbrova.sys,
# docs/testbed-driver.md), in a fresh prefix:
#   - E: is made a CD-ROM letter of Wine's mount manager, then the driver is installed with
#     E: as the letter of drive 1: as a legacy kernel service (sc create / sc start), or
#     with --pnp as the function driver of a root-enumerated device node through SetupAPI
#     (pnp_install.exe and tests/wine/testbed.inf);
#   - nimbrovacmd lists, mounts (by number and by letter), unmounts, and refuses a
#     missing file with its message;
#   - adapter_probe.exe sends what the client never sends (malformed requests, mount
#     descriptions to refuse) and checks the drive letter's device; the adapter must
#     answer after each;
#   - sc stop (--pnp: removing the device node) removes the driver's names: nimbrovacmd
#     then finds no adapter.
# Usage: check_driver.sh BUILD_WIN_DIR [--pnp]
#
# Every Wine program runs under `timeout`; the prefix's server is stopped at the end and
# on any failure.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath "$1")
pnp=0
[[ ${2:-} == --pnp ]] && pnp=1
cmd_exe=$build/src/cli/nimbrovacmd.exe
probe_exe=$build/tests/wine/adapter_probe.exe
install_exe=$build/tests/wine/pnp_install.exe
driver_sys=$build/src/testbed/nimbrova.sys

letter=E

# shellcheck source=tests/wine/prefix.sh
source "$here/prefix.sh"
require_built "$cmd_exe" "$probe_exe" "$install_exe" "$driver_sys"
wine_begin


started=$SECONDS
wine_prefix_start "$work"

# --- The CD-ROM letter ---------------------------------------------------------------------
# The driver replaces the mount manager's \DosDevices\E: with its own drive's name.
wine_cdrom_letter "$letter"

# --- The driver ---------------------------------------------------------------------------------
if [[ $pnp -eq 1 ]]; then
  # A driver package: the INF, the driver and some catalog file beside them.
  mkdir -p "$work/package"
  cp "$here/testbed.inf" "$work/package/nimbrova.inf"
  cp "$driver_sys" "$work/package/nimbrova.sys"
  : >"$work/package/nimbrova.cat"
  wine_run install "$install_exe" install "$(wine_path "$work/package/nimbrova.inf")" ||
    fail "pnp_install: $(cat "$work/install.out")"
else
  cp "$driver_sys" "$WINEPREFIX/drive_c/windows/system32/drivers/nimbrova.sys"
  wine_run sc_create sc create nimbrova type= kernel start= demand \
    binPath= 'C:\windows\system32\drivers\nimbrova.sys' || fail "sc create: $(cat "$work/sc_create.out")"
  wine_give_letter "$letter"
  wine_run sc_start sc start nimbrova || true
fi
wine_run sc_query sc query nimbrova || true
if ! grep -q 'RUNNING' "$work/sc_query.out"; then
  fail "the driver did not start:"
  cat "$work"/sc_start.out "$work"/install.out "$work/sc_query.out" >&2 2>/dev/null || true
  exit 1
fi
# With the folder's link in place, every open of \\.\E: makes Wine look for the folder's
# device in the host's mount table, stat-ing each mount point: a hung mount of the host
# (a dead FUSE file system) blocks it. Without the link the open goes straight to the
# driver's name; the mount manager still knows E: as a CD-ROM and Wine still lists the
# letter.
rm "$WINEPREFIX/dosdevices/${letter,,}:"
echo "prefix and driver ready in $((SECONDS - started)) s"

# --- nimbrovacmd end to end ---------------------------------------------------------------------
mkdir -p "$work/discs"
cp "$root/tests/data/iso/libcdio__copying.iso" "$work/discs/first.iso"
cp "$root/tests/data/iso/libcdio__copying-rr.iso" "$work/discs/second.iso"
first=$(wine_path "$work/discs/first.iso")
second=$(wine_path "$work/discs/second.iso")
missing=$(wine_path "$work/discs/missing.iso")

expect_cmd list_empty "1 $letter: " -l
expect_cmd mount_first "Mount $first to drive 1 succeed" -m "$first"
expect_cmd list_first "1 $letter: $first" -l
expect_cmd mount_by_letter "Mount $second to drive 1 succeed" "-m:$letter" "$second"
expect_cmd list_second "1 $letter: $second" -l
expect_cmd unmount_all "Unmount all" -u
expect_cmd list_after_unmount "1 $letter: " -l
expect_cmd mount_missing "Error: Can't find the file: $missing, mount failed!" -m "$missing"
expect_cmd list_after_missing "1 $letter: " -l

# --- Requests the client never sends -----------------------------------------------------------
status=0
wine_run probe "$probe_exe" "$first" "$letter" || status=$?
if [[ $status -ne 0 ]]; then
  fail "adapter_probe ended with $status:"
  grep -v '^ok ' "$work/probe.out" | sed 's/^/    /' >&2 || true
fi
expect_cmd list_after_probe "1 $letter: " -l

# --- Unloading -------------------------------------------------------------------------------------
if [[ $pnp -eq 1 ]]; then
  wine_run remove "$install_exe" remove || fail "pnp_install remove: $(cat "$work/remove.out")"
else
  wine_run sc_stop sc stop nimbrova || true
fi
expect_cmd list_after_stop "" -l

if [[ $failures -ne 0 ]]; then
  echo "driver checks: $failures failed" >&2
  exit 1
fi
echo "driver checks ($([[ $pnp -eq 1 ]] && echo PnP || echo legacy) start) passed ($(grep -c '^ok ' "$work/probe.out") probe cases) in $((SECONDS - started)) s"
