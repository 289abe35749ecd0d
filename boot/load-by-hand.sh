#!/usr/bin/env bash
# Loads the driver by hand in OVMF, from the UEFI shell, as someone trying it at the shell's
# prompt would, and prints what the shell said: whether `load` started each image, the records
# of the types the driver publishes (13, 0, 1, 2, 3, 11) as the shell's own SMBIOS viewer reads
# them from the live table (OVMF keeps two tables, under a 32-bit and a 64-bit entry point, and
# the viewer shows each record in both), and the handle with the driver's completion protocol.
#
# By default it loads the boot-test build of the driver (`make boot-images`), after the test
# platform driver with the reference scenario, as the boot test does: the test platform places
# the scenario's identity block where that build reads it and sets up the rest of the platform
# (variables, string packages, platform protocols), so the records show the reference
# platform's identity. OVMF's flash holds no identity block, so a driver loaded into OVMF as it
# is reads bytes of no meaning for its BIOS record; --image does that, with a warning.
#
# Usage: boot/load-by-hand.sh [--images BOOT_DIR] [--tool BOOT_CHECK]
#                             [--scenario DESCRIPTION.json | --image FILE] [--debugcon FILE]
#                             [--quiet|--progress] [--help]
#
#   --images   the folder `make boot-images` filled (default build/boot of this tree)
#   --tool     tools/boot-check, which writes the scenario file (default
#              build/host/bin/boot-check of this tree)
#   --scenario the platform description the test platform sets up (default
#              boot/scenarios/reference.json)
#   --image    load FILE (e.g. build/SmbiosIdentityDxe.efi, the platform image) alone, into
#              OVMF as it is: no test platform runs first and no identity block is placed, so
#              the BIOS record's family name, version and release date are whatever bytes lie
#              where FILE reads its identity block
#   --debugcon OVMF's debug console (I/O port 0x402) into FILE, for chasing a firmware problem;
#              Debian's OVMF is a release build and writes little or nothing there, a debug
#              build of OVMF (OVMF_CODE) writes its whole log
#   --quiet    no progress line; --progress: one even when stderr is no terminal (by default it
#              is shown on a terminal only), saying what boots and about how long it takes
#   --help     this text
#
# Environment: OVMF_CODE and OVMF_VARS, the firmware and the variable store it starts from
# (default Debian's /usr/share/OVMF/OVMF_CODE_4M.fd and OVMF_VARS_4M.fd).
# Exit status: 0 when the shell ran every command and each image loaded and started, 1 when
# not, 2 for bad arguments or missing files.
# Needs qemu-system-x86 and ovmf (make deps installs them); installs nothing itself. Writes
# only to a temporary folder, which it removes, and to --debugcon. The boot is done when the
# shell has run the last command of startup.nsh; a boot whose serial line stays silent for
# BOOT_IDLE_LIMIT s (default 300) is stopped as hung.
set -euo pipefail

. "$(dirname "$0")/script-lib.sh"
tree=$(cd "$(dirname "$0")/.." && pwd)

images=$tree/build/boot tool=$tree/build/host/bin/boot-check scenario= image=
split_options "$@"
set -- "${options[@]}"
while [ $# -gt 0 ]; do
  case $1 in
    --images | --tool | --scenario | --image | --debugcon)
      need_value "$@"
      case $1 in
        --images) images=$2 ;;
        --tool) tool=$2 ;;
        --scenario) scenario=$2 ;;
        --image) image=$2 ;;
        --debugcon) debugcon=$2 ;;
      esac
      shift 2 ;;
    --quiet) progress_mode=quiet; shift ;;
    --progress) progress_mode=always; shift ;;
    -h | --help) help ;;
    -*) usage_error "unknown option $1" ;;
    *) usage_error "$1: an image to load is given with --image FILE (without it, the" \
         "boot-test build of the driver is loaded, with an identity block placed)" ;;
  esac
done
[ -z "$image" ] || [ -z "$scenario" ] ||
  usage_error "--image loads FILE into OVMF as it is; --scenario is for the test platform"
need_output --debugcon "$debugcon"
[ -z "$debugcon" ] || [ "$arch" = x86_64 ] ||
  usage_error "--debugcon is OVMF's I/O port 0x402, which AArch64 has not: a debug build of its" \
    "firmware writes its log to the serial console"

work=$(mktemp -d "${TMPDIR:-/tmp}/load-by-hand.XXXXXX")
trap 'stop_qemu; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP
fat=$work/fat
mkdir -p "$fat/qv"

# What goes on the drive, and the shell's commands to load it. The FAT drive is the only file
# system, so it is fs0. `load -nc` skips connecting every controller, which neither image needs.
loads=()
if [ -n "$image" ]; then
  need_file "$image" "the driver image to load"
  need_qemu
  platform_base=$(sed -n 's/^#define FIRMWARE_ID_BLOCK_BASE \(0x[0-9A-Fa-f]*\)$/\1/p' \
    "$tree/firmware/image/IdentityBlock.cpp")
  warning=$(fmt -w 96 <<<"warning: $image is loaded into OVMF as it is, with no identity \
block placed. The driver reads its identity block at the address its build gave it (the \
platform image: ${platform_base:-its FIRMWARE_ID_BLOCK_BASE}, in OVMF's flash), where OVMF \
holds none, so its BIOS record (type 0) shows whatever bytes lie there: a family name, version \
and release date of no meaning. Without --image, the boot-test build of the driver is loaded \
with an identity block placed.")
  cp "$image" "$fat/qv/SmbiosIdentityDxe.efi"
  loads=(SmbiosIdentityDxe.efi)
  fmt -w 96 <<<"Loading from the UEFI shell in OVMF: $image, as it is (no test platform driver, \
no identity block placed)."
else
  scenario=${scenario:-$tree/boot/scenarios/reference.json}
  need_tool
  need_file "$scenario" "the platform description for the test platform"
  for file in "$images/bin/TestPlatform.efi" "$images/driver/SmbiosIdentityDxe.efi"; do
    need_file "$file" "make boot-images builds it; or give --images"
  done
  need_qemu
  boot_base=$(cat "$images/driver/id-block-base" 2>/dev/null || true)
  boot_base=${boot_base:-BOOT_ID_BLOCK_BASE, boot/boot.mk}
  "$tool" scenario "$scenario" "$fat/qv/scenario.bin"
  cp "$images/bin/TestPlatform.efi" "$images/driver/SmbiosIdentityDxe.efi" "$fat/qv/"
  loads=(TestPlatform.efi SmbiosIdentityDxe.efi)
  warning=
  fmt -w 96 <<<"Loading from the UEFI shell in OVMF: first the test platform driver \
($images/bin/TestPlatform.efi), which places the identity block of $scenario at $boot_base and \
sets up the rest of that platform; then the boot-test build of the driver \
($images/driver/SmbiosIdentityDxe.efi), which reads its identity block there (the platform \
image differs from it only in that address)."
fi
echo
[ -z "$warning" ] || echo "$warning" >&2

# The completion protocol's handle is listed by GUID: the shell has no name for it.
{
  echo 'fs0:'
  for file in "${loads[@]}"; do
    echo "echo \"=== load $file\""
    echo "load -nc fs0:\\qv\\$file"
  done
  for type in 13 0 1 2 3 11; do
    echo "echo \"=== smbiosview -t $type\""
    echo "smbiosview -t $type"
  done
  echo 'echo "=== dh -p 9C4CDEAB-ED68-4716-9356-1E957C7FFC1B"'
  echo 'dh -p 9C4CDEAB-ED68-4716-9356-1E957C7FFC1B'
  echo 'echo "=== done"'
  echo 'reset -s'
} | sed 's/$/\r/' >"$fat/startup.nsh"
cp "$ovmf_vars" "$work/vars.fd"

# With no boot option of its own on the drive, OVMF starts its shell, which counts down 5 s
# before it runs startup.nsh.
progress "booting OVMF under QEMU to its UEFI shell (TCG), which loads the driver: about 12 s"
# The shell echoes each command of startup.nsh before it runs it: the end is the last echo's
# text on a line of its own, not inside the echoed command's quotes.
run_qemu "$work/serial.log" "$work/vars.fd" "$fat" '^[^"]*=== done'


# The shell paints its screen with terminal escapes and CR LF; print plain lines.
sed -e 's/\x1b\[[0-9;?=]*[A-Za-z]//g' -e 's/\x1b[()][A-Z0-9]//g' -e 's/\r//g' \
  "$work/serial.log" >"$work/shell.txt"
cat "$work/shell.txt"
[ -z "$warning" ] || echo "$warning" >&2

if [ "$qemu_status" -eq 124 ]; then
  fail_status="the guest printed nothing for $idle_limit s (BOOT_IDLE_LIMIT; the shell never"
  fail_status+=" reached the end of startup.nsh); stopped QEMU"
elif [ "$qemu_status" -ne 0 ]; then
  fail_status="QEMU exited with status $qemu_status"
elif ! grep -q '^=== done' "$work/shell.txt"; then
  fail_status="the shell did not run startup.nsh to its end"
else
  fail_status=
  for file in "${loads[@]}"; do
    grep -qi "^Image 'FS0:\\\\qv\\\\$file' loaded at .* - Success" "$work/shell.txt" ||
      fail_status="${fail_status:+$fail_status; }the shell's load of $file did not succeed"
  done
fi
if [ -n "$fail_status" ]; then
  echo "$script_name: error: $fail_status" >&2
  exit 1
fi
