#!/usr/bin/env bash
# CTest labels: boot os edk2
# The driver built in by EDK II: OVMF built from Debian's edk2 source with the driver, the
# reference platform driver, its data file and the identity block placed by the platform's DSC
# and FDF (scripts/edk2-build.sh, integration/edk2/SmbiosIdentityPkg), and EDK II's own tools
# and debug firmware as the judges:
#   release       the RELEASE image (Debian's flags) through tests/flash-boot.sh's checks, as
#                 make flash-test checks its image: Linux after the driver, the records byte for
#                 byte as the host predicts, /sys/class/dmi/id, the machine check, the factory
#                 tool's life; with the image EDK II built with the other identity block beside it
#   debug         the DEBUG image with QEMU's default devices, the video device among them, to
#                 the UEFI shell: its DXE core's log (the debug console) shows the platform driver
#                 and the driver loaded and started, the six records added, the completion
#                 protocol installed, OVMF's video driver loaded; no ASSERT, no exception
#   debug-guards  the same with EDK II's guards on (heap guard on page and pool allocations of
#                 boot-services data, NX on data, image protection, stack guard): the driver
#                 publishes with no fault
#   planted       the guarded image with a build of the driver that writes past a pool buffer
#                 (PLANTED_POOL_OVERRUN): the guard stops it, a page fault inside the driver's
#                 image, and the completion protocol is never installed
#   genfds        the FFS file GenFds made of the driver from the binary INF and its rule is the
#                 one make image writes, byte for byte
#   volinfo       EDK II's VolInfo parses the driver's volume as fvpack packs it, the image
#                 fvpack insert makes (make flash-image) and the EDK II images, and finds the
#                 driver in each
# A machine that cannot get Debian's edk2 source (no deb-src access, the installed ovmf's
# version no longer in the archive) skips the test (status 77), saying why.
#
# Usage: bash tests/edk2-boot.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
# Builds the images with make edk2-files (the tree kept in EDK2_CACHE between runs) into
# BUILD_DIR/../edk2-boot/edk2 unless EDK2_IMAGES names the folder make edk2-test filled.
set -euo pipefail

. "$(dirname "$0")/lib/boot-test.sh" edk2-boot "$@"
. "$source_dir/boot/script-lib.sh"
edk2=${EDK2_IMAGES:-$boot_dir/edk2}
os_images=${OS_IMAGES:-$boot_dir/os}
driver_file=9CE93013-35AC-43FA-A517-A9D280164178
platform_file=1388EB03-DD5F-4417-A650-D7D2098BE145
completion=9C4CDEAB-ED68-4716-9356-1E957C7FFC1B
block_file=7C1D6A3B-0E52-4F9A-8B31-6CD427E590A8
variants="release release-other-block debug debug-guards debug-guards-planted"

# The source first: a machine that cannot have it skips, saying why (the script's one line).
status=0
reason=$("$source_dir/scripts/edk2-build.sh" --source 2>&1 >/dev/null) || status=$?
if [ "$status" -eq 2 ]; then
  echo "skipped: ${reason#edk2-build: }"
  exit 77
elif [ "$status" -ne 0 ]; then
  echo "error: $reason" >&2
  exit 1
fi
if [ -z "${EDK2_IMAGES:-}" ]; then
  make_images edk2-files EDK2="$edk2" EDK2_VARIANTS="$variants" JOBS="${JOBS:-4}"
fi
[ -n "${OS_IMAGES:-}" ] || make_images os-images SMBIOS_ID="$build_dir/bin/smbios-id-static"
tree=$(readlink -f "$edk2/tree")

# The RELEASE image, as make flash-test checks its image, in a folder of its own.
echo "=== release: tests/flash-boot.sh on $edk2/OVMF_CODE_4M.fd"
if FLASH_BOOT_FOLDER=edk2-boot-release OS_IMAGES=$os_images bash "$source_dir/tests/flash-boot.sh" \
    "$source_dir" "$build_dir" "$edk2/OVMF_CODE_4M.fd" "$scenarios/flash.json" \
    "$edk2/OVMF_CODE_4M-other-block.fd" "$scenarios/flash-other-block.json" \
    >"$work/release.out" 2>&1; then
  echo "  ok: $(tail -n 1 "$work/release.out")"
else
  sed 's/^/    /' "$work/release.out"
  failed+=("release (tests/flash-boot.sh)")
fi

# debug_boot NAME IMAGE: IMAGE booted to the UEFI shell with QEMU's default devices, the shell's
# startup.nsh printing a line of this test's (no marker of the boot programs' log) and powering
# off; the serial output in $work/NAME.log, the
# debug console in $work/NAME.debug. A boot the guard stops ends at the exception's report on the
# serial line.
debug_boot() {
  local name=$1
  mkdir -p "$work/$name.fat"
  printf 'echo "edk2-boot: %s in the shell"\r\nreset -s\r\n' "$name" >"$work/$name.fat/startup.nsh"
  cp "$ovmf_vars" "$work/$name.fd"
  ovmf_code=$2 debugcon=$work/$name.debug idle_limit=120
  run_qemu "$work/$name.log" "$work/$name.fd" "$work/$name.fat" \
    "edk2-boot: $name in the shell|!!!! X64 Exception Type"
}
start debug debug_boot debug "$edk2/OVMF_CODE_4M-DEBUG.fd"
start debug-guards debug_boot debug-guards "$edk2/OVMF_CODE_4M-DEBUG-guards.fd"
start planted debug_boot planted "$edk2/OVMF_CODE_4M-DEBUG-guards-planted.fd"
wait_boots

# said NAME WHAT PATTERN [COUNT]: NAME's debug log has COUNT lines (default: at least one) that
# match PATTERN (grep -E).
said() {
  local count
  count=$(grep -cE -- "$3" "$work/$1.debug" 2>/dev/null || true)
  if { [ -z "${4:-}" ] && [ "${count:-0}" -ge 1 ]; } || [ "${count:-0}" = "${4:-}" ]; then
    echo "  ok: $2"
  else
    echo "  FAIL: $2 (lines: ${count:-0})"
    failed+=("$1: $2")
  fi
}
# records_added NAME: the driver's six records are added to the table, once each, in its order,
# after the DXE core loaded it (SmbiosDxe's "SmbiosAdd: Smbios type N ... 32-bit table").
records_added() {
  local types
  types=$(sed -n "/Loading driver $driver_file/,\$p" "$work/$1.debug" |
    sed -n 's/.*SmbiosAdd: Smbios type \([0-9]*\) .* added to 32-bit table.*/\1/p' | tr '\n' ' ')
  if [ "$types" = "0 1 2 3 11 13 " ] || [ "$types" = "0 1 2 3 11 13 127 " ]; then
    echo "  ok: the six records added after the driver's load (types $types)"
  else
    echo "  FAIL: the records added after the driver's load are of the types: ${types:-none}"
    failed+=("$1: the six records")
  fi
}
video=$(sed -n 's/^ *FILE_GUID *= *//p' "$tree/OvmfPkg/QemuVideoDxe/QemuVideoDxe.inf" | tr 'a-f' 'A-F')
for name in debug debug-guards; do
  echo "=== $name: the DXE core's log"
  grep -q "edk2-boot: $name in the shell" "$work/$name.log" && echo "  ok: the boot reached the shell" || {
    echo "  FAIL: the boot did not reach the shell's end marker"
    failed+=("$name: the shell")
  }
  said $name "the platform driver loaded" "Loading driver $platform_file"
  said $name "the driver loaded" "Loading driver $driver_file"
  said $name "the driver started: its completion protocol installed" \
    "InstallProtocolInterface: $completion"
  records_added $name
  said $name "OVMF's video driver loaded" "Loading driver $video"
  said $name "and driving the video device (QemuVideoDxe sets OVMF's PCD 58 then)" \
    "QemuVideo: QEMU Standard VGA detected"
  said $name "no ASSERT" "ASSERT" 0
  said $name "no exception" "Exception Type" 0
  if ! grep -qi "Exception Type" "$work/$name.log"; then
    echo "  ok: no exception on the serial line"
  else
    echo "  FAIL: an exception on the serial line"
    failed+=("$name: exception")
  fi
done
said debug-guards "the guards are on (strict NX)" "applying strict permissions"

echo "=== planted: the driver with a pool overrun, under the guards"
# The report on the serial line: "!!!! X64 Exception Type - 0E(#PF - Page-Fault) ...", the
# error code ("W:1 P:0": a write to a page not present, the guard page), then "!!!! Find image
# based on IP(0x...) (No PDB)  (ImageBase=000000000D763000, EntryPoint=...) !!!!".
fault_base=$(sed -n 's/.*Find image based on IP.*ImageBase=\([0-9A-Fa-f]*\).*/\1/p' \
  "$work/planted.log" | head -n 1)
driver_base=$(sed -n "/Loading driver $driver_file/,\$p" "$work/planted.debug" 2>/dev/null |
  sed -n 's/^Loading driver at 0x\([0-9A-Fa-f]*\) .*/\1/p' | head -n 1)
if grep -q "X64 Exception Type - 0E(#PF - Page-Fault)" "$work/planted.log" &&
    grep -q "ExceptionData - .* W:1 P:0 " "$work/planted.log" &&
    [ -n "$fault_base" ] && [ -n "$driver_base" ] && [ $((16#$fault_base)) -eq $((16#$driver_base)) ]; then
  echo "  ok: a page fault on a write to the guard page, in the driver's image (at 0x$driver_base)"
else
  echo "  FAIL: no write fault on a guard page in the driver's image (the fault's image at" \
    "${fault_base:-none}, the driver at ${driver_base:-none})"
  grep -A3 "Exception Type" "$work/planted.log" | sed 's/^/    /' || true
  failed+=("planted: the guard")
fi
said planted "the completion protocol was never installed" "InstallProtocolInterface: $completion" 0

echo "=== genfds: GenFds's FFS file of the driver is make image's"
# The driver's file in the DXE volume GenFds wrote, beside the file make image wrote for the same
# image.
same_file "$tree/Build/Ovmf3264/RELEASE_GCC5/FV/DXEFV.Fv" "$driver_file" "$edk2/driver/SmbiosIdentityDxe.ffs"

echo "=== volinfo: EDK II's VolInfo on our volumes and the images"
# VolInfo opens the LZMA section with the tool the build's GuidedSectionTools.txt names, which it
# reads beside the file it parses (not beside its own binary), the tools on PATH.
make_images flash-files FLASH="$boot_dir/flash"
mkdir -p "$work/volinfo"
cp "$tree/Build/Ovmf3264/RELEASE_GCC5/FV/GuidedSectionTools.txt" "$work/volinfo/"
"$build_dir/bin/fvpack" fv "$work/volinfo/driver.fv" "$edk2/driver/SmbiosIdentityDxe.ffs"
cp "$boot_dir/flash/OVMF_CODE.fd" "$work/volinfo/fvpack-insert.fd"
cp "$edk2/OVMF_CODE_4M.fd" "$edk2/OVMF_CODE_4M-DEBUG.fd" "$work/volinfo/"
for volume in driver.fv fvpack-insert.fd OVMF_CODE_4M.fd OVMF_CODE_4M-DEBUG.fd; do
  status=0
  PATH=$tree/BaseTools/Source/C/bin:$PATH "$tree/BaseTools/Source/C/bin/VolInfo" \
    "$work/volinfo/$volume" >"$work/volinfo.out" 2>&1 || status=$?
  found=$(grep -ciE "^File Name: +$driver_file" "$work/volinfo.out" || true)
  if [ "$status" -eq 0 ] && [ "$found" -eq 1 ] && ! grep -qi "error" "$work/volinfo.out"; then
    echo "  ok: $volume: parsed, the driver's file found"
  else
    echo "  FAIL: $volume: VolInfo status $status, the driver's file found $found times:"
    grep -i "error" "$work/volinfo.out" | head -n 5 | sed 's/^/    /' || true
    failed+=("volinfo: $volume")
  fi
done

finish "EDK II checks"
