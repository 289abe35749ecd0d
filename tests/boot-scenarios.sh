#!/usr/bin/env bash
# CTest labels: boot
# The boot test: the driver in real UEFI firmware. Boots Debian's OVMF under QEMU once per
# scenario of boot/scenarios/ (see boot/run-qemu.sh), with the test platform driver setting up
# the scenario before the driver runs, and checks each boot with boot-check against the host
# firmware running the driver on the same description: the driver's six records are found among
# OVMF's and equal the host's byte for byte but for the handles, and are the only records of
# their types (the test platform removed QEMU's before the driver ran), dmidecode decodes them
# with no <BAD INDEX>, both of OVMF's tables conform with their entry points (smbios-check's
# rules), the completion GUID is installed, the PCD writes, build string, FillUuid calls,
# variable writes and HII string requests are the host's, and the store ends as the host's does.
# It also checks that the driver image booted differs from the platform image only in the
# identity block's base. On top of that, what each scenario is there to show:
#   reference               the reference platform: strings asked for in "de-DE"
#   ja-jp                   PlatformLang "ja-JP": strings asked for in exactly "ja-JA"
#   no-manufacturing-data   no manufacturing variables at all: a zero UUID (dmidecode: "Not
#                           Settable"), nothing written
#   bare-platform           no platform protocols, no PlatformLang ("en-US"), a UUID override
#   blank-uuid              a stored UUID of all 0xFF: FillUuid's UUID published and QV_MUD
#                           written; then a second boot on the same store publishes the stored
#                           UUID and writes nothing
#   failed-fill-uuid        a stored UUID of all 0xFF and a FillUuid that writes bytes and then
#                           fails: the blank UUID published ("Not Present") and QV_MUD written
#                           back still blank; then a second boot on that store with a working
#                           FillUuid publishes and persists its UUID
#
# Usage: bash tests/boot-scenarios.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
# Builds the boot images into BUILD_DIR/../boot with make boot-images. On a failure the serial
# logs are kept in BUILD_DIR/../boot/test-logs/.
set -euo pipefail

. "$(dirname "$0")/lib/boot-test.sh" boot "$@"

make_images boot-images

# The boots that start from a fresh store run side by side; each second boot needs the store its
# first one left.
for name in reference ja-jp no-manufacturing-data bare-platform blank-uuid failed-fill-uuid; do
  start "$name" boot "$name" "$scenarios/$name.json"
done

# Meanwhile: the image booted must be the platform's image but for the identity block's base,
# or the boot test would be testing other code. The platform image is built afresh here.
platform_base=$(sed -n 's/^#define FIRMWARE_ID_BLOCK_BASE \(0x[0-9A-Fa-f]*\)$/\1/p' \
  "$source_dir/firmware/image/IdentityBlock.cpp")
boot_base=$(cat "$boot_dir/driver/id-block-base")
echo "=== the boot-test build of the driver"
if ! env -u MAKEFLAGS -u MFLAGS make -C "$source_dir" -s --no-print-directory -j4 image \
    BUILD="$work/platform-image" >"$work/platform-image.out" 2>&1; then
  cat "$work/platform-image.out"
  failed+=("platform image (build)")
elif ! "$tool" variant "$work/platform-image/SmbiosIdentityDxe.efi" \
    "$boot_dir/driver/SmbiosIdentityDxe.efi" "${platform_base:?}" "${boot_base:?}"; then
  failed+=("boot-test build of the driver")
fi

wait_boots
# The second boots, on the stores their first boots left, both with a working FillUuid.
for first in blank-uuid failed-fill-uuid; do
  if booted "$first"; then
    start "$first-second" boot "$first-second" "$scenarios/blank-uuid.json" --continue
  fi
done
wait_boots
show_runs

# verify NAME DESCRIPTION [boot-check verify options]
verify() {
  local name=$1 description=$2
  shift 2
  echo "=== $name"
  if [ ! -f "$work/$name.log" ] || ! "$tool" verify "$description" "$work/$name.log" "$@"; then
    failed+=("$name")
  fi
}

verify reference "$scenarios/reference.json" --hii-language de-DE \
  --expect-uuid 3F6B2A91-7C4E-4D8A-B5E2-19C07A4D6E83 --expect-variable-writes none
verify ja-jp "$scenarios/ja-jp.json" --hii-language ja-JA
verify no-manufacturing-data "$scenarios/no-manufacturing-data.json" \
  --expect-uuid "Not Settable" --expect-variable-writes none
verify bare-platform "$scenarios/bare-platform.json" --hii-language en-US \
  --expect-uuid 6D1E8F20-3B4A-4C5D-9E6F-708192A3B4C5 --expect-variable-writes none
verify blank-uuid "$scenarios/blank-uuid.json" \
  --expect-uuid C2D8E4F1-5A6B-4C7D-8E9F-A0B1C2D3E4F5 --expect-variable-writes QV_MUD
verify blank-uuid-second "$scenarios/blank-uuid.json" --continues "$work/blank-uuid.log" \
  --expect-uuid C2D8E4F1-5A6B-4C7D-8E9F-A0B1C2D3E4F5 --expect-variable-writes none
verify failed-fill-uuid "$scenarios/failed-fill-uuid.json" \
  --expect-uuid "Not Present" --expect-variable-writes QV_MUD
verify failed-fill-uuid-second "$scenarios/blank-uuid.json" \
  --continues "$work/failed-fill-uuid.log" \
  --expect-uuid C2D8E4F1-5A6B-4C7D-8E9F-A0B1C2D3E4F5 --expect-variable-writes QV_MUD

finish "boot scenarios"
