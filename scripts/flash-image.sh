#!/usr/bin/env bash
# make flash-image's steps (boot/flash.mk): from a built firmware image, OVMF_CODE, the image
# with the driver in it, as an integrator adds the driver to a built image.
#   1. The identity block's base, by this rule: the first 64 KiB boundary at least 64 KiB past the
#      start of the free space in the volume that is mapped uncompressed (the main volume); the
#      64 KiB leave the compressed file before it room to grow when it is compressed again with
#      the driver's files in it. The block must end inside that free space.
#   2. The driver built for that base, into OUT_DIR/driver, with IMAGE_DEFINES, as an
#      integrator builds it for a flash layout.
#   3. The identity block from DESCRIPTION's identityBlock (fvpack id-block), and the platform
#      driver's data file from DESCRIPTION (boot-check scenario --platform-data), as FFS files
#      with the platform driver.
#   4. fvpack insert: the driver, the platform driver and its data file into the DXE volume,
#      OVMF's SMBIOS platform driver removed, the identity block placed at the base:
#      OUT_DIR/OVMF_CODE.fd; and the same with OTHER_DESCRIPTION's identity block and nothing
#      else changed, OUT_DIR/OVMF_CODE-other-block.fd. OUT_DIR/id-block-base holds the base.
#
# Usage: scripts/flash-image.sh OVMF_CODE DESCRIPTION OTHER_DESCRIPTION OUT_DIR
# with, from the environment (boot/flash.mk sets them): MAKE, FVPACK, BOOT_CHECK, FLASH_PLATFORM
# (the platform driver's image), FLASH_PLATFORM_NAME, FLASH_DATA_NAME, FLASH_PLATFORM_DEPEX
# (the GUIDs of its file, its data file and what it waits for), OVMF_SMBIOS_PLATFORM (the file
# removed).
# Exit status: 0 when both images are written, 1 when a step failed, 2 for bad usage.
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 OVMF_CODE DESCRIPTION OTHER_DESCRIPTION OUT_DIR" >&2
  exit 2
fi
code=$1 description=$2 other=$3 out=$4
tree=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"

# main_free_space IMAGE: "START END", the flash addresses of the largest free space of a volume
# mapped uncompressed (on OVMF the main volume's, after its compressed file), from fvpack info's
# listing: "free DEPTH OFFSET ADDRESS SIZE NAME", ADDRESS "-" inside compressed data.
main_free_space() {
  local listing kind depth offset address size largest=0 start=0
  listing=$("$FVPACK" info "$1" --format=lines) || {
    echo "error: fvpack info $1 cannot read the image" >&2
    return 1
  }
  while read -r kind depth offset address size _; do
    [ "$kind" = free ] && [ "$address" != - ] || continue
    if [ $((size)) -gt "$largest" ]; then
      largest=$((size)) start=$((address))
    fi
  done <<<"$listing"
  if [ "$largest" -eq 0 ]; then
    echo "error: $1: no volume mapped uncompressed has free space" >&2
    return 1
  fi
  echo "$start $((start + largest))"
}

free=$(main_free_space "$code")
read -r free_start free_end <<<"$free"
base=$(( (free_start + 0x10000 + 0xFFFF) / 0x10000 * 0x10000 ))
block_size=0x260
if [ $((base + block_size)) -gt $((free_end)) ]; then
  printf 'error: %s: the free space 0x%X-0x%X has no room for the identity block at 0x%X\n' \
    "$code" "$free_start" "$free_end" "$base" >&2
  exit 1
fi
base=$(printf '0x%X' "$base")
printf 'flash-image: %s: uncompressed free space 0x%X-0x%X; identity block at %s %s\n' \
  "$code" "$free_start" "$free_end" "$base" "(the first 64 KiB boundary 64 KiB past its start)"
echo "$base" >"$out/id-block-base"

"$MAKE" -s --no-print-directory -C "$tree" image BUILD="$out/driver" \
  IMAGE_DEFINES=-DFIRMWARE_ID_BLOCK_BASE="$base"

"$FVPACK" id-block "$description" --out "$out/id-block.bin"
"$FVPACK" id-block "$other" --out "$out/id-block-other.bin"
"$BOOT_CHECK" scenario "$description" "$out/FlashPlatformData.bin" --platform-data
"$FVPACK" ffs "$out/FlashPlatformData.ffs" --name "$FLASH_DATA_NAME" --type freeform \
  --raw "$out/FlashPlatformData.bin"
"$FVPACK" ffs "$out/FlashPlatform.ffs" --name "$FLASH_PLATFORM_NAME" --pe32 "$FLASH_PLATFORM" \
  --ui FlashPlatform --requires "$FLASH_PLATFORM_DEPEX"

for variant in "" -other; do
  image=$out/OVMF_CODE${variant:+-other-block}.fd
  "$FVPACK" insert "$code" --out "$image" "$out/driver/SmbiosIdentityDxe.ffs" \
    "$out/FlashPlatform.ffs" "$out/FlashPlatformData.ffs" --remove "$OVMF_SMBIOS_PLATFORM" \
    --raw-at "$base" "$out/id-block$variant.bin"
  echo "flash-image: wrote $image"
done
