#!/usr/bin/env bash
# CTest labels: aarch64 boot os edk2
# The driver built in by EDK II on AArch64: Arm's virtual machine firmware (ArmVirtPkg's
# ArmVirtQemu.dsc, Debian's AAVMF) built from Debian's edk2 source with the AArch64 driver, the
# reference platform driver, its data file and the identity block placed by the platform's DSC
# and FDF (scripts/edk2-build-aarch64.sh, integration/edk2/SmbiosIdentityPkg's AARCH64
# binaries), booted on QEMU's virt machine (a Cortex-A57) with Debian's AAVMF_VARS.fd, and
# EDK II's own tools and debug firmware as the judges:
#   release  the RELEASE image (Debian's AAVMF flags) through tests/flash-boot.sh's checks
#            (ARCH=aarch64): Linux (Debian's arm64 kernel, console=ttyAMA0) after the driver,
#            the records byte for byte as the host predicts, /sys/class/dmi/id, the machine
#            check, the factory tool's life; with the image EDK II built with the other
#            identity block beside it
#   debug    the DEBUG image to the UEFI shell: its log, which ArmVirtQemu's DEBUG build writes
#            to the serial console (the PL011), shows the platform driver and the driver loaded,
#            the six records added, the completion protocol installed; no ASSERT, no exception
#   genfds   the FFS file GenFds made of the AArch64 driver from the binary INF and its rule is
#            the one make image ARCH=aarch64 writes, byte for byte
#   volinfo  EDK II's VolInfo parses both images and finds the driver, the platform driver, its
#            data file and the identity block in each, and QEMU's SMBIOS platform driver in none
# A machine that lacks what this needs skips the test (status 77), saying why: no
# qemu-system-aarch64, no Debian AAVMF variable store, no cross compiler for EDK II's AArch64
# build, no Debian edk2 source (no deb-src access, the installed ovmf's version no longer in the
# archive).
#
# Usage: bash tests/edk2-boot-aarch64.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
# Builds the images with make edk2-files ARCH=aarch64 (the tree kept in EDK2_CACHE between runs)
# into BUILD_DIR/../edk2-boot-aarch64/edk2 unless EDK2_IMAGES names the folder make edk2-test
# ARCH=aarch64 filled (and OS_IMAGES the arm64 OS images).
set -euo pipefail

# Under make test the environment names the x86-64 build's firmware (OVMF's files): this test's
# is AArch64's, the boot scripts' defaults (Debian's AAVMF) unless make edk2-test ARCH=aarch64
# named others.
[ "${ARCH:-x86_64}" = aarch64 ] || unset OVMF_CODE OVMF_VARS
export ARCH=aarch64
. "$(dirname "$0")/lib/boot-test.sh" edk2-boot-aarch64 "$@"
. "$source_dir/boot/script-lib.sh"
edk2=${EDK2_IMAGES:-$boot_dir/edk2}
os_images=${OS_IMAGES:-$boot_dir/os}
driver_file=9CE93013-35AC-43FA-A517-A9D280164178
platform_file=1388EB03-DD5F-4417-A650-D7D2098BE145
completion=9C4CDEAB-ED68-4716-9356-1E957C7FFC1B
variants="release release-other-block debug"

# What the machine must have, then the source: one that lacks it skips, saying why.
skip() {
  echo "skipped: $*"
  exit 77
}
command -v qemu-system-aarch64 >/dev/null ||
  skip "no qemu-system-aarch64 to boot Arm's virtual machine (package qemu-system-arm)"
[ -f "$ovmf_vars" ] || skip "no $ovmf_vars, Debian's AAVMF variable store (package qemu-efi-aarch64)"
command -v aarch64-linux-gnu-gcc >/dev/null ||
  skip "no aarch64-linux-gnu-gcc, the cross compiler of EDK II's AArch64 build (package gcc-aarch64-linux-gnu)"
status=0
reason=$("$source_dir/scripts/edk2-build.sh" --source 2>&1 >/dev/null) || status=$?
if [ "$status" -eq 2 ]; then
  skip "${reason#edk2-build: }"
elif [ "$status" -ne 0 ]; then
  echo "error: $reason" >&2
  exit 1
fi
if [ -z "${EDK2_IMAGES:-}" ]; then
  make_images edk2-files ARCH=aarch64 EDK2="$edk2" EDK2_VARIANTS="$variants" JOBS="${JOBS:-4}"
fi
[ -n "${OS_IMAGES:-}" ] || make_images os-images ARCH=aarch64

# The RELEASE image, as make flash-test checks its image, in a folder of its own.
echo "=== release: tests/flash-boot.sh on $edk2/AAVMF_CODE.fd (ARCH=aarch64)"
if FLASH_BOOT_FOLDER=edk2-boot-aarch64-release OS_IMAGES=$os_images \
    bash "$source_dir/tests/flash-boot.sh" "$source_dir" "$build_dir" "$edk2/AAVMF_CODE.fd" \
    "$scenarios/flash.json" "$edk2/AAVMF_CODE-other-block.fd" \
    "$scenarios/flash-other-block.json" >"$work/release.out" 2>&1; then
  echo "  ok: $(tail -n 1 "$work/release.out")"
else
  sed 's/^/    /' "$work/release.out"
  failed+=("release (tests/flash-boot.sh)")
fi

# The DEBUG image booted to the UEFI shell, the shell's startup.nsh printing a line of this
# test's and powering off; the serial output, the firmware's log among it, in $work/debug.log.
# A boot that faults ends at the exception's report on the serial line ("Synchronous Exception
# at ...").
mkdir -p "$work/debug.fat"
printf 'echo "edk2-boot-aarch64: debug in the shell"\r\nreset -s\r\n' >"$work/debug.fat/startup.nsh"
cp "$ovmf_vars" "$work/debug.fd"
ovmf_code=$edk2/AAVMF_CODE-DEBUG.fd idle_limit=120
run_qemu "$work/debug.log" "$work/debug.fd" "$work/debug.fat" \
  "edk2-boot-aarch64: debug in the shell|Synchronous Exception|ASSERT"

# said WHAT PATTERN [COUNT]: the debug log has COUNT lines (default: at least one) that match
# PATTERN (grep -E).
said() {
  local count
  count=$(grep -acE -- "$2" "$work/debug.log" 2>/dev/null || true)
  if { [ -z "${3:-}" ] && [ "${count:-0}" -ge 1 ]; } || [ "${count:-0}" = "${3:-}" ]; then
    echo "  ok: $1"
  else
    echo "  FAIL: $1 (lines: ${count:-0})"
    failed+=("debug: $1")
  fi
}
echo "=== debug: the firmware's log on the serial console"
grep -aq "^edk2-boot-aarch64: debug in the shell" "$work/debug.log" &&
  echo "  ok: the boot reached the shell" || {
  echo "  FAIL: the boot did not reach the shell's end marker (QEMU status $qemu_status)"
  failed+=("debug: the shell")
}
said "the platform driver loaded" "^Loading driver $platform_file"
said "the driver loaded" "^Loading driver $driver_file"
said "the driver started: its completion protocol installed" \
  "^InstallProtocolInterface: $completion"
# The driver's six records are added to the table, once each, in its order, after the DXE core
# loaded it, and no one else adds any (SmbiosDxe's "SmbiosAdd: Smbios type N with size ... is
# added to 64-bit table"; ArmVirtQemu's table has the SMBIOS 3.0 entry point alone): QEMU's
# SMBIOS platform driver, left in, adds its records before the driver's load.
added() {
  sed -n 's/^SmbiosAdd: Smbios type \([0-9]*\) with size .* is added to .*-bit table.*/\1/p' |
    tr '\n' ' '
}
types=$(sed -n "/^Loading driver $driver_file/,\$p" "$work/debug.log" | added)
all=$(added <"$work/debug.log")
if [ "$types" = "$all" ] && { [ "$types" = "0 1 2 3 11 13 " ] || [ "$types" = "0 1 2 3 11 13 127 " ]; }; then
  echo "  ok: the six records added after the driver's load, and no others (types $types)"
else
  echo "  FAIL: the records added after the driver's load are of the types: ${types:-none};" \
    "in the whole boot: ${all:-none}"
  failed+=("debug: the six records")
fi
said "no ASSERT" "ASSERT" 0
said "no exception" "Exception" 0

echo "=== genfds: GenFds's FFS file of the AArch64 driver is make image's"
# The driver's file in the DXE volume GenFds wrote for the RELEASE image, beside the file make
# image ARCH=aarch64 wrote for the same image.
same_file "$edk2/AAVMF_CODE.FVMAIN.Fv" "$driver_file" "$edk2/driver/SmbiosIdentityDxe.ffs"

echo "=== volinfo: EDK II's VolInfo on the images"
# VolInfo reads one volume from an offset of the file it is given (--offset; its help's -f is not
# what it parses): the main volume, at 0x1000 of the flash, after the branch to it (fvpack info's
# first "volume DEPTH OFFSET ..." line). It opens the LZMA section with the tool the build's
# GuidedSectionTools.txt names, which it reads beside the file it parses, the tools on PATH.
tree=$("$source_dir/scripts/edk2-build.sh" --source | tail -n 1)
mkdir -p "$work/volinfo"
cp "$(readlink -f "$edk2/workspace")/Build/ArmVirtQemu-AARCH64/RELEASE_GCC5/FV/GuidedSectionTools.txt" \
  "$work/volinfo/"
for image in AAVMF_CODE.fd AAVMF_CODE-DEBUG.fd; do
  cp "$edk2/$image" "$work/volinfo/"
  at=$("$build_dir/bin/fvpack" info "$edk2/$image" --format=lines |
    awk '$1 == "volume" && $2 == 0 && !seen++ { print $3 }')
  status=0
  PATH=$tree/BaseTools/Source/C/bin:$PATH "$tree/BaseTools/Source/C/bin/VolInfo" \
    --offset "${at:-0x1000}" "$work/volinfo/$image" >"$work/volinfo.out" 2>&1 || status=$?
  found=
  for file in $driver_file $platform_file 6352FF2B-0235-4AD2-8B6E-03DBBE3BE057 \
      7C1D6A3B-0E52-4F9A-8B31-6CD427E590A8; do
    found+="$(grep -ciE "^File Name: +$file" "$work/volinfo.out" || true) "
  done
  qemu_smbios=$(grep -ciE "^File Name: +4110465D-5FF3-4F4B-B580-24ED0D06747A" "$work/volinfo.out" || true)
  if [ "$status" -eq 0 ] && [ "$found" = "1 1 1 1 " ] && [ "$qemu_smbios" -eq 0 ] &&
      ! grep -qi "error" "$work/volinfo.out"; then
    echo "  ok: $image: parsed from ${at:-0x1000}; the driver, the platform driver, its data file" \
      "and the identity block found once each, QEMU's SMBIOS platform driver not at all"
  else
    echo "  FAIL: $image: VolInfo status $status, the four files found ${found}times," \
      "QEMU's SMBIOS platform driver $qemu_smbios times:"
    grep -i "error" "$work/volinfo.out" | head -n 5 | sed 's/^/    /' || true
    failed+=("volinfo: $image")
  fi
done

finish "EDK II checks on AArch64"
