#!/usr/bin/env bash
# Boots one scenario of the boot test in Debian's OVMF under QEMU and keeps the serial output.
#
# Usage: boot/run-qemu.sh --images BOOT_DIR --tool BOOT_CHECK [--log FILE] [--vars FILE]
#                         [--continue] [--icount] [--decode] [--costs] [--dispatch MODE]
#                         [--os OS_DIR [--write DIR]] DESCRIPTION.json
#
#   --images   the folder `make boot-images` filled (bin/ and driver/)
#   --tool     tools/boot-check, which writes the scenario file and reads the dump
#   --log      where the serial output goes (default: a temporary file, removed at the end)
#   --vars     the variable store to boot on: a fresh copy of OVMF_VARS_4M.fd is made there,
#              unless --continue, which boots on the store an earlier run left in FILE and has
#              the platform write no variables
#   --icount   -icount shift=0,sleep=off: the TSC counts guest instructions (slow, TCG only)
#   --decode   afterwards, print dmidecode's decoding of the table the firmware held
#   --costs    afterwards, print what LoadImage and StartImage took, and the driver's StartImage
#              split by the firmware services it called (with --icount, in instructions)
#   --dispatch the driver packaged in a firmware volume (fv/ of --images) and dispatched by the
#              DXE core (boot/FvDispatch.cpp) instead of loaded by the loader; MODE "once", or
#              "late": its platform services protocol is installed only after a first Dispatch
#   --os       the OS boot: after the dump app the loader starts Debian's kernel with the
#              initramfs of OS_DIR (boot/os/make-initramfs.sh), whose init prints what Linux
#              shows of the firmware (boot/os/init) and powers off; the boot must reach its end
#   --write    variable files (efivarfs layout, NAME-GUID) that init writes through efivarfs
#              from the running OS, after printing what it found
#
# The FAT drive holds \EFI\BOOT\BOOTX64.EFI (boot/Loader.cpp), which OVMF boots before its
# shell, and \qv\ with the test platform driver, the empty image, the driver, the dump app and
# the scenario file. Each QEMU run is stopped after 120 s whatever happens. Installs nothing;
# writes only to a temporary folder (removed) and to --log and --vars.
set -euo pipefail

usage() {
  sed -n '4,6p' "$0" | sed 's/^# //' >&2
  exit 2
}

images= tool= log= vars= continue=0 icount=0 decode=0 costs=0 dispatch= os= write= description=
while [ $# -gt 0 ]; do
  case $1 in
    --images) images=$2; shift 2 ;;
    --tool) tool=$2; shift 2 ;;
    --log) log=$2; shift 2 ;;
    --vars) vars=$2; shift 2 ;;
    --continue) continue=1; shift ;;
    --icount) icount=1; shift ;;
    --decode) decode=1; shift ;;
    --costs) costs=1; shift ;;
    --dispatch) dispatch=$2; shift 2 ;;
    --os) os=$2; shift 2 ;;
    --write) write=$2; shift 2 ;;
    -*) usage ;;
    *) [ -z "$description" ] || usage; description=$1; shift ;;
  esac
done
[ -n "$images" ] && [ -n "$tool" ] && [ -n "$description" ] || usage
case $dispatch in ''|once|late) ;; *) usage ;; esac
[ -z "$write" ] || [ -n "$os" ] || usage

ovmf_code=/usr/share/OVMF/OVMF_CODE_4M.fd
ovmf_vars=/usr/share/OVMF/OVMF_VARS_4M.fd
for file in "$ovmf_code" "$ovmf_vars" "$tool" "$description" \
    "$images/bin/BootLoader.efi" "$images/bin/TestPlatform.efi" "$images/bin/EmptyImage.efi" \
    "$images/bin/DumpApp.efi" "$images/driver/SmbiosIdentityDxe.efi" \
    ${dispatch:+"$images/bin/FvDispatch.efi" "$images/fv/SmbiosIdentityDxe.fv"} \
    ${os:+"$os/vmlinuz.efi" "$os/initrd.img"}; do
  if [ ! -f "$file" ]; then
    echo "error: $file not found (make host boot-images os-images builds them)" >&2
    exit 2
  fi
done
command -v qemu-system-x86_64 >/dev/null || { echo "error: qemu-system-x86_64 missing (make deps)" >&2; exit 2; }
if [ "$continue" -eq 1 ] && [ ! -f "${vars:-}" ]; then
  echo "error: --continue needs the store an earlier run left (--vars FILE)" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/boot-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP

fat=$work/fat
mkdir -p "$fat/EFI/BOOT" "$fat/qv"
cp "$images/bin/BootLoader.efi" "$fat/EFI/BOOT/BOOTX64.EFI"
cp "$images/bin/TestPlatform.efi" "$images/bin/EmptyImage.efi" "$images/bin/DumpApp.efi" \
  "$images/driver/SmbiosIdentityDxe.efi" "$fat/qv/"
scenario_args=()
[ "$continue" -eq 1 ] && scenario_args=(--continue)
if [ -n "$dispatch" ]; then
  # The loader runs the dispatch app when the drive holds it; the driver comes from the volume.
  cp "$images/bin/FvDispatch.efi" "$images/fv/SmbiosIdentityDxe.fv" "$fat/qv/"
  rm "$fat/qv/SmbiosIdentityDxe.efi"
  echo "$dispatch" >"$fat/qv/dispatch.txt"
fi
if [ -n "$os" ]; then
  # The loader starts the kernel when the drive holds it, with both archives as its initrds:
  # the initramfs, and the stage archive of this boot (the driver's variable names for init to
  # print, and the variables it is to write).
  cp "$os/vmlinuz.efi" "$os/initrd.img" "$fat/qv/"
  mkdir -p "$work/stage/stage/write"
  "$tool" os-variables >"$work/stage/stage/variables"
  if [ -n "$write" ]; then
    cp "$write"/* "$work/stage/stage/write/"
  fi
  (cd "$work/stage" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -9n) \
    >"$fat/qv/stage.img"
fi
"$tool" scenario "$description" "$fat/qv/scenario.bin" "${scenario_args[@]}"

[ -n "$vars" ] || vars=$work/vars.fd
# The store is written during boot: never hand QEMU the packaged file itself.
[ "$continue" -eq 1 ] || cp "$ovmf_vars" "$vars"
[ -n "$log" ] || log=$work/serial.log

# TCG always: the timings below hold for it, and it behaves the same on any host (KVM inside
# another hypervisor can stop on an instruction it cannot emulate).
accel=(-accel tcg)
[ "$icount" -eq 0 ] || accel+=(-icount shift=0,sleep=off)

status=0
timeout 120 qemu-system-x86_64 -machine q35,smbios-entry-point-type=64 -m 256 "${accel[@]}" \
  -nographic -no-reboot -net none \
  -drive if=pflash,format=raw,readonly=on,file="$ovmf_code" \
  -drive if=pflash,format=raw,file="$vars" \
  -drive format=raw,file=fat:rw:"$fat" \
  -serial mon:stdio </dev/null >"$log" 2>&1 || status=$?

if [ "$status" -eq 124 ]; then
  echo "error: QEMU was still running after 120 s; serial output in $log" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "error: QEMU exited with status $status; serial output in $log" >&2
  tail -5 "$log" >&2
  exit 1
fi
if ! grep -q '@@LOADER-END' "$log"; then
  echo "error: the loader did not run to its end; serial output in $log" >&2
  exit 1
fi
if [ -n "$os" ] && ! grep -q '@@ os-end' "$log"; then
  echo "error: the OS boot did not reach the end of its init; serial output in $log" >&2
  tail -5 "$log" >&2
  exit 1
fi

if [ "$decode" -eq 1 ]; then
  "$tool" dump "$log" "$work/table.bin"
  echo "dmidecode --from-dump of the table OVMF held after the driver ran:"
  dmidecode=$(command -v dmidecode || echo /usr/sbin/dmidecode)
  "$dmidecode" --from-dump "$work/table.bin"
fi
if [ "$costs" -eq 1 ]; then
  "$tool" costs "$log"
fi
