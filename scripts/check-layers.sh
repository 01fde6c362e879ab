#!/bin/bash
# Checks the layers of src/ (src/layers.txt):
#   - every folder of src/ is listed, and lists only folders listed before it (no cycles);
#   - every #include "folder/..." of a source names its own folder or one it may include;
#   - product code outside platform/ and adapterd/ (and the win32/ and posix/ folders of
#     the window and driver code) includes no operating-system header;
#   - given a build folder, nimbrova-adapter links no library of the client.
# Usage: check-layers.sh [build folder]. Prints each fault; exits 1 when there is one.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
src=$root/src
build=${1:-}
faults=0
fault() { echo "layers: $*"; faults=$((faults + 1)); }

declare -A allowed=()
declare -A position=()
order=0
while read -r line; do
  line=${line%%#*}
  [[ $line =~ ^[[:space:]]*$ ]] && continue
  folder=${line%%:*}
  folder=${folder//[[:space:]]/}
  deps=${line#*:}
  position[$folder]=$order
  order=$((order + 1))
  allowed[$folder]=" $folder "
  for dep in $deps; do
    if [[ -z ${position[$dep]+x} ]]; then
      fault "src/layers.txt: $folder may include $dep, which is not listed before it"
    fi
    allowed[$folder]+="$dep "
  done
done < "$src/layers.txt"

for dir in "$src"/*/; do
  name=$(basename "$dir")
  [[ -n ${allowed[$name]+x} ]] || fault "src/$name is not in src/layers.txt"
done

# Headers that only platform/ (and the service and the Windows-only UI code) may include.
os_headers='windows\.h|winioctl\.h|setupapi\.h|unistd\.h|fcntl\.h|poll\.h|dirent\.h|signal\.h|pthread\.h|sys/[a-z_]+\.h|netinet/[a-z_]+\.h|arpa/[a-z_]+\.h|linux/[a-z_]+\.h'

while IFS= read -r file; do
  relative=${file#"$src"/}
  folder=${relative%%/*}
  [[ -n ${allowed[$folder]+x} ]] || continue
  while IFS= read -r hit; do
    number=${hit%%:*}
    included=${hit#*:}
    included=${included#*\"}
    target=${included%%/*}
    [[ $included == */* ]] || continue
    [[ -n ${allowed[$target]+x} ]] || continue  # not a folder of src/
    if [[ ${allowed[$folder]} != *" $target "* ]]; then
      fault "src/$relative:$number includes $target/ (src/layers.txt does not allow $folder -> $target)"
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed 's/:.*include[[:space:]]*/:/')

  case $relative in
    platform/* | adapterd/* | */win32/* | */posix/* | *_test.cc | *_test_util.* | */test_files.h | *_fuzz.cc) continue ;;
  esac
  while IFS= read -r hit; do
    fault "src/$relative:${hit%%:*} includes an operating-system header (${hit#*:}); only platform/ calls the system"
  done < <(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($os_headers)>" "$file" | sed 's/:[[:space:]]*#[[:space:]]*include[[:space:]]*/:/')
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cc' \) | sort)

if [[ -n $build ]]; then
  ninja_file=$build/build.ninja
  if [[ ! -f $ninja_file ]]; then
    fault "no build.ninja in $build"
  else
    # The link edge of the adapter and the libraries it names.
    link=$(awk '/^build src\/adapterd\/nimbrova-adapter:/ {found=1} found {print; if ($0 !~ /\$$/) exit}' "$ninja_file")
    [[ -n $link ]] || fault "no link step of nimbrova-adapter in $ninja_file"
    for client in cli mount image cue descriptor loader adapter ui driverpkg; do
      if [[ $link =~ libnimbrova_${client}\.a ]]; then
        fault "nimbrova-adapter links libnimbrova_${client}.a, a library of the client"
      fi
    done
  fi
fi

if ((faults > 0)); then
  echo "layers: $faults fault(s)"
  exit 1
fi
echo "layers: src/ keeps its layers"
