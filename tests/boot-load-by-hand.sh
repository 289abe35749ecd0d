#!/usr/bin/env bash
# CTest labels: boot
# boot/load-by-hand.sh in OVMF, as a user runs it from the tree:
#   default   with no argument but the boot images and the tool: the test platform driver
#             with the reference scenario, then the boot-test build of the driver, both loaded
#             by the UEFI shell; the shell's SMBIOS viewer shows, in each of OVMF's tables, the
#             BIOS record of the reference platform (vendor, version, release date and release
#             numbers as dmidecode decodes the host build's table), and the script says what it
#             loaded. Booted on copies of OVMF's files named by OVMF_CODE and OVMF_VARS, with
#             --debugcon, whose file QEMU writes.
#   image     --image with the platform image: loaded into OVMF as it is, its BIOS record not
#             the reference platform's (no identity block where it reads one), and the script
#             says so on stderr.
#
# Usage: bash tests/boot-load-by-hand.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
# Builds the boot images into BUILD_DIR/../load-by-hand with make boot-images (a folder of its
# own: the other boot tests may be building theirs at the same time); the platform image is
# BUILD_DIR/../SmbiosIdentityDxe.efi (make image). On a failure the shell's output is kept in
# BUILD_DIR/../load-by-hand/test-logs/.
set -euo pipefail

. "$(dirname "$0")/lib/boot-test.sh" load-by-hand "$@"
platform_image=$(dirname "$build_dir")/SmbiosIdentityDxe.efi
[ -f "$platform_image" ] || { echo "error: $platform_image missing (make image)" >&2; exit 1; }
dmidecode=$(command -v dmidecode || echo /usr/sbin/dmidecode)

make_images boot-images

cp "${OVMF_CODE:-/usr/share/OVMF/OVMF_CODE_4M.fd}" "$work/code.fd"
cp "${OVMF_VARS:-/usr/share/OVMF/OVMF_VARS_4M.fd}" "$work/vars.fd"

# by_hand NAME [load-by-hand options]: one run, what it printed in $work/NAME.log and what it
# said on stderr in $work/NAME.run.
by_hand() {
  local name=$1
  shift
  OVMF_CODE=$work/code.fd OVMF_VARS=$work/vars.fd "$source_dir/boot/load-by-hand.sh" \
    --images "$boot_dir" --tool "$tool" "$@" >"$work/$name.log" 2>"$work/$name.run"
}
start default by_hand default --debugcon "$work/debug.out"
start image by_hand image --image "$platform_image"

# Meanwhile, the reference platform's BIOS record as dmidecode decodes the host build's table.
"$build_dir/bin/smbios-sim" "$scenarios/reference.json" --dump "$work/host.dump" >/dev/null
host() { "$dmidecode" --from-dump "$work/host.dump" -s "$1"; }
revision=$(host bios-revision)
expected=("Vendor: $(host bios-vendor)" "BiosVersion: $(host bios-version)"
  "BiosReleaseDate: $(host bios-release-date)" "SystemBiosMajorRelease: ${revision%.*}"
  "SystemBiosMinorRelease: ${revision#*.}")

wait_boots
show_runs

# bios_fields NAME: the BIOS record's fields the shell's viewer printed, once per table.
bios_fields() {
  sed -n '/^=== smbiosview -t 0$/,/^=== smbiosview -t 1$/p' "$work/$1.log" |
    grep -E '^(Vendor|BiosVersion|BiosReleaseDate|SystemBiosMajorRelease|SystemBiosMinorRelease): '
}

echo "=== default"
if booted default; then
  before=${#failed[@]}
  shown=$(bios_fields default)
  for field in "${expected[@]}"; do
    count=$(grep -cxF -- "$field" <<<"$shown" || true)
    if [ "$count" -ne 2 ]; then
      echo "\"$field\" shown $count times, not once in each of OVMF's two tables; shown:"
      echo "$shown"
      failed+=("default ($field)")
    fi
  done
  if [ "$(grep -c '^BiosVersion: ' <<<"$shown")" -ne 2 ]; then
    echo "not one BIOS record in each table (the platform's own left beside the driver's?):"
    echo "$shown"
    failed+=("default (one BIOS record)")
  fi
  for text in "first the test platform driver" "$boot_dir/bin/TestPlatform.efi" \
      "$scenarios/reference.json" "then the boot-test build of the driver" \
      "$boot_dir/driver/SmbiosIdentityDxe.efi"; do
    if ! head -8 "$work/default.log" | tr '\n' ' ' | grep -qF -- "$text"; then
      echo "the script's first lines do not say \"$text\":"
      head -8 "$work/default.log"
      failed+=("default (what it loaded)")
    fi
  done
  if grep -q warning "$work/default.run"; then
    failed+=("default (a warning)")
  fi
  if [ ! -f "$work/debug.out" ]; then
    echo "--debugcon $work/debug.out: no such file after the boot"
    failed+=("default (--debugcon)")
  fi
  [ ${#failed[@]} -ne "$before" ] ||
    echo "the reference platform's BIOS record in both tables: ${expected[*]}"
fi

echo "=== image"
if booted image; then
  if ! tr '\n' ' ' <"$work/image.run" |
      grep -qF "$platform_image is loaded into OVMF as it is, with no identity block placed"; then
    echo "no warning on stderr that the image reads no identity block"
    failed+=("image (warning)")
  fi
  if ! grep -q "^Image 'fs0:\\\\qv\\\\SmbiosIdentityDxe.efi' loaded at .* - Success" \
      "$work/image.log"; then
    failed+=("image (not loaded)")
  fi
  if grep -qxF -- "${expected[1]}" <<<"$(bios_fields image)"; then
    echo "the platform image showed the reference BIOS version with no identity block placed"
    failed+=("image (BIOS record)")
  fi
fi

finish "load-by-hand runs"
