#!/usr/bin/env bash
# CTest labels: boot
# The boot sweep: generated platforms booted in OVMF, each checked against the host firmware.
# boot-check generate makes SWEEP_COUNT descriptions from SWEEP_SEED (the same files on any
# machine); each is booted in Debian's OVMF under QEMU (boot/run-qemu.sh), BOOT_JOBS side by side
# (default: the machine's cores), and checked with boot-check verify, as the boot scenarios are
# but with no expectation of their own: the host run on the same description is the expectation.
# A description boot-check scenario refuses (a platform no firmware could hold, e.g. a variable
# OVMF will not store) is counted apart and not booted. Ends with "N platforms, K equal to the
# host", the refusals, and the failures grouped by the first check that failed.
#
# Usage: bash tests/boot-sweep.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
#   SWEEP_SEED (default 1), SWEEP_COUNT (default 100: about 100 s with 6 boots side by side), BOOT_JOBS
# `make boot-sweep SEED=S COUNT=N` runs it. Builds the boot images into BUILD_DIR/../boot-sweep;
# each platform that is not equal to the host keeps its description, serial log and verify's
# output in BUILD_DIR/../boot-sweep/failures/ (emptied at the start).
set -euo pipefail

. "$(dirname "$0")/lib/boot-test.sh" boot-sweep "$@"

seed=${SWEEP_SEED:-1}
count=${SWEEP_COUNT:-100}
failures=$boot_dir/failures

make_images boot-images
rm -rf "$failures"
"$tool" generate "$seed" "$count" "$work/platforms" >/dev/null

# sweep_one NAME: refuses, boots and verifies one platform; its outcome, one line, in
# $work/NAME.result: "equal", "refused: WHY", "boot: WHY" or "differs: the first FAIL line".
sweep_one() {
  local name=$1 description=$work/platforms/$1.json
  local result=$work/$name.result
  local status=0
  "$tool" scenario "$description" "$work/$name.bin" >/dev/null 2>"$work/$name.refused" || status=$?
  if [ "$status" -eq 2 ]; then
    echo "refused: $(sed 's/^boot-check: [^:]*: //' "$work/$name.refused" | head -1)" >"$result"
    return
  elif [ "$status" -ne 0 ]; then
    # Not a refusal: the tool itself could not run.
    echo "scenario: $(head -1 "$work/$name.refused")" >"$result"
    return
  fi
  rm -f "$work/$name.bin"
  if ! boot "$name" "$description"; then
    echo "boot: $(head -1 "$work/$name.run")" >"$result"
  elif "$tool" verify "$description" "$work/$name.log" >"$work/$name.verify" \
      2>&1; then
    echo equal >"$result"
    # A rule the driver's records break here, in OVMF and on the host alike.
    grep -m1 '^  driver: ' "$work/$name.verify" | sed 's/^  driver: /driver: /' \
      >"$work/$name.driver" || true
  else
    local first
    first=$(grep -m1 '^  FAIL: \|^boot-check: ' "$work/$name.verify" || echo "verify failed")
    echo "differs: ${first#  FAIL: }" >"$result"
  fi
  grep -qx 'equal' "$result" || keep_failure "$failures" "$name" "$description"
  rm -f "$work/$name.log" "$work/$name.fd"
}

echo "=== boot sweep: seed $seed, $count platforms, $boot_jobs boots at a time"
for description in "$work"/platforms/*.json; do
  pooled sweep_one "$(basename "$description" .json)"
done
wait

total=0 equal=0 refused=0
declare -A groups=() findings=()
for result in "$work"/*.result; do
  total=$((total + 1))
  line=$(cat "$result")
  case $line in
    equal)
      equal=$((equal + 1))
      finding=$work/$(basename "$result" .result).driver
      if [ -s "$finding" ]; then
        subject=$(sed -E 's/0x[0-9A-Fa-f]+/0x…/g; s/"[^"]*"/"…"/g; s/[0-9]+ bytes/… bytes/g' "$finding" |
          sed -E 's/(has (day|month)) [0-9]+/\1 …/')
        findings[$subject]+=" $(basename "$result" .result)"
      fi
      ;;
    refused:*) refused=$((refused + 1)) ;;
    *)
      # The same check on other handles or sizes is the same difference.
      subject=$(sed -E 's/0x[0-9A-Fa-f]+/0x…/g; s/[0-9]+ bytes/… bytes/g' <<<"$line")
      groups[$subject]+=" $(basename "$result" .result)"
      ;;
  esac
done
booted=$((total - refused))
echo "$total platforms, $equal equal to the host ($booted booted, $refused refused by" \
  "boot-check scenario: OVMF would not hold them)"
if [ "$refused" -ne 0 ]; then
  grep -h '^refused:' "$work"/*.result |
    sed -E 's/^refused: key "[^"]*": //; s/attributes 0x[0-9A-F]+/attributes …/; s/; the boot test.*//' |
    sort | uniq -c | sed -E 's/^ *([0-9]+) /  \1 x refused: /'
fi
if [ ${#findings[@]} -ne 0 ]; then
  echo "  the driver's own findings, its records in OVMF and on the host breaking a rule alike:"
  for subject in "${!findings[@]}"; do
    read -ra names <<<"${findings[$subject]}"
    echo "    ${#names[@]} x $subject"
  done
fi
for subject in "${!groups[@]}"; do
  read -ra names <<<"${groups[$subject]}"
  echo "  ${#names[@]} x $subject:${groups[$subject]}"
  failed+=("$subject")
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: $((booted - equal)) of $booted booted platforms differ from the host" \
    "(descriptions, serial logs and verify's output in $failures/)" >&2
  exit 1
fi
echo "all $booted booted platforms equal to the host"
