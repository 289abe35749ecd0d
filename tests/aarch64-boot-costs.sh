#!/usr/bin/env bash
# CTest labels: boot aarch64
# The AArch64 boot programs' tick counter, PMCCNTR_EL0 (boot/BootRecorder.h), counts guest
# instructions under -icount shift=0 as the TSC does on x86-64, so that make boot-bench
# ARCH=aarch64 gives instruction counts: two boots of the reference platform under -icount
# (boot/run-qemu.sh --icount), each accepted by boot-check costs (its calibration's two reads
# some instructions apart, at most 16) and both giving the same StartImage figures, every one of
# them (the driver's and the empty image's StartImage and the driver's split by service); a boot
# without -icount, where the counter is a clock, refused by boot-check costs (status 2).
# LoadImage is not held to the instruction here: it reads the image from the FAT drive, and the
# firmware polls the virtio disk for the read, a number of times that follows the host's timing
# (two boots of the same image have differed by 12 of 432,000 instructions); on x86-64 OVMF's
# LoadImage was the same in every boot.
# A counter that does not run, or the generic timer (cntvct_el0, one tick for 16 instructions),
# reads the calibration's two reads alike, which boot-check costs refuses.
#
# Usage: bash tests/aarch64-boot-costs.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
# Builds the boot images into BUILD_DIR/../aarch64/boot-costs with make boot-images ARCH=aarch64.
set -euo pipefail

. "$(dirname "$0")/lib/aarch64.sh" --here "$@"
. "$(dirname "$0")/lib/boot-test.sh" boot-costs "$@"

make_images boot-images
aarch64_images "$boot_dir" || exit 1
start first boot first "$scenarios/reference.json" --icount
start second boot second "$scenarios/reference.json" --icount
start clock boot clock "$scenarios/reference.json"
wait_boots
show_runs

for name in first second; do
  echo "=== $name, under -icount"
  if [ -f "$work/$name.log" ] && "$tool" costs "$work/$name.log" >"$work/$name.costs" 2>&1; then
    echo "  ok: boot-check costs gives its figures"
    grep -A1 '^  the driver  ' "$work/$name.costs" | sed 's/^/  /'
  else
    echo "  FAIL: boot-check costs refused the boot:"
    sed 's/^/    /' "$work/$name.costs" 2>/dev/null || true
    failed+=("$name (costs)")
  fi
done
# start_figures COSTS: what boot-check costs said of StartImage: the StartImage column of the
# driver's and the empty image's lines, then everything from the StartImage split on.
start_figures() {
  awk '/^  the driver  |^  an image that only returns/ { print $0 ~ /driver/ ? "driver" : "empty", $(NF - 1) }
       /StartImage by where/ { split_on = 1 } split_on' "$1"
}
echo "=== the two boots under -icount"
if [[ " ${failed[*]} " =~ " (costs) " ]]; then
  echo "  (not compared: a boot's figures were refused)"
elif start_figures "$work/first.costs" >"$work/first.start" &&
    start_figures "$work/second.costs" >"$work/second.start" &&
    [ "$(grep -c 'StartImage by where' "$work/first.start")" -eq 1 ] &&
    cmp -s "$work/first.start" "$work/second.start"; then
  echo "  ok: the same StartImage figures, every one ($(wc -l <"$work/first.start") lines)"
else
  echo "  FAIL: the StartImage figures differ:"
  diff "$work/first.start" "$work/second.start" | sed 's/^/    /' || true
  failed+=("the same figures twice")
fi

echo "=== clock, without -icount"
status=0
"$tool" costs "$work/clock.log" >"$work/clock.costs" 2>&1 || status=$?
if [ "$status" -eq 2 ] && grep -q 'not booted under -icount shift=0' "$work/clock.costs"; then
  echo "  ok: refused: $(cut -c1-120 "$work/clock.costs")..."
else
  echo "  FAIL: boot-check costs took a boot without -icount (status $status):"
  sed 's/^/    /' "$work/clock.costs"
  failed+=("clock (costs)")
fi

finish "AArch64 tick counter boots"
