#!/usr/bin/env bash
# CTest labels: boot
# The fault points in real UEFI firmware: each boot fails one call of the driver's in OVMF (the
# scenario's boot key "failCall", failed by the test platform's wrapper of that service) and
# boot-check verify fails the same call in the host run, checks that it fired in both, and that
# everything else it compares is the host's: the records byte for byte but the handles, the
# entry status, the PCD writes, build strings, FillUuid calls, variable writes and HII string
# requests, and the driver's variables as stored after it ran. The points are the host's:
# boot-check fault-points lists every call of every service the driver makes on a description
# (FreePool excepted), as the host fault sweep (tests/FaultSweepTest.cpp) fails them.
#
#   quick (the default, CTest's): a spread subset on the reference platform, of each service
#          the first, the last and three calls in between
#   all   (BOOT_FAULTS=all, make boot-faults): every point on the reference platform and on its
#          first boot, the stored UUID never set (boot/scenarios/blank-uuid.json)
#
# Boots run side by side, BOOT_JOBS at a time (default: nproc). Ends with "N fault points, K
# equal to the host" and the failing points grouped by what differed; each failing point's
# description, serial log and verify output are kept in BUILD_DIR/../boot-faults/fault-logs/.
#
# Usage: bash tests/boot-faults.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
set -euo pipefail

. "$(dirname "$0")/lib/boot-test.sh" boot-faults "$@"

mode=${BOOT_FAULTS:-quick}
case $mode in quick|all) ;; *) echo "error: BOOT_FAULTS is quick or all, not $mode" >&2; exit 2 ;; esac

make_images boot-images

if [ "$mode" = quick ]; then
  variants=("reference:$scenarios/reference.json:--spread")
else
  variants=("reference:$scenarios/reference.json:" "first-boot:$scenarios/blank-uuid.json:")
fi

# point VARIANT NAME: boots the point's description and verifies it; the outcome in
# $work/VARIANT.NAME.result ("equal", "differs" or "boot failed").
point() {
  local id=$1.$2 description=$work/$1/$2.json
  if ! boot "$id" "$description"; then
    echo "boot failed" >"$work/$id.result"
  elif "$tool" verify "$description" "$work/$id.log" >"$work/$id.verify" 2>&1; then
    echo equal >"$work/$id.result"
  else
    echo differs >"$work/$id.result"
  fi
  rm -f "$work/$id.fd"
}

started=$(date +%s)
points=()
for variant in "${variants[@]}"; do
  IFS=: read -r name description option <<<"$variant"
  while read -r point service call; do
    points+=("$name.$point")
  done < <("$tool" fault-points "$description" ${option:+"$option"} --write "$work/$name")
done
echo "=== ${#points[@]} fault points ($mode), $boot_jobs boots at a time"
for id in "${points[@]}"; do
  pooled point "${id%%.*}" "${id#*.}"
done
wait

# What differed in a failed verify: the checks that failed, a comparison by its title, with
# numbers left out, so the points that differ alike group together.
differed() {
  awk '/^[^ ]/ { title = $0 }
       /^  FAIL: / { sub(/^  FAIL: /, "")
                     if ($0 ~ /^the host firmware saw otherwise/) $0 = title
                     gsub(/[0-9]+/, "N"); print }' "$1" | sort -u | paste -sd ';' -
}

equal=0
declare -A groups=()
kept=$boot_dir/fault-logs
rm -rf "$kept"
for id in "${points[@]}"; do
  result=$(cat "$work/$id.result" 2>/dev/null || echo "no result")
  if [ "$result" = equal ]; then
    equal=$((equal + 1))
    continue
  fi
  keep_failure "$kept" "$id" "$work/${id%%.*}/${id#*.}.json"
  what=$result
  if [ "$result" = differs ]; then
    what=$(differed "$work/$id.verify")
    # No check failed: verify stopped on its input, in its last line.
    [ -n "$what" ] || what="verify: $(tail -n 1 "$work/$id.verify")"
  fi
  groups[$what]+=" $id"
done

echo "${#points[@]} fault points, $equal equal to the host ($(( $(date +%s) - started )) s)"
if [ ${#groups[@]} -ne 0 ]; then
  for what in "${!groups[@]}"; do
    echo "--- differed: $what"
    echo "   ${groups[$what]}"
  done
  echo "FAILED: descriptions, serial logs and verify output in $kept/" >&2
  exit 1
fi
