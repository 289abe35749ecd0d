#!/usr/bin/env bash
# CTest labels: boot
# The factory tool in OVMF's UEFI shell, over three boots on one variable store:
#   first    the reference platform booted as the boot test boots it (boot/run-qemu.sh), which
#            leaves its identity variables in the store
#   shell    OVMF's UEFI shell runs a startup.nsh: smbios-id.efi sets a serial, a UUID and an
#            asset tag (status 0); a serial with an asset tag too long for its field is refused
#            whole (status 2: the serial stays) and a manifest row (--from, --unit) sets the
#            board serial and the SKU (status 0); show prints the fields as they now stand and
#            where the UUID comes from; an unknown field is refused (status 2); --version; then
#            the shell resets. The tool prints nothing but what it did and its two refusals
#   second   the next boot (run-qemu.sh --continue, the test platform writing no variable): the
#            driver publishes the new identity, as dmidecode decodes the table OVMF held, the
#            fields not set (the product name) as they were
#   cut      a set cut short by the Linux form: the journal smbios-id left in a copy of the store,
#            killed after writing it (SMBIOS_ID_TEST_CUT_AT), planted with the shell's setvar;
#            smbios-id.efi show says so, finishes the set and shows the new asset tag, a second
#            show finds nothing to finish; a journal with a byte flipped is refused (status 2,
#            nothing written) and deleted with dmpstore; the next boot publishes the tag
#
# Usage: bash tests/boot-factory-shell.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
# Builds the boot images into BUILD_DIR/../factory-shell with make boot-images (a folder of its
# own: the other boot tests may be building theirs at the same time). On a failure the serial
# logs are kept in BUILD_DIR/../factory-shell/test-logs/.
set -euo pipefail

. "$(dirname "$0")/lib/boot-test.sh" factory-shell "$@"
. "$source_dir/boot/script-lib.sh"
dmidecode=$(command -v dmidecode || echo /usr/sbin/dmidecode)

make_images boot-images
need_qemu

boot first "$scenarios/reference.json" || failed+=("first (boot)")

# The shell's script: each command's status after it, as the shell reports it.
fat=$work/fat
mkdir -p "$fat/qv"
cp "$boot_dir/bin/smbios-id.efi" "$fat/qv/"
printf 'unit,board-serial,sku\r\nU1,MB-1,SKU-1\r\nU2,MB-FACTORY-2,QV7420-SHELL\r\n' >"$fat/qv/line.csv"
{
  echo 'fs0:'
  echo '\qv\smbios-id.efi set serial=QV7420-2512-007777 uuid=6E2B1C4D-3A5F-4B7E-9C8D-1E2F3A4B5C6D asset-tag=IT-ASSET-007777'
  echo 'echo "=== set %lasterror%"'
  echo "\\qv\\smbios-id.efi set serial=QV7420-2512-008888 asset-tag=$(printf 'T%.0s' {1..82})"
  echo 'echo "=== refused %lasterror%"'
  echo '\qv\smbios-id.efi set --from \qv\line.csv --unit U2'
  echo 'echo "=== manifest %lasterror%"'
  echo '\qv\smbios-id.efi show'
  echo '\qv\smbios-id.efi set colour=red'
  echo 'echo "=== unknown %lasterror%"'
  echo '\qv\smbios-id.efi --version'
  echo 'echo "=== done"'
  echo 'reset'
} | sed 's/$/\r/' >"$fat/startup.nsh"
if booted first; then
  run_qemu "$work/shell.log" "$work/first.fd" "$fat" '^[^"]*=== done'
  [ "$qemu_status" -eq 0 ] || failed+=("shell (QEMU status $qemu_status)")
  sed -e 's/\x1b\[[0-9;?=]*[A-Za-z]//g' -e 's/\x1b[()][A-Z0-9]//g' -e 's/\r//g' \
    "$work/shell.log" >"$work/shell.txt"
  boot first-second "$scenarios/reference.json" --continue || failed+=("second (boot)")
fi

# The journal of a set of the asset tag, cut after the journal was written: its data in hex,
# and again with a byte of its values flipped.
mkdir -p "$work/cut"
"$build_dir/bin/smbios-sim" "$scenarios/reference.json" --write-efivars "$work/cut/efivars" \
  >/dev/null
SMBIOS_ID_TEST_CUT_AT=4 "$build_dir/bin/smbios-id" set --efivars "$work/cut/efivars" \
  asset-tag=IT-ASSET-006666 >/dev/null 2>&1 || true
journal_file=$work/cut/efivars/SmbiosIdSet-5c1e7a4f-93d2-4b8e-a6f1-0d2c8b9e3a71
journal=$(tail -c +5 "$journal_file" | od -An -tx1 -v | tr -d ' \n' | tr a-f A-F)
damaged=${journal:0:20}$(printf '%02X' $((0x${journal:20:2} ^ 0x20)))${journal:22}
setvar="setvar SmbiosIdSet -guid 5C1E7A4F-93D2-4B8E-A6F1-0D2C8B9E3A71 -nv -bs -rt"
{
  echo 'fs0:'
  echo "$setvar =$journal"
  echo '\qv\smbios-id.efi show'
  echo 'echo "=== finished %lasterror%"'
  echo '\qv\smbios-id.efi show'
  echo 'echo "=== again %lasterror%"'
  echo "$setvar =$damaged"
  echo '\qv\smbios-id.efi set asset-tag=IT-ASSET-005555'
  echo 'echo "=== damaged %lasterror%"'
  echo 'dmpstore -d SmbiosIdSet -guid 5C1E7A4F-93D2-4B8E-A6F1-0D2C8B9E3A71'
  echo 'echo "=== cut done"'
  echo 'reset'
} | sed 's/$/\r/' >"$fat/startup.nsh"
if booted first-second && [ ${#journal} -gt 100 ]; then
  run_qemu "$work/cut.log" "$work/first.fd" "$fat" '^[^"]*=== cut done'
  [ "$qemu_status" -eq 0 ] || failed+=("cut (QEMU status $qemu_status)")
  sed -e 's/\x1b\[[0-9;?=]*[A-Za-z]//g' -e 's/\x1b[()][A-Z0-9]//g' -e 's/\r//g' \
    "$work/cut.log" >"$work/cut.txt"
  "$source_dir/boot/run-qemu.sh" --quiet --images "$boot_dir" --tool "$tool" \
    --log "$work/first-third.log" --vars "$work/first.fd" --continue "$scenarios/reference.json" \
    >"$work/first-third.run" 2>&1 || failed+=("third (boot)")
else
  failed+=("cut (no journal to plant)")
fi

# said TEXT [FILE]: the shell's output (or FILE) has a line holding TEXT.
said() {
  if grep -qF -- "$1" "${2:-$work/shell.txt}"; then
    echo "  ok: the shell shows \"$1\""
  else
    echo "  FAIL: the shell does not show \"$1\""
    failed+=("shell ($1)")
  fi
}

echo "=== shell"
if [ -f "$work/shell.txt" ]; then
  said "=== set 0x0"
  said "QV_MUD (serial, uuid): written"
  said "QV_TAGS (asset-tag): written"
  said "asset-tag \"$(printf 'T%.0s' {1..82})\": is 82 characters; the field holds at most 81 (nothing is cut)"
  said "=== refused 0x2"
  said "QV_MUD (board-serial, sku): written"
  said "=== manifest 0x0"
  said "  SerialNumber       \"QV7420-2512-007777\" (at most 33 characters)"
  said "  SystemUuid         6E2B1C4D-3A5F-4B7E-9C8D-1E2F3A4B5C6D"
  said "  AssetTag           \"IT-ASSET-007777\" (at most 81 characters)"
  said "UUID: 6E2B1C4D-3A5F-4B7E-9C8D-1E2F3A4B5C6D, stored in QV_MUD"
  said "smbios-id: unknown field colour (smbios-id.efi --help lists the fields)"
  said "=== unknown 0x2"
  said "smbios-id.efi (SmbiosIdentityDxe tools) 1.0.0"
  said "=== done"
  # Quiet but for what it did: the two refusals are its only messages of their own.
  if [ "$(grep -c '^smbios-id: ' "$work/shell.txt")" -ne 2 ]; then
    echo "  FAIL: the tool said more than the two refusals:"
    grep '^smbios-id: ' "$work/shell.txt"
    failed+=("shell (quiet)")
  fi
fi

echo "=== second"
if [ -f "$work/first-second.log" ] && booted first-second; then
  "$tool" dump "$work/first-second.log" "$work/table.bin"
  for pair in system-serial-number=QV7420-2512-007777 chassis-serial-number=QV7420-2512-007777 \
      system-uuid=6e2b1c4d-3a5f-4b7e-9c8d-1e2f3a4b5c6d chassis-asset-tag=IT-ASSET-007777 \
      baseboard-serial-number=MB-FACTORY-2 system-sku-number=QV7420-SHELL \
      "system-product-name=QV-7420 Workstation"; do
    keyword=${pair%%=*} want=${pair#*=}
    # The firmware's table holds QEMU's records too; the driver's come first of their type.
    got=$("$dmidecode" --from-dump "$work/table.bin" -s "$keyword" | head -n 1)
    if [ "$got" = "$want" ]; then
      echo "  ok: $keyword \"$got\""
    else
      echo "  FAIL: $keyword \"$got\", not \"$want\""
      failed+=("second ($keyword)")
    fi
  done
fi

echo "=== cut"
if [ -f "$work/cut.txt" ]; then
  said "smbios-id: a set cut short before its end (asset-tag): finishing it" "$work/cut.txt"
  said "QV_TAGS: written (finishing the set)" "$work/cut.txt"
  said "  AssetTag           \"IT-ASSET-006666\" (at most 81 characters)" "$work/cut.txt"
  said "=== finished 0x0" "$work/cut.txt"
  said "=== again 0x0" "$work/cut.txt"
  said "smbios-id: the journal of a set cut short (SmbiosIdSet) does not read" "$work/cut.txt"
  said "=== damaged 0x2" "$work/cut.txt"
  if [ "$(grep -c 'a set cut short before its end' "$work/cut.txt")" -ne 1 ]; then
    echo "  FAIL: the second show found a set to finish too"
    failed+=("cut (finished twice)")
  fi
fi
if [ -f "$work/first-third.log" ] && [ ! -s "$work/first-third.run" ]; then
  "$tool" dump "$work/first-third.log" "$work/third.bin"
  got=$("$dmidecode" --from-dump "$work/third.bin" -s chassis-asset-tag | head -n 1)
  if [ "$got" = IT-ASSET-006666 ]; then
    echo "  ok: the next boot's chassis-asset-tag \"$got\""
  else
    echo "  FAIL: the next boot's chassis-asset-tag \"$got\", not \"IT-ASSET-006666\""
    failed+=("third (chassis-asset-tag)")
  fi
fi

finish "factory shell boots"
