#!/usr/bin/env bash
# CTest labels: boot os
# The driver shipped in flash: boots the firmware image make flash-image writes (Debian's OVMF
# with the driver, the platform driver and its data file in the DXE volume, the identity block
# in the main volume's flash, OVMF's SMBIOS platform driver removed) with Linux through QEMU's
# -kernel, -initrd and -append, which OVMF loads itself: no loader, no test platform from a
# disk, no dump app. What Linux shows (boot/os/init) is checked by boot-check os-verify against
# the host run of the same platform (boot/scenarios/flash.json) on the store the machine booted
# with: the kernel's table holds the driver's six records and no others of their types, equal to
# the host's but for the handles; /sys/class/dmi/id; smbios-check on the guest's table; the
# driver's variables as efivarfs shows them. Then the machine check, smbios-sim --compare.
# The boots share one variable store, as a machine does:
#   fresh        a fresh copy of OVMF_VARS: no variables of the driver's, so its records carry
#                the blanks; init writes the factory line's QV_MUD, its UUID blank (all 0xFF),
#                and QV_TAGS (smbios-sim --write-efivars of boot/scenarios/flash-line.json)
#   filled       the platform fills the UUID (FillUuid), the driver publishes and persists it:
#                product_uuid and the guest's QV_MUD hold it, the line's serial and asset tag show
#   again        the same UUID again
# and, on a fresh store of its own, other-block: the image make flash-image writes with another
# identity block (boot/scenarios/flash-other-block.json) and nothing else changed publishes that
# block's BIOS version and date, so the driver reads the block from flash.
#
# Usage: bash tests/flash-boot.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
# Builds the images with make flash-files os-images (make flash-image with the host build's
# tools as they are) into BUILD_DIR/../flash-boot, a folder of its own, unless FLASH_IMAGES and
# OS_IMAGES name the folders make flash-test filled. Each boot's guest files go to
# BUILD_DIR/../flash-boot/guest/NAME/; on a failure the serial logs are kept in
# BUILD_DIR/../flash-boot/test-logs/.
set -euo pipefail

. "$(dirname "$0")/lib/boot-test.sh" flash-boot "$@"
# The QEMU invocation of the boot scripts, with the firmware image as OVMF_CODE.
. "$source_dir/boot/script-lib.sh"
guest=$boot_dir/guest
# make flash-test hands over the images it made; else they are made here.
flash=${FLASH_IMAGES:-$boot_dir/flash}
os_images=${OS_IMAGES:-$boot_dir/os}
for program in cpio gzip UEFIExtract; do
  command -v "$program" >/dev/null || { echo "error: $program missing (make deps)" >&2; exit 1; }
done

[ -n "${FLASH_IMAGES:-}" ] || make_images flash-files os-images FLASH="$flash"
rm -rf "$guest"

# The factory line's variables, as the factory's tool makes them.
"$build_dir/bin/smbios-sim" "$scenarios/flash-line.json" --write-efivars "$work/line"

# stage NAME [DIR]: the stage archive init reads (boot/os/init): the driver's variable names to
# print, and DIR's variable files to write; then the one initrd QEMU hands the kernel, the
# initramfs and the stage archive one after the other (the kernel unpacks both).
stage() {
  local name=$1 write=${2:-}
  mkdir -p "$work/$name.stage/stage/write"
  "$tool" os-variables >"$work/$name.stage/stage/variables"
  [ -z "$write" ] || cp -R "$write"/. "$work/$name.stage/stage/write/"
  cat "$os_images/initrd.img" - >"$work/$name.initrd" < <(cd "$work/$name.stage" &&
    find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -9n)
}

# flash_boot NAME IMAGE STORE: boots IMAGE on the variable store STORE with Linux, its serial
# output in $work/NAME.log; the time noted in $work/times.
flash_boot() {
  local name=$1 start=$SECONDS
  mkdir -p "$work/$name.fat"
  ovmf_code=$2
  run_qemu "$work/$name.log" "$3" "$work/$name.fat" '@@ os-end' \
    -kernel "$os_images/vmlinuz.efi" -initrd "$work/$name.initrd" -append "console=ttyS0 panic=-1"
  echo "$name: $((SECONDS - start)) s (QEMU status $qemu_status)" >>"$work/times"
  [ "$qemu_status" -eq 0 ] && grep -q '@@ os-end' "$work/$name.log"
}

# check NAME DESCRIPTION [STORE]: boot-check os-verify on NAME's boot, against the host run on
# STORE (efivarfs files; none: a fresh store).
check() {
  local name=$1 description=$2 store=${3:-}
  echo "=== $name"
  if ! "$tool" os-verify "$description" "$work/$name.log" --os-files "$guest/$name" \
      ${store:+--store "$store"}; then
    failed+=("$name")
  fi
}

# store_after NAME: the store NAME's boot left, as efivarfs showed it: the driver's variables
# init found, then the ones it wrote.
store_after() {
  mkdir -p "$work/$1.after"
  cp "$guest/$1/efivars/"* "$work/$1.after/" 2>/dev/null || true
  cp "$guest/$1/efivars-written/"* "$work/$1.after/" 2>/dev/null || true
  echo "$work/$1.after"
}

# The two images differ in the identity block's bytes alone (0x260, 608 bytes from its base):
# the image ends at 4 GiB, so the base is at offset base - (4 GiB - size) in the file.
echo "=== the two images"
base=$(cat "$flash/id-block-base")
first=$((base - (0x100000000 - $(stat -c %s "$flash/OVMF_CODE.fd"))))
differing=$(cmp -l "$flash/OVMF_CODE.fd" "$flash/OVMF_CODE-other-block.fd" || true)
differ=$(grep -c . <<<"$differing" || true)
outside=$(awk -v first="$first" 'NF && ($1 - 1 < first || $1 - 1 >= first + 608) { n++ }
  END { print n + 0 }' <<<"$differing")
if [ "$differ" -gt 0 ] && [ "$outside" -eq 0 ]; then
  printf '  ok: they differ in %d bytes, all in the identity block at 0x%X (offset 0x%X)\n' \
    "$differ" "$base" "$first"
else
  printf '  FAIL: they differ in %d bytes, %d outside the identity block at 0x%X\n' \
    "$differ" "$outside" "$base"
  failed+=("the two images")
fi

# What a parser nobody here wrote finds in the image: UEFIExtract's report, a line an item
# (type, subtype, base, size, CRC32, name; the dashes before a name its depth).
echo "=== UEFIExtract on $flash/OVMF_CODE.fd"
cp "$flash/OVMF_CODE.fd" "$work/image.fd"
(cd "$work" && UEFIExtract image.fd report >/dev/null 2>&1) || true
# reports WHAT PATTERN [absent]: a line of the report matches PATTERN (an extended regex), or,
# with absent, none does.
reports() {
  local count
  count=$(grep -cE "$2" "$work/image.fd.report.txt" 2>/dev/null || true)
  if { [ "${3:-}" = absent ] && [ "${count:-0}" -eq 0 ]; } ||
      { [ "${3:-}" != absent ] && [ "${count:-0}" -eq 1 ]; }; then
    echo "  ok: $1"
  else
    echo "  FAIL: $1 (lines found: ${count:-0})"
    failed+=("UEFIExtract: $1")
  fi
}
# The DXE volume's files sit at depth 6, inside the compressed section's volume.
reports "the driver is a DXE driver in the DXE volume" \
  '^ File +\| DXE driver +\|.*\| ------ 9CE93013-35AC-43FA-A517-A9D280164178 \| SmbiosIdentityDxe$'
reports "so is the platform driver" \
  '^ File +\| DXE driver +\|.*\| ------ 1388EB03-DD5F-4417-A650-D7D2098BE145 \| FlashPlatform$'
reports "its data file is a freeform file beside them" \
  '^ File +\| Freeform +\|.*\| ------ 6352FF2B-0235-4AD2-8B6E-03DBBE3BE057$'
reports "OVMF's SMBIOS platform driver is gone" '4110465D-5FF3-4F4B-B580-24ED0D06747A' absent
reports "the identity block's raw file is in the main volume, its data at the base" \
  "$(printf '^ File +\\| Raw +\\| %08X \\| 00000278 \\|.*\\| -- ' $((first - 24)))"

stage fresh "$work/line"
stage filled
stage again
stage other-block
cp "$ovmf_vars" "$work/machine.fd"
cp "$ovmf_vars" "$work/other-block.fd"

# The machine's three boots, one after the other on its store; the other image's beside them.
machine_boots() {
  local name
  for name in fresh filled again; do
    flash_boot $name "$flash/OVMF_CODE.fd" "$work/machine.fd" || return 1
  done
}
start machine machine_boots
start other-block flash_boot other-block "$flash/OVMF_CODE-other-block.fd" "$work/other-block.fd"
wait_boots

check fresh "$scenarios/flash.json"
expect fresh dmi-id/product_uuid absent
expect fresh dmi-id/bios_version "QV74 Ver. 01.17.02"
expect fresh dmi-id/bios_date 03/15/2024
expect fresh dmi-id/product_serial ""
check filled "$scenarios/flash.json" "$(store_after fresh)"
filled filled
expect filled dmi-id/product_serial QV7420-2512-000321
expect filled dmi-id/chassis_asset_tag QV-ASSET-000321
check again "$scenarios/flash.json" "$(store_after filled)"
filled again
check other-block "$scenarios/flash-other-block.json"
expect other-block dmi-id/bios_version "QV75 Ver. 02.18.01"
expect other-block dmi-id/bios_date 11/04/2025
echo "=== boot times (TCG; other-block beside the machine's):"
sort "$work/times" 2>/dev/null || true

for name in fresh filled again other-block; do
  [ -d "$guest/$name" ] || continue
  machine $name 0 "$guest/$name/efivars" "dmi-tables: 6 of the driver's 6 records match"
done

finish "flash boots"
