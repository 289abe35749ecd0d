#!/usr/bin/env bash
# CTest labels: boot aarch64
# The driver put into Debian's AAVMF by fvpack insert, booted on Arm's virtual machine
# (qemu-system-aarch64 -machine virt -cpu cortex-a57). AAVMF's DXE volume, inside the LZMA
# section of its code volume, is built just as big as what it holds (16 bytes free), so the
# insert grows it. make flash-files ARCH=aarch64 (scripts/flash-image.sh) writes the image: the
# AArch64 driver built for the identity block's base in the code volume's free space (AAVMF's
# flash is mapped at 0), the flash platform driver and its data file added, AAVMF's SMBIOS
# platform driver removed, the identity block placed there with --raw-at; and the same with the
# other identity block. Each boots to the UEFI shell, whose startup.nsh runs smbiosview -t 0 and
# powers off. The BIOS information record the shell shows must be the host's (smbios-sim on the
# same description) byte for byte but its handle: the DXE core dispatched the driver from the
# grown volume, and the driver read its block from the flash at the base it was built for. No
# exception in either boot.
#
# Usage: bash tests/fvpack-aavmf-boot.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
# The images go to BUILD_DIR/../fvpack-aavmf-boot. Skips (status 77) on a machine without
# qemu-system-aarch64 (qemu-system-arm) or Debian's AAVMF (qemu-efi-aarch64), saying which.
set -euo pipefail

for need in qemu-system-aarch64:qemu-system-arm /usr/share/AAVMF/AAVMF_CODE.fd:qemu-efi-aarch64 \
  /usr/share/AAVMF/AAVMF_VARS.fd:qemu-efi-aarch64; do
  what=${need%%:*} package=${need#*:}
  if ! command -v "$what" >/dev/null && [ ! -f "$what" ]; then
    echo "skipped: $what is not installed (package $package, make deps)"
    exit 77
  fi
done
. "$(dirname "$0")/lib/boot-test.sh" fvpack-aavmf-boot "$@"
export ARCH=aarch64
. "$source_dir/boot/script-lib.sh"
for program in dmidecode; do
  command -v "$program" >/dev/null || { echo "error: $program missing (make deps)" >&2; exit 1; }
done

# The images, from Debian's AAVMF whatever OVMF_CODE the environment (make test's) names.
flash=$boot_dir/flash
make_images flash-files ARCH=aarch64 HOST="$build_dir" FLASH="$flash" \
  OVMF_CODE=/usr/share/AAVMF/AAVMF_CODE.fd
base=$(cat "$flash/id-block-base")
echo "=== the images: the identity block at $base, the DXE volume grown"
"$build_dir/bin/fvpack" info /usr/share/AAVMF/AAVMF_CODE.fd --format=lines >"$work/aavmf.lines"
for name in OVMF_CODE OVMF_CODE-other-block; do
  if "$build_dir/bin/fvpack" info "$flash/$name.fd" >"$work/$name.info" 2>&1; then
    echo "  ok: $name.fd: fvpack info finds every check holding ($(tail -n 1 "$work/$name.info" |
      sed 's/.*: //'))"
  else
    echo "  FAIL: $name.fd: fvpack info finds what does not hold:"
    grep -E "WRONG|walk stopped|fvpack:" "$work/$name.info" | head -n 5 | sed 's/^/    /'
    failed+=("$name.fd: fvpack info")
  fi
done
"$build_dir/bin/fvpack" info "$flash/OVMF_CODE.fd" --format=lines >"$work/image.lines" || true
dxe_size() { awk '$1 == "volume" && $7 == "64074AFE-340A-4BE6-94BA-91B5B4D0F71E" { print $5 }' "$1"; }
before=$(dxe_size "$work/aavmf.lines") after=$(dxe_size "$work/image.lines")
if [ -n "$before" ] && [ -n "$after" ] && [ $((after)) -gt $((before)) ]; then
  echo "  ok: the DXE volume grew from $before to $after bytes"
else
  echo "  FAIL: the DXE volume is ${after:-not there}, as it was (${before:-none})"
  failed+=("the DXE volume's growth")
fi

# shell_boot NAME IMAGE: IMAGE booted to the UEFI shell on a fresh copy of AAVMF_VARS, the
# shell's startup.nsh showing the BIOS information record and powering off; the serial output in
# $work/NAME.log.
shell_boot() {
  local name=$1
  mkdir -p "$work/$name.fat"
  printf 'smbiosview -t 0\r\necho "fvpack-aavmf-boot: %s in the shell"\r\nreset -s\r\n' "$name" \
    >"$work/$name.fat/startup.nsh"
  cp /usr/share/AAVMF/AAVMF_VARS.fd "$work/$name.fd"
  ovmf_code=$2 idle_limit=180
  run_qemu "$work/$name.log" "$work/$name.fd" "$work/$name.fat" \
    "fvpack-aavmf-boot: $name in the shell\$|Synchronous Exception"
  [ "$qemu_status" -eq 0 ]
}
start image shell_boot image "$flash/OVMF_CODE.fd"
start other-block shell_boot other-block "$flash/OVMF_CODE-other-block.fd"
wait_boots

# shown NAME: the type 0 record's bytes as smbiosview dumped them ("Dump Structure as:", lines
# "OFFSET: XX XX ...-XX ... *text*"), the handle's two bytes as "..", one byte a line.
shown() {
  tr -d '\r' <"$work/$1.log" | sed 's/\x1b\[[0-9;]*m//g' | awk '
    BEGIN { offset = "^[0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F]: " }
    /^Type=0, Handle=/ { on = 1; next }
    on && $0 ~ offset {
      sub(offset, ""); sub(/ +\*.*$/, ""); gsub(/-/, " ")
      n = split($0, bytes, " ")
      for (i = 1; i <= n; i++) { at++; print (at == 3 || at == 4) ? ".." : toupper(bytes[i]) }
      next
    }
    on && at > 0 { exit }'
}
# predicted DESCRIPTION: the type 0 record of the host's table for DESCRIPTION (smbios-sim's
# dmidecode dump: the entry point in its first 32 bytes, the table after it), in the same form.
predicted() {
  "$build_dir/bin/smbios-sim" "$1" --dump "$work/host.dump" >/dev/null
  od -An -v -tx1 -j 32 "$work/host.dump" | tr -s ' ' '\n' | grep -v '^$' | awk '
    { byte[n++] = toupper($1) }
    END {
      at = 0
      while (at + 4 <= n) {
        type = byte[at]; length_ = strtonum_("0x" byte[at + 1]); end = at + length_
        while (end + 1 < n && !(byte[end] == "00" && byte[end + 1] == "00")) end++
        if (type == "00") {
          for (i = at; i <= end + 1; i++) print (i == at + 2 || i == at + 3) ? ".." : byte[i]
          exit
        }
        at = end + 2
      }
    }
    function strtonum_(s,   i, v) {
      s = tolower(substr(s, 3)); v = 0
      for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
      return v
    }'
}

for name in image other-block; do
  description=$source_dir/boot/scenarios/flash.json
  [ "$name" = image ] || description=$source_dir/boot/scenarios/flash-other-block.json
  echo "=== $name: $(basename "$description")"
  if ! booted "$name"; then
    echo "  FAIL: the boot did not reach the shell's end marker"
    continue
  fi
  if grep -aq "Synchronous Exception" "$work/$name.log"; then
    echo "  FAIL: an exception in the boot"
    failed+=("$name: exception")
    continue
  fi
  echo "  ok: booted to the shell"
  shown "$name" >"$work/$name.shown"
  predicted "$description" >"$work/$name.predicted"
  version=$(tr -d '\r' <"$work/$name.log" | sed -n 's/^BiosVersion: //p' | head -n 1)
  if [ -s "$work/$name.shown" ] && cmp -s "$work/$name.shown" "$work/$name.predicted"; then
    echo "  ok: the BIOS information record is the host's, $(wc -l <"$work/$name.shown") bytes" \
      "but its handle (BIOS version \"$version\")"
  else
    echo "  FAIL: the BIOS information record the shell shows is not the host's (- host, + shell):"
    diff <(tr '\n' ' ' <"$work/$name.predicted" | fold -w 48) \
      <(tr '\n' ' ' <"$work/$name.shown" | fold -w 48) | head -n 12 | sed 's/^/    /' || true
    failed+=("$name: the BIOS information record")
  fi
done

finish "AAVMF boots of the grown image"
