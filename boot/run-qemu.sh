#!/usr/bin/env bash
# Boots one scenario of the boot test in OVMF under QEMU and keeps the serial output.
#
# Usage: boot/run-qemu.sh [--images BOOT_DIR] [--tool BOOT_CHECK] [--log FILE] [--vars FILE]
#                         [--continue] [--icount] [--decode] [--costs] [--dispatch once|late]
#                         [--os OS_DIR [--write DIR] [--factory DIR]] [--debugcon FILE]
#                         [--cut PATTERN [--cut-delay SECONDS]] [--quiet|--progress]
#                         [--help] DESCRIPTION.json
#
#   --images   the folder `make boot-images` filled (bin/ and driver/; default build/boot of
#              this tree, build/aarch64/boot on AArch64)
#   --tool     tools/boot-check, which writes the scenario file and reads the dump (default
#              build/host/bin/boot-check of this tree)
#   --log      where the serial output goes (default: a temporary file, removed at the end)
#   --vars     the variable store to boot on: a fresh copy of OVMF_VARS is made there, unless
#              --continue, which boots on the store an earlier run left in FILE and has the
#              platform write no variables
#   --icount   -icount shift=0,sleep=off: the TSC counts guest instructions (slow, TCG only)
#   --decode   afterwards, print dmidecode's decoding of the table the firmware held
#   --costs    afterwards, print what LoadImage and StartImage took, and the driver's StartImage
#              split by the firmware services it called, in instructions (needs --icount: without
#              it the TSC counts time, which boot-check costs refuses)
#   --dispatch the driver packaged in a firmware volume (fv/ of --images) and dispatched by the
#              DXE core (boot/FvDispatch.cpp) instead of loaded by the loader: "once", or
#              "late": its platform services protocol is installed only after a first Dispatch
#   --os       the OS boot: after the dump app the loader starts Debian's kernel with the
#              initramfs of OS_DIR (boot/os/make-initramfs.sh), whose init prints what Linux
#              shows of the firmware (boot/os/init) and powers off; the boot must reach its end
#   --write    variable files (efivarfs layout, NAME-GUID) that init writes through efivarfs
#              from the running OS, after printing what it found
#   --factory  a folder of the factory line's commands, DIR/factory.sh, and the files they use;
#              init runs them with the factory tool (smbios-id) and prints the files they leave
#              and the variables as they left them (boot/os/init); not with --write
#   --debugcon OVMF's debug console (I/O port 0x402) into FILE, for chasing a firmware problem;
#              Debian's OVMF is a release build and writes little or nothing there, a debug
#              build of OVMF (OVMF_CODE) writes its whole log
#   --cut      a power cut: once a line of the serial output matches PATTERN (grep -E), QEMU is
#              killed (SIGKILL: the machine stops where it is, its variable store as the flash
#              held it) --cut-delay SECONDS later (default 0, fractions allowed); the run exits 0
#              when the boot was cut so, 1 when it ended or failed before
#   --quiet    no progress line; --progress: one even when stderr is no terminal (by default it
#              is shown on a terminal only), saying what boots and about how long it takes
#   --help     this text
#
# Environment: ARCH, x86_64 (default) or aarch64: the boot programs' architecture (--images of
# that build, e.g. build/aarch64/boot) and the machine QEMU runs (q35 with OVMF, or virt with
# a Cortex-A57 and Debian's AAVMF; --debugcon is x86-64's alone); OVMF_CODE and OVMF_VARS, the
# firmware and the variable store it starts from (default Debian's
# /usr/share/OVMF/OVMF_CODE_4M.fd and OVMF_VARS_4M.fd, on AArch64 /usr/share/AAVMF/AAVMF_CODE.fd
# and AAVMF_VARS.fd); BOOT_IDLE_LIMIT, the seconds without serial output after which a boot is
# stopped as hung (default 300); BOOT_START_IDLE_LIMIT, the same before the loader's first line
# (default 150): a boot silent that long there stalled in the firmware, before any program of
# ours ran, and is booted again, once, on the variable store as it was.
# Exit status: 0 when the boot ran to its end, 1 when it did not (QEMU failed or was stopped,
# the loader or the OS boot did not reach its end), 2 for bad arguments or missing files.
#
# The FAT drive holds \EFI\BOOT\BOOTX64.EFI (boot/Loader.cpp; BOOTAA64.EFI on AArch64), which
# the firmware boots before its shell, and \qv\ with the test platform driver, the empty
# image, the driver, the dump app and the scenario file. The boot is done when the guest prints its end marker (the loader's, or
# with --os init's); QEMU is ended if it has not powered off 5 s after it, and the run says so. A
# boot whose serial line stays silent for BOOT_IDLE_LIMIT s (default 300) is stopped as hung,
# however long it has run before. Installs nothing;
# writes only to a temporary folder (removed) and to --log, --vars and --debugcon.
set -euo pipefail

. "$(dirname "$0")/script-lib.sh"
tree=$(cd "$(dirname "$0")/.." && pwd)

images=$tree/build/boot tool=$tree/build/host/bin/boot-check log= vars= continue=0 icount=0
decode=0 costs=0 dispatch= os= write= factory= description= cut= cut_delay=0
[ "$arch" = x86_64 ] || images=$tree/build/$arch/boot
split_options "$@"
set -- "${options[@]}"
while [ $# -gt 0 ]; do
  case $1 in
    --images | --tool | --log | --vars | --dispatch | --os | --write | --factory | --debugcon | \
        --cut | --cut-delay)
      need_value "$@"
      case $1 in
        --images) images=$2 ;;
        --tool) tool=$2 ;;
        --log) log=$2 ;;
        --vars) vars=$2 ;;
        --dispatch) dispatch=$2 ;;
        --os) os=$2 ;;
        --write) write=$2 ;;
        --factory) factory=$2 ;;
        --debugcon) debugcon=$2 ;;
        --cut) cut=$2 ;;
        --cut-delay) cut_delay=$2 ;;
      esac
      shift 2 ;;
    --continue) continue=1; shift ;;
    --icount) icount=1; shift ;;
    --decode) decode=1; shift ;;
    --costs) costs=1; shift ;;
    --quiet) progress_mode=quiet; shift ;;
    --progress) progress_mode=always; shift ;;
    -h | --help) help ;;
    --) [ $# -eq 2 ] && [ -z "$description" ] || usage_error "one DESCRIPTION.json after --"
        description=$2; shift 2 ;;
    -*) usage_error "unknown option $1" ;;
    *) [ -z "$description" ] || usage_error "one DESCRIPTION.json, not also $1"
       description=$1; shift ;;
  esac
done
[ -n "$description" ] || usage_error "no DESCRIPTION.json to boot"
case $dispatch in
  '' | once | late) ;;
  *) usage_error "--dispatch is once or late, not $dispatch" ;;
esac
[ -z "$write" ] || [ -n "$os" ] || usage_error "--write needs --os: init writes the variables"
[ -z "$factory" ] || [ -n "$os" ] || usage_error "--factory needs --os: init runs the commands"
[ -z "$factory" ] || [ -z "$write" ] ||
  usage_error "--factory or --write: either sets the variables from the OS, not both in one boot"
[[ $cut_delay =~ ^[0-9]+(\.[0-9]+)?$ ]] ||
  usage_error "--cut-delay is a number of seconds, not $cut_delay"
[ "$costs" -eq 0 ] || [ "$icount" -eq 1 ] ||
  usage_error "--costs needs --icount: only then does the TSC count instructions"
[ -z "$write" ] || [ -d "$write" ] || fail "--write $write: no such folder"
[ -z "$factory" ] || [ -f "$factory/factory.sh" ] || fail "--factory $factory: no factory.sh there"
[ -z "$os" ] || [ -d "$os" ] || fail "--os $os: no such folder (make os-images fills one)"
[ "$continue" -eq 0 ] || [ -n "$vars" ] ||
  usage_error "--continue needs the store an earlier run left (--vars FILE)"
[ "$continue" -eq 0 ] || need_file "$vars" "--continue boots on the store an earlier run left"
need_output --vars "$vars"
need_output --log "$log"
need_output --debugcon "$debugcon"
[ -z "$debugcon" ] || [ "$arch" = x86_64 ] ||
  usage_error "--debugcon is OVMF's I/O port 0x402, which AArch64 has not: a debug build of its" \
    "firmware writes its log to the serial console"

need_tool
need_file "$description" "the platform description to boot"
for file in "$images/bin/BootLoader.efi" "$images/bin/TestPlatform.efi" \
    "$images/bin/EmptyImage.efi" "$images/bin/DumpApp.efi" \
    "$images/driver/SmbiosIdentityDxe.efi" \
    ${dispatch:+"$images/bin/FvDispatch.efi" "$images/fv/SmbiosIdentityDxe.fv"} \
    ${os:+"$os/vmlinuz.efi" "$os/initrd.img"}; do
  need_file "$file" "make boot-images${os:+ os-images} builds it; or give --images"
done
need_qemu
dmidecode=$(command -v dmidecode || echo /usr/sbin/dmidecode)
[ "$decode" -eq 0 ] || [ -x "$dmidecode" ] || fail "dmidecode missing (make deps), for --decode"

work=$(mktemp -d "${TMPDIR:-/tmp}/boot-test.XXXXXX")
trap 'stop_qemu; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP

fat=$work/fat
mkdir -p "$fat/EFI/BOOT" "$fat/qv"
cp "$images/bin/BootLoader.efi" "$fat/EFI/BOOT/$boot_file"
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
    cp -R "$write"/. "$work/stage/stage/write/"
  fi
  if [ -n "$factory" ]; then
    mkdir -p "$work/stage/stage/factory"
    cp -R "$factory"/. "$work/stage/stage/factory/"
  fi
  (cd "$work/stage" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -9n) \
    >"$fat/qv/stage.img"
fi
"$tool" scenario "$description" "$fat/qv/scenario.bin" "${scenario_args[@]}"

[ -n "$vars" ] || vars=$work/vars.fd
[ "$continue" -eq 1 ] || cp "$ovmf_vars" "$vars"
kept_log=$log
[ -n "$log" ] || log=$work/serial.log

# failed WHAT: the boot did not go through; exit 1 with the serial output's end, and where it
# is kept.
failed() {
  echo "$script_name: error: $*" >&2
  tail -5 "$log" >&2
  if [ -n "$kept_log" ]; then
    echo "(serial output in $log)" >&2
  else
    echo "(--log FILE keeps the whole serial output)" >&2
  fi
  exit 1
}

qemu_options=()
# The figures are this tree's boots on a 2020s x86 host; a busy host takes longer.
if [ -n "$os" ]; then
  progress "booting $description in OVMF under QEMU, then Linux (TCG): about 15 s"
elif [ "$icount" -eq 1 ]; then
  progress "booting $description in OVMF under QEMU (TCG, -icount): about 50 s"
else
  progress "booting $description in OVMF under QEMU (TCG): about 5 s"
fi
[ "$icount" -eq 0 ] || qemu_options+=(-icount shift=0,sleep=off)
end='@@LOADER-END'
[ -z "$os" ] || end='@@ os-end'
if [ -n "$cut" ]; then
  # The cut: a watcher that kills the QEMU of this run, named by its pid file, once the line
  # is there and the delay has passed; it leaves "$work/cut" behind when it did.
  qemu_options+=(-pidfile "$work/qemu.pid")
  : >"$log"
  (
    while ! grep -qE -- "$cut" "$log" 2>/dev/null; do
      [ ! -e "$work/qemu.done" ] || exit 0
      sleep 0.005
    done
    sleep "$cut_delay"
    [ -s "$work/qemu.pid" ] && [ ! -e "$work/qemu.done" ] || exit 0
    kill -KILL "$(cat "$work/qemu.pid")" 2>/dev/null && : >"$work/cut"
  ) &
  cut_watcher=$!
fi
# The loader's first line is the first of ours: a boot that stalls in the firmware before it is
# booted again, once, on the store as it was before (the firmware may have written to it).
start_mark='@@LOADER'
cp "$vars" "$work/vars.before"
run_qemu "$log" "$vars" "$fat" "$end" "${qemu_options[@]}"
if [ "$qemu_status" -eq 125 ]; then
  echo "$script_name: note: the firmware stalled before the loader started (nothing for" \
    "$start_idle_limit s, BOOT_START_IDLE_LIMIT; none of the boot's programs had run); booting" \
    "again, once" >&2
  cp "$work/vars.before" "$vars"
  run_qemu "$log" "$vars" "$fat" "$end" "${qemu_options[@]}"
fi
if [ -n "$cut" ]; then
  : >"$work/qemu.done"
  wait "$cut_watcher" || true
  [ -e "$work/cut" ] ||
    failed "the boot was not cut: no line matched $cut before it ended (QEMU status $qemu_status)"
  exit 0
fi

[ "$qemu_status" -ne 124 ] ||
  failed "the guest printed nothing for $idle_limit s (BOOT_IDLE_LIMIT); stopped QEMU"
[ "$qemu_status" -ne 125 ] ||
  failed "the firmware stalled before the loader started, twice: nothing for" \
    "$start_idle_limit s (BOOT_START_IDLE_LIMIT); stopped QEMU"
[ "$qemu_status" -eq 0 ] || failed "QEMU exited with status $qemu_status"
grep -q '@@LOADER-END' "$log" || failed "the loader did not run to its end"
if [ -n "$os" ] && ! grep -q '@@ os-end' "$log"; then
  panic=$(kernel_panic "$log")
  [ -z "$panic" ] || failed "the OS boot did not reach the end of its init: $panic"
  failed "the OS boot did not reach the end of its init"
fi

if [ "$decode" -eq 1 ]; then
  "$tool" dump "$log" "$work/table.bin"
  echo "dmidecode --from-dump of the table OVMF held after the driver ran:"
  "$dmidecode" --from-dump "$work/table.bin"
fi
if [ "$costs" -eq 1 ]; then
  "$tool" costs "$log"
fi
