#!/usr/bin/env bash
# The driver's rooms include only each other and the freestanding headers: every file under
# firmware/, core/, sources/, resources/ and records/ is compiled into the image too, where
# host/, tools/, boot/ and the C++ library do not exist. firmware/ is the bottom room: it holds
# the interfaces and the base library, and includes nothing of the driver's logic. The check
# runs on the tree, then on a copy with a host include slipped into one driver file, which it
# must refuse (so a check that passes everything cannot pass here).
#
# Usage: bash tests/driver-includes.sh SOURCE_DIR [BUILD_DIR]
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 SOURCE_DIR [BUILD_DIR]" >&2
  exit 2
fi
source_dir=$1

rooms="firmware core sources resources records"
freestanding="stdint.h stddef.h stdarg.h"

# check-tree DIR: one line per include that leaves its room's rules; status 1 when there is one.
check_tree() {
  local dir=$1 bad=0 room file line target top
  for room in $rooms; do
    [ -d "$dir/$room" ] || { echo "$room/: missing"; bad=1; continue; }
    while IFS= read -r -d '' file; do
      while IFS= read -r line; do
        target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]*)[>"].*/\1/' \
          <<<"${line#*:}")
        top=${target%%/*}
        if [[ $target != */* ]]; then
          [[ " $freestanding " == *" $target "* ]] && continue
        elif [ "$room" = firmware ]; then
          [ "$top" = firmware ] && continue
        elif [[ " $rooms " == *" $top "* ]]; then
          continue
        fi
        echo "${file#"$dir"/}:${line%%:*}: includes $target"
        bad=1
      done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" || true)
    done < <(find "$dir/$room" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
  done
  return $bad
}

if ! check_tree "$source_dir"; then
  echo "driver-includes: a driver file includes something outside the driver's rooms" >&2
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for room in $rooms; do cp -r "$source_dir/$room" "$scratch/"; done
victim=$(find "$scratch/records" -name '*.cpp' | sort | head -n 1)
printf '#include "host/HostFirmware.h"\n' >>"$victim"
if check_tree "$scratch" >"$scratch/found"; then
  echo "driver-includes: a host include in ${victim#"$scratch"/} went unnoticed" >&2
  exit 1
fi
grep -q 'includes host/HostFirmware.h' "$scratch/found" || {
  echo "driver-includes: the slipped-in include was not the one named:" >&2
  cat "$scratch/found" >&2
  exit 1
}
