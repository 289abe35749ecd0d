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
# A machine's life with the factory tool, on a fresh store of its own, three boots:
#   blank      the records carry the blanks, and smbios-id check passes on them; the line's
#              init runs smbios-id set --from boot/scenarios/flash-manifest.csv --unit QV-0412,
#              and check then names the fields this boot's table does not yet hold; an unknown
#              unit, a manifest with another unit's row broken and a unit's value too long for
#              its field are each refused with the variables left as the set left them
#   published  the row's identity in /sys/class/dmi/id and the records; smbios-id check passes
#              in the guest; IT re-tags the asset (smbios-id set asset-tag=...)
#   retagged   the new asset tag shows, check passes, and nothing else changed: every record as
#              published's table held it byte for byte but the asset tag's string, and the
#              driver's variables but QV_TAGS as published left them
#
# Usage: bash tests/flash-boot.sh SOURCE_DIR BUILD_DIR [IMAGE DESCRIPTION [OTHER_IMAGE OTHER_DESCRIPTION]]
# (BUILD_DIR: the host CMake build). Without IMAGE, builds the images with make flash-files
# os-images (make flash-image with the host build's tools as they are) into
# BUILD_DIR/../flash-boot, a folder of its own, unless FLASH_IMAGES and OS_IMAGES name the
# folders make flash-test filled, and checks them against boot/scenarios/flash.json and
# flash-other-block.json. With IMAGE, checks IMAGE (an image made by hand with fvpack insert, or
# by EDK II: any image that carries the driver, the platform driver for flash and its data file,
# and the identity block as a raw file of its name) as the machine DESCRIPTION describes: the
# identity block its image carries and the platform driver's data file are DESCRIPTION's; with
# OTHER_IMAGE, the same image with OTHER_DESCRIPTION's identity block and nothing else changed.
# The checks that name the reference flash platform's values (its BIOS version and date, the
# factory line's serial and UUID, the factory tool's life) run when DESCRIPTION is
# boot/scenarios/flash.json's text; the rest, the host's prediction above all, for any. Each
# boot's guest files go to BUILD_DIR/../flash-boot/guest/NAME/ (FLASH_BOOT_FOLDER names another
# folder than flash-boot); on a failure the serial logs are kept in its test-logs/.
# With ARCH=aarch64, IMAGE is Arm's virtual machine firmware (EDK II's ArmVirtQemu, as make
# edk2-image ARCH=aarch64 builds it), booted on QEMU's virt machine with Debian's AAVMF_VARS.fd
# and the arm64 OS images (make os-images ARCH=aarch64); its flash is mapped from address 0.
set -euo pipefail

case $# in
  2 | 4 | 6) ;;
  *) echo "usage: $0 SOURCE_DIR BUILD_DIR [IMAGE DESCRIPTION [OTHER_IMAGE OTHER_DESCRIPTION]]" >&2
    exit 2 ;;
esac
given_image=${3:-} given_description=${4:-} given_other=${5:-} given_other_description=${6:-}
for file in "$given_image" "$given_description" "$given_other" "$given_other_description"; do
  [ -z "$file" ] || [ -f "$file" ] || { echo "error: $file: no such file" >&2; exit 2; }
  [ -z "$file" ] || [[ $file == /* ]] || { echo "error: $file: give the path from /" >&2; exit 2; }
done
set -- "$1" "$2"
. "$(dirname "$0")/lib/boot-test.sh" "${FLASH_BOOT_FOLDER:-flash-boot}" "$@"
# The QEMU invocation of the boot scripts, with the firmware image as OVMF_CODE.
. "$source_dir/boot/script-lib.sh"
guest=$boot_dir/guest
# make flash-test hands over the images it made; else they are made here.
flash=${FLASH_IMAGES:-$boot_dir/flash}
os_images=${OS_IMAGES:-$boot_dir/os}
for program in cpio gzip UEFIExtract; do
  command -v "$program" >/dev/null || { echo "error: $program missing (make deps)" >&2; exit 1; }
done

if [ -n "$given_image" ]; then
  [ -n "${OS_IMAGES:-}" ] || make_images os-images SMBIOS_ID="$build_dir/bin/smbios-id-static"
  image=$given_image description=$given_description
  other_image=$given_other other_description=$given_other_description
else
  [ -n "${FLASH_IMAGES:-}" ] ||
    make_images flash-files os-images FLASH="$flash" SMBIOS_ID="$build_dir/bin/smbios-id-static"
  image=$flash/OVMF_CODE.fd description=$scenarios/flash.json
  other_image=$flash/OVMF_CODE-other-block.fd other_description=$scenarios/flash-other-block.json
fi
# The reference flash platform's own values are checked on its description alone.
reference=
if cmp -s "$description" "$scenarios/flash.json"; then
  reference=yes
else
  echo "=== $description is not boot/scenarios/flash.json: the checks of that platform's own" \
    "values and the factory tool's life are left out; the host's prediction is checked"
fi
rm -rf "$guest"

# The identity block the image carries, as fvpack writes it from the description; where it
# sits: the raw file of its name (fvpack insert --raw-at's, and Fdf/FvMainCompact.fdf.inc's),
# its data after the file's 24-byte header.
"$build_dir/bin/fvpack" id-block "$description" --out "$work/id-block.bin"
block_size=$(stat -c %s "$work/id-block.bin")
# The image's flash ends at 4 GiB on x86-64 (fvpack info's address column); the virt machine
# maps its code flash from address 0, so there the file's offset (fvpack info's offset column)
# is the address.
address_column=4 console=ttyS0
[ "$arch" = x86_64 ] || address_column=3 console=ttyAMA0
block_file=$("$build_dir/bin/fvpack" info "$image" --format=lines 2>/dev/null |
  awk -v column=$address_column \
    '$1 == "file" && $7 == "7C1D6A3B-0E52-4F9A-8B31-6CD427E590A8" { print $column }' || true)
if [ -z "$block_file" ]; then
  echo "error: $image holds no identity block file (7C1D6A3B-0E52-4F9A-8B31-6CD427E590A8)" >&2
  exit 1
fi
base=$((block_file + 24))
first=$base
[ "$arch" != x86_64 ] || first=$((base - (0x100000000 - $(stat -c %s "$image"))))
if ! cmp -s -n "$block_size" "$work/id-block.bin" <(tail -c +$((first + 1)) "$image"); then
  printf 'error: the identity block at 0x%X in %s is not the one of %s\n' "$base" "$image" \
    "$description" >&2
  exit 1
fi

# The factory line's variables, as the factory's tool makes them.
"$build_dir/bin/smbios-sim" "$scenarios/flash-line.json" --write-efivars "$work/line"

# stage NAME [DIR [FACTORY]]: the stage archive init reads (boot/os/init): the driver's variable
# names to print, DIR's variable files to write, and FACTORY, the factory line's factory.sh and
# its files; then the one initrd QEMU hands the kernel, the initramfs and the stage archive one
# after the other (the kernel unpacks both).
stage() {
  local name=$1 write=${2:-} factory=${3:-}
  mkdir -p "$work/$name.stage/stage/write"
  "$tool" os-variables >"$work/$name.stage/stage/variables"
  [ -z "$write" ] || cp -R "$write"/. "$work/$name.stage/stage/write/"
  [ -z "$factory" ] || cp -R "$factory" "$work/$name.stage/stage/factory"
  cat "$os_images/initrd.img" - >"$work/$name.initrd" < <(cd "$work/$name.stage" &&
    find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -9n)
}

# flash_boot NAME IMAGE STORE: boots IMAGE on the variable store STORE with Linux, its serial
# output in $work/NAME.log; the time noted in $work/times.
flash_boot() {
  local name=$1 start=$SECONDS
  mkdir -p "$work/$name.fat"
  ovmf_code=$2
  # The kernel's command line as the loader gives it (boot/Loader.cpp): no_timer_check, else a
  # busy host can fail the kernel's count of timer ticks and panic it.
  run_qemu "$work/$name.log" "$3" "$work/$name.fat" '@@ os-end' \
    -kernel "$os_images/vmlinuz.efi" -initrd "$work/$name.initrd" \
    -append "console=$console panic=-1 no_timer_check"
  local panic
  panic=$(kernel_panic "$work/$name.log")
  echo "$name: $((SECONDS - start)) s (QEMU status $qemu_status${panic:+; $panic})" \
    >>"$work/times"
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

# The two images differ in the identity block's bytes alone (as many as fvpack id-block wrote,
# from its base, at offset first in the file).
if [ -n "$other_image" ]; then
  echo "=== the two images"
  differing=$(cmp -l "$image" "$other_image" || true)
  differ=$(grep -c . <<<"$differing" || true)
  outside=$(awk -v first="$first" -v size="$block_size" \
    'NF && ($1 - 1 < first || $1 - 1 >= first + size) { n++ }
    END { print n + 0 }' <<<"$differing")
  if [ "$differ" -gt 0 ] && [ "$outside" -eq 0 ]; then
    printf '  ok: they differ in %d bytes, all in the identity block at 0x%X (offset 0x%X)\n' \
      "$differ" "$base" "$first"
  else
    printf '  FAIL: they differ in %d bytes, %d outside the identity block at 0x%X\n' \
      "$differ" "$outside" "$base"
    failed+=("the two images")
  fi
fi

# What a parser nobody here wrote finds in the image: UEFIExtract's report, a line an item
# (type, subtype, base, size, CRC32, name; the dashes before a name its depth).
echo "=== UEFIExtract on $image"
cp "$image" "$work/image.fd"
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
  "$(printf '^ File +\\| Raw +\\| %08X \\| %08X \\|.*\\| -- ' $((first - 24)) $((block_size + 24)))"

# The life's factory runs, one a boot: each command's output and exit status kept (NAME.out,
# NAME.status), and the driver's records' variables after a set (after-NAME.VARIABLE). The guest
# has no source tree: what an OS cannot read comes from the platform's description beside them.
mud=QV_MUD-20ab3eb1-3c8f-4a4c-b87e-372426066d97 tags=QV_TAGS-fb3b9ece-4aba-4933-b49d-b4d67d892351
unit=QV-0412 new_tag=IT-ACCT-7731-FIN
for name in blank published retagged; do
  mkdir -p "$work/$name.factory"
  cp "$scenarios/flash.json" "$work/$name.factory/description.json"
  cat >"$work/$name.factory/factory.sh" <<EOF
run() { name=\$1; shift; "\$@" >"\$name.out" 2>&1; echo \$? >"\$name.status"; }
keep() {
  for file in $mud $tags; do cat "/sys/firmware/efi/efivars/\$file" >"after-\$1.\$file"; done
}
check() { run "\$1" smbios-id check /stage/factory/description.json; }
EOF
done
cp "$scenarios/flash-manifest.csv" "$work/blank.factory/manifest.csv"
# Refused, each with another unit than the one set, so that a run let through changes the store:
# a manifest with a row that does not parse (too few cells), and a board serial one character
# longer than its field in a unit's row.
{ cat "$scenarios/flash-manifest.csv"; echo "QV-0414,QV7420-2512-000414"; } \
  >"$work/blank.factory/bad-row.csv"
sed 's/^\(QV-0411,[^,]*,[^,]*,[^,]*,[^,]*,\)MB74A2512C0411/\1MB74A2512C041100/' \
  "$scenarios/flash-manifest.csv" >"$work/blank.factory/long-value.csv"
cat >>"$work/blank.factory/factory.sh" <<EOF
check check-blank
run set smbios-id set --from /stage/factory/manifest.csv --unit $unit
keep set
check check-set
run unknown-unit smbios-id set --from /stage/factory/manifest.csv --unit QV-0499
keep unknown-unit
run bad-row smbios-id set --from /stage/factory/bad-row.csv --unit QV-0413
keep bad-row
run long-value smbios-id set --from /stage/factory/long-value.csv --unit QV-0411
keep long-value
EOF
cat >>"$work/published.factory/factory.sh" <<EOF
check check
run retag smbios-id set asset-tag=$new_tag
EOF
echo 'check check' >>"$work/retagged.factory/factory.sh"

stage fresh "$work/line"
stage filled
stage again
stage other-block
for name in blank published retagged; do
  stage $name "" "$work/$name.factory"
done
cp "$ovmf_vars" "$work/machine.fd"
cp "$ovmf_vars" "$work/other-block.fd"
cp "$ovmf_vars" "$work/life.fd"

# The machine's three boots, one after the other on its store; the other image's beside them.
machine_boots() {
  local name
  for name in fresh filled again; do
    flash_boot $name "$image" "$work/machine.fd" || return 1
  done
}
life_boots() {
  local name
  for name in blank published retagged; do
    flash_boot $name "$image" "$work/life.fd" || return 1
  done
}
start machine machine_boots
[ -z "$other_image" ] ||
  start other-block flash_boot other-block "$other_image" "$work/other-block.fd"
[ -z "$reference" ] || start life life_boots
wait_boots

check fresh "$description"
if [ -n "$reference" ]; then
  expect fresh dmi-id/product_uuid absent
  expect fresh dmi-id/bios_version "QV74 Ver. 01.17.02"
  expect fresh dmi-id/bios_date 03/15/2024
  expect fresh dmi-id/product_serial ""
fi
check filled "$description" "$(store_after fresh)"
if [ -n "$reference" ]; then
  filled filled
  expect filled dmi-id/product_serial QV7420-2512-000321
  expect filled dmi-id/chassis_asset_tag QV-ASSET-000321
fi
check again "$description" "$(store_after filled)"
[ -z "$reference" ] || filled again
if [ -n "$other_image" ]; then
  check other-block "$other_description"
  if cmp -s "$other_description" "$scenarios/flash-other-block.json"; then
    expect other-block dmi-id/bios_version "QV75 Ver. 02.18.01"
    expect other-block dmi-id/bios_date 11/04/2025
  fi
fi

# records FILE: the SMBIOS structures of the table FILE (a DMI file), one line each for a
# structure's formatted area and for each of its strings: TYPE HANDLE area HEX, TYPE HANDLE
# string N HEX.
records() {
  od -An -v -tu1 "$1" | awk '
    { for (i = 1; i <= NF; i++) b[n++] = $i }
    END {
      for (at = 0; at + 4 <= n; ) {
        type = b[at]; length_ = b[at + 1]; handle = sprintf("0x%04X", b[at + 2] + 256 * b[at + 3])
        if (length_ < 4 || at + length_ > n) { print "a structure of length " length_; exit }
        area = ""
        for (i = at; i < at + length_; i++) area = area sprintf("%02x", b[i])
        print type, handle, "area", area
        at += length_; number = 0
        if (b[at] == 0 && b[at + 1] == 0) at += 2
        else while (at < n) {
          text = ""
          while (at < n && b[at] != 0) text = text sprintf("%02x", b[at++])
          print type, handle, "string", ++number, text
          if (b[++at] == 0) { at++; break }
        }
        if (type == 127) break
      }
    }'
}
hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }

# The life, on the reference flash platform.
if [ -n "$reference" ]; then
  check blank "$scenarios/flash.json"
  expect blank dmi-id/product_uuid absent
  expect blank dmi-id/product_serial ""
  expect blank dmi-id/board_serial ""
  expect blank factory/check-blank.status 0
  factory_said blank check-blank.out "/sys/firmware/dmi/tables: 6 of the driver's 6 records match"
  expect blank factory/set.status 0
  factory_said blank set.out \
    "QV_MUD: written (serial \"QV7420-2512-000412\", product \"QV-7420 Workstation, Tower\""
  factory_said blank set.out "QV_TAGS: written (asset-tag \"QV-ASSET-000412\")"
  # Before the next boot the check names what the table does not yet hold (the blanks, a space).
  expect blank factory/check-set.status 1
  factory_said blank check-set.out \
    'System Information, Serial Number: the table has " ", the driver publishes "QV7420-2512-000412"'
  factory_said blank check-set.out \
    'Chassis Information, Asset Tag: the table has " ", the driver publishes "QV-ASSET-000412"'
  factory_said blank check-set.out "3 of the driver's 6 records match: 8 fields differ"
  for refusal in unknown-unit bad-row long-value; do
    expect blank factory/$refusal.status 2
  done
  factory_said blank unknown-unit.out 'no row for the unit "QV-0499"'
  factory_said blank bad-row.out 'bad-row.csv:5: a row that does not parse'
  factory_said blank long-value.out \
    'unit "QV-0411": board-serial "MB74A2512C041100": is 16 characters; the field holds at most 15'
  left_as_set blank unknown-unit bad-row long-value

  check published "$scenarios/flash.json" "$(store_after blank)"
  expect published dmi-id/product_serial QV7420-2512-000412
  expect published dmi-id/chassis_serial QV7420-2512-000412
  expect published dmi-id/product_uuid 4e1d7a52-9c3b-4f6e-a1d8-2b7c5e9f0a12
  expect published dmi-id/product_name "QV-7420 Workstation, Tower"
  expect published dmi-id/product_sku QV7420-W-US-64G
  expect published dmi-id/board_serial MB74A2512C0412
  expect published dmi-id/chassis_asset_tag QV-ASSET-000412
  expect published factory/check.status 0
  factory_said published check.out "/sys/firmware/dmi/tables: 6 of the driver's 6 records match"
  expect published factory/retag.status 0
  factory_said published retag.out "QV_TAGS: written (asset-tag \"$new_tag\")"

  check retagged "$scenarios/flash.json" "$(store_after published)"
  expect retagged dmi-id/chassis_asset_tag "$new_tag"
  expect retagged factory/check.status 0
  # Nothing but the tag changed: published's records with the old tag's string in the chassis
  # record made the new one are retagged's, byte for byte.
  echo "=== retagged beside published"
  if [ -f "$guest/published/dmi-tables/DMI" ] && [ -f "$guest/retagged/dmi-tables/DMI" ]; then
    records "$guest/published/dmi-tables/DMI" >"$work/published.records"
    records "$guest/retagged/dmi-tables/DMI" >"$work/retagged.records"
    made=$(awk -v old="$(hex QV-ASSET-000412)" -v new="$(hex "$new_tag")" \
      -v out="$work/expected.records" '
      $1 == 3 && $3 == "string" && $5 == old { $5 = new; made++ }
      { print >out } END { print made + 0 }' "$work/published.records")
    if [ "$made" -ne 1 ]; then
      echo "  FAIL: published's chassis record holds the old asset tag in $made strings, not one"
      failed+=("retagged (records)")
    elif cmp -s "$work/expected.records" "$work/retagged.records"; then
      echo "  ok: the records are published's but the asset tag's string," \
        "$(grep -c area "$work/retagged.records") structures"
    else
      echo "  FAIL: the records are not published's with the new asset tag:"
      diff "$work/expected.records" "$work/retagged.records" | sed 's/^/    /' || true
      failed+=("retagged (records)")
    fi
  else
    echo "  FAIL: a guest's table is missing"
    failed+=("retagged (records: no tables)")
  fi
  # The driver's variables retagged found: published's, but QV_TAGS as IT's set left it.
  for name in $( (ls "$guest/published/efivars"; ls "$guest/retagged/efivars") 2>/dev/null |
      sort -u); do
    if [ "$name" = "$tags" ]; then
      was=$guest/published/efivars-written/$name what="what IT's set wrote"
    else
      was=$guest/published/efivars/$name what="as published found it"
    fi
    if cmp -s "$was" "$guest/retagged/efivars/$name"; then
      echo "  ok: ${name%%-*} is $what"
    else
      echo "  FAIL: ${name%%-*} is not $what"
      failed+=("retagged (${name%%-*})")
    fi
  done

fi

echo "=== boot times (TCG; other-block and the life beside the machine's):"
sort "$work/times" 2>/dev/null || true

for name in fresh filled again other-block blank published retagged; do
  [ -d "$guest/$name" ] || continue
  machine $name 0 "$guest/$name/efivars" "dmi-tables: 6 of the driver's 6 records match"
done

finish "flash boots"
