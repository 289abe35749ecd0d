#!/usr/bin/env bash
# CTest labels: boot aarch64
# The AArch64 boot programs' tick counter, PMCCNTR_EL0 (boot/BootRecorder.h), counts guest
# instructions under -icount shift=0 as the TSC does on x86-64, so that make boot-bench
# ARCH=aarch64 gives instruction counts: two boots of the reference platform under -icount
# (boot/run-qemu.sh --icount), each accepted by boot-check costs (its calibration's two reads
# some instructions apart, at most 16) and both giving the same figures, every one of them; a
# boot without -icount, where the counter is a clock, refused by boot-check costs (status 2).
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
echo "=== the two boots under -icount"
if [[ " ${failed[*]} " =~ " (costs) " ]]; then
  echo "  (not compared: a boot's figures were refused)"
elif cmp -s "$work/first.costs" "$work/second.costs"; then
  echo "  ok: the same figures, every one"
else
  echo "  FAIL: the figures differ:"
  diff "$work/first.costs" "$work/second.costs" | sed 's/^/    /' || true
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
