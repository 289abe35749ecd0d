#!/usr/bin/env bash
# CTest labels: boot
# The driver as production firmware runs it: packaged in a firmware volume by tools/fvpack and
# dispatched by OVMF's DXE core, which evaluates the FFS file's dependency expression and starts
# the image only once every protocol it names is installed. Each boot (boot/run-qemu.sh
# --dispatch) has the loader run boot/FvDispatch.cpp in place of loading the driver: it hands
# the volume to the DXE services' ProcessFirmwareVolume and calls Dispatch.
#   dispatched   the reference platform, every dependency there: the first Dispatch starts the
#                driver from our file in our volume (its device path says so), it adds six
#                records and installs the completion GUID, and boot-check verify finds the boot
#                the host's, as for the image the loader starts itself
#   missing      a platform without the platform services protocol: Dispatch starts nothing
#                (EFI_NOT_FOUND), no record is added, nothing is published, the driver makes no
#                call the platform sees
#   late         a platform whose platform services protocol is taken away before the first
#                Dispatch and installed again after it: the first Dispatch starts nothing, the
#                second starts the driver, which fills the blank stored UUID through that very
#                protocol and writes it back (boot-check verify, as for the image)
#
# Usage: bash tests/boot-dispatch.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
# Builds the boot images into BUILD_DIR/../boot-dispatch with make boot-images (a folder of its
# own: the boot scenarios may be building theirs at the same time). On a failure the serial logs
# are kept in BUILD_DIR/../boot-dispatch/test-logs/.
set -euo pipefail

. "$(dirname "$0")/lib/boot-test.sh" boot-dispatch "$@"

make_images boot-images

# The names the volume and the driver file were given, as the built volume holds them.
volume_info=$("$build_dir/bin/fvpack" info "$boot_dir/fv/SmbiosIdentityDxe.fv")
guid='[0-9A-Fa-f-]\{36\}'
file_name=$(sed -n "s/^ *file \($guid\) at .*: driver (type 0x07).*/\1/p" <<<"$volume_info")
volume_name=$(sed -n "s/^  name \($guid\) .*/\1/p" <<<"$volume_info")
if [ -z "$file_name" ] || [ -z "$volume_name" ]; then
  echo "error: no driver file or volume name in $boot_dir/fv/SmbiosIdentityDxe.fv" >&2
  exit 1
fi

start dispatched boot dispatched "$scenarios/reference.json" --dispatch once
start missing boot missing "$scenarios/bare-platform.json" --dispatch once
start late boot late "$scenarios/blank-uuid.json" --dispatch late
wait_boots
show_runs

# The "@@ KIND ..." lines of a log, without the console's line ends and anything before "@@ ".
lines() {
  awk -v kind="$2" '{ sub(/\r$/, ""); at = index($0, "@@ "); if (at == 0) next
                     $0 = substr($0, at); if ($2 == kind) print }' "$1"
}

# round LOG N: "STATUS STARTED ADDED PUBLISHED EVENT-BYTES" of Dispatch round N, ADDED being
# the SMBIOS records the round added.
round() {
  lines "$1" dispatch | awk -v n="$2" '$3 == n { print $4, $5, $7 - $6, $8, $9 }'
}

# The bytes of the driver's device path, as hex.
driver_path() {
  awk '{ sub(/\r$/, ""); at = index($0, "@@"); if (at == 0) next; $0 = substr($0, at) }
       $1 == "@@" && $2 == "driver-path" { taking = 1; next }
       taking && $1 == "@@+" { printf "%s", $2; next }
       { taking = 0 }' "$1"
}

# A GUID as stored: its first three fields little-endian.
guid_hex() {
  local g=${1^^}
  g=${g//-/}
  echo "${g:6:2}${g:4:2}${g:2:2}${g:0:2}${g:10:2}${g:8:2}${g:14:2}${g:12:2}${g:16:16}"
}

# expect NAME WHAT ACTUAL EXPECTED
expect() {
  if [ "$3" == "$4" ]; then
    echo "  ok: $2"
  else
    echo "  FAIL: $2: \"$3\", expected \"$4\""
    failed+=("$1")
  fi
}

success=0000000000000000
not_found=800000000000000E
# Fv(volume)/FvFile(file)/End: the path a driver dispatched from a platform's volume has.
path=04071400$(guid_hex "$volume_name")04061400$(guid_hex "$file_name")7FFF0400

# The volume was read and taken, and the file found in it is ours.
volume() {
  local log=$work/$1.log
  expect "$1" "the volume read, the driver file in it" "$(lines "$log" fv | cut -d' ' -f3,5)" \
    "$success ${file_name^^}"
  expect "$1" "ProcessFirmwareVolume" "$(lines "$log" process | cut -d' ' -f3)" "$success"
}

# dispatched_round NAME N: round N started the driver, which published its records.
dispatched_round() {
  expect "$1" "Dispatch $2 started the driver: status, started, records added, completion handles" \
    "$(round "$work/$1.log" "$2" | cut -d' ' -f1-4)" "$success 1 6 1"
  expect "$1" "the driver's device path is Fv($volume_name)/FvFile($file_name)" \
    "$(driver_path "$work/$1.log")" "$path"
}

# undispatched_round NAME N: round N started nothing and nothing changed.
undispatched_round() {
  expect "$1" "Dispatch $2 started nothing: status, started, records added, completion handles, \
events" "$(round "$work/$1.log" "$2")" "$not_found 0 0 0 0"
}

verify() {
  local name=$1 description=$2
  shift 2
  if ! "$tool" verify "$description" "$work/$name.log" "$@"; then
    failed+=("$name")
  fi
}

echo "=== dispatched"
if [ -f "$work/dispatched.log" ]; then
  volume dispatched
  dispatched_round dispatched 1
  verify dispatched "$scenarios/reference.json" --hii-language de-DE \
    --expect-uuid 3F6B2A91-7C4E-4D8A-B5E2-19C07A4D6E83 --expect-variable-writes none
fi

echo "=== missing"
if [ -f "$work/missing.log" ]; then
  volume missing
  undispatched_round missing 1
  # The platform itself was set up: the dependency missing is the only reason. The recorder's
  # log is read by boot-check, which lists one event a line ("platform setup STEP: STATUS").
  steps=$("$tool" events "$work/missing.log" | awk '$2 == "setup"') ||
    steps="boot-check events failed"
  expect missing "every step of the platform's set-up succeeded" \
    "$(grep -cv ': EFI_SUCCESS$' <<<"$steps")" 0
  expect missing "after the boot, no handle has the completion GUID" \
    "$(lines "$work/missing.log" published | cut -d' ' -f3)" 0
  expect missing "the dump app ran" "$(grep -c '@@END' "$work/missing.log")" 1
fi

echo "=== late"
if [ -f "$work/late.log" ]; then
  volume late
  expect late "the platform services protocol taken away" \
    "$(lines "$work/late.log" withhold | cut -d' ' -f3)" "$success"
  undispatched_round late 1
  expect late "the platform services protocol installed again" \
    "$(lines "$work/late.log" reinstall | cut -d' ' -f3)" "$success"
  dispatched_round late 2
  verify late "$scenarios/blank-uuid.json" \
    --expect-uuid C2D8E4F1-5A6B-4C7D-8E9F-A0B1C2D3E4F5 --expect-variable-writes QV_MUD
fi

finish "dispatch scenarios"
