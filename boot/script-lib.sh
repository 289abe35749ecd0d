# What the boot scripts a user runs by hand (boot/run-qemu.sh, boot/load-by-hand.sh,
# boot/os/make-initramfs.sh) share, sourced after `set -euo pipefail`:
#   . "$(dirname "$0")/script-lib.sh"
# Each script's header comment is its help: `--help` prints it on stdout and exits 0; a bad
# argument prints what is wrong and the header's "Usage:" paragraph on stderr and exits 2.
# The scripts that boot choose the firmware with OVMF_CODE and OVMF_VARS and run QEMU through
# run_qemu; progress says what runs and about how long it takes.

script_name=$0

# help: the header comment, from the line after #!, without its "# ".
help() {
  awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$script_name"
  exit 0
}

# usage_error MESSAGE: the message and the usage paragraph on stderr, exit 2.
usage_error() {
  {
    echo "$script_name: $*"
    awk 'NR == 1 { next } !/^#/ { exit } /^# Usage:/ { on = 1 } on && /^#$/ { exit }
         on { sub(/^# ?/, ""); print }' "$script_name"
    echo "($script_name --help says more)"
  } >&2
  exit 2
}

# need_value "$@": the option in $1 has a value in $2, and one that is not the next option.
need_value() {
  [ $# -ge 2 ] && [ -n "$2" ] || usage_error "option $1 needs a value"
  [[ $2 != -* ]] || usage_error "option $1 needs a value, not the option $2"
}

# split_options "$@": the arguments in options, --NAME=VALUE as --NAME VALUE, so both spellings
# work; after "--" nothing is split.
split_options() {
  options=()
  while [ $# -gt 0 ]; do
    case $1 in
      --) options+=("$@"); return ;;
      --*=*) options+=("${1%%=*}" "${1#*=}") ;;
      *) options+=("$1") ;;
    esac
    shift
  done
}

# fail MESSAGE...: an input the script cannot use (a missing file or program), exit 2.
fail() {
  echo "$script_name: error: $*" >&2
  exit 2
}

# need_file FILE HINT: FILE is a regular file, else fail naming HINT (what builds it).
need_file() {
  [ ! -d "$1" ] || fail "$1 is a folder, not a file"
  [ -f "$1" ] || fail "$1 not found ($2)"
}

# need_output OPTION FILE: FILE, given with OPTION, can be written: no folder, in one that is
# there. Nothing to check when FILE is empty (the option not given).
need_output() {
  [ -n "$2" ] || return 0
  [ ! -d "$2" ] || fail "$1 $2 is a folder, not a file"
  [ -d "$(dirname "$2")" ] || fail "$1 $2: no folder $(dirname "$2") to write it in"
}

# need_tool: boot-check, given with --tool, is a program.
need_tool() {
  [ -f "$tool" ] && [ -x "$tool" ] || fail "$tool not found (make host builds it; or give --tool)"
}

# The architecture the boot programs and the firmware are built for, as make's ARCH: x86_64 (OVMF
# on QEMU's q35 machine) or aarch64 (Arm's virtual machine firmware on QEMU's virt machine).
arch=${ARCH:-x86_64}
case $arch in
  x86_64)
    firmware_package=ovmf qemu_package=qemu-system-x86 qemu_system=qemu-system-x86_64
    default_code=/usr/share/OVMF/OVMF_CODE_4M.fd default_vars=/usr/share/OVMF/OVMF_VARS_4M.fd
    # The removable-media boot file UEFI looks for on a drive, by architecture.
    boot_file=BOOTX64.EFI
    qemu_machine=(-machine q35,smbios-entry-point-type=64) ;;
  aarch64)
    firmware_package=qemu-efi-aarch64 qemu_package=qemu-system-arm
    qemu_system=qemu-system-aarch64
    default_code=/usr/share/AAVMF/AAVMF_CODE.fd default_vars=/usr/share/AAVMF/AAVMF_VARS.fd
    boot_file=BOOTAA64.EFI
    qemu_machine=(-machine virt -cpu cortex-a57) ;;
  *) echo "${script_name:-$0}: error: ARCH is x86_64 or aarch64, not $arch" >&2; exit 2 ;;
esac

# The firmware: OVMF_CODE and OVMF_VARS name it, Debian's (package ovmf, or qemu-efi-aarch64 on
# AArch64) by default. The store is written during a boot, so QEMU always gets a copy of
# OVMF_VARS, never the file itself.
ovmf_code=${OVMF_CODE:-$default_code}
ovmf_vars=${OVMF_VARS:-$default_vars}

# need_qemu: the firmware files and QEMU are there.
need_qemu() {
  local name
  for name in OVMF_CODE OVMF_VARS; do
    local file=$ovmf_code
    [ "$name" = OVMF_CODE ] || file=$ovmf_vars
    if [ ! -f "$file" ]; then
      if [ -n "${!name:-}" ]; then
        fail "$name=$file: no such file"
      fi
      fail "$file not found (make deps installs $firmware_package; or set $name to another" \
        "firmware's file)"
    fi
  done
  command -v "$qemu_system" >/dev/null ||
    fail "$qemu_system missing (make deps installs $qemu_package)"
  [[ $idle_limit =~ ^[1-9][0-9]*$ ]] ||
    fail "BOOT_IDLE_LIMIT is a number of seconds, not $idle_limit"
  [[ $start_idle_limit =~ ^[1-9][0-9]*$ ]] ||
    fail "BOOT_START_IDLE_LIMIT is a number of seconds, not $start_idle_limit"
  [ "$start_idle_limit" -le "$idle_limit" ] || start_idle_limit=$idle_limit
}

# Progress goes to stderr, and by default only when that is a terminal, as git and curl show
# theirs: it is for someone watching a boot, while a script or a test that keeps what a run
# says wants only errors there, and stdout stays the boot's output. --quiet drops it,
# --progress shows it wherever stderr goes.
progress_mode=auto

# progress TEXT: one line of what runs next and about how long it takes.
progress() {
  case $progress_mode in
    quiet) return 0 ;;
    auto) [ -t 2 ] || return 0 ;;
  esac
  echo "$script_name: $*" >&2
}

# debugcon: where OVMF's debug console output goes (--debugcon FILE), none when empty.
debugcon=

# How long a boot may go without a byte on its serial line before it counts as hung, in
# seconds (BOOT_IDLE_LIMIT, default 300). A limit on the boot's whole time would stop a boot that
# is only slow, as on a machine busy with other work, where a boot that takes 17 s alone took
# 49 s; a guest that still makes progress prints. The longest quiet stretch measured is OVMF's
# start before the loader's first line under -icount, 38 s of a 43 s boot on an idle machine;
# an OS boot's is 5 s.
idle_limit=${BOOT_IDLE_LIMIT:-300}

# start_mark: when a script sets it, a line (grep -E) that shows the first program of ours has
# started (run-qemu.sh: the loader's first line). Until that line is there, the boot counts as
# stalled in the firmware after start_idle_limit s of silence (BOOT_START_IDLE_LIMIT, default 150,
# never more than BOOT_IDLE_LIMIT), and run_qemu gives qemu_status 125: nothing of ours had run.
# Debian's AAVMF under TCG on a busy host was seen to stall so, before its boot manager loaded the
# boot option, once in about a hundred boots, and to boot again at once.
start_mark=
start_idle_limit=${BOOT_START_IDLE_LIMIT:-150}

# After the guest printed its end marker the boot is done: QEMU gets this long to power off
# on its own, then it is ended.
end_grace=5

qemu_pid=

# kernel_panic LOG: the line a Linux guest printed as it panicked ("Kernel panic - not syncing:
# ..."), without its timestamp; nothing when it did not. A kernel booted with panic=-1 resets at
# once, which ends QEMU (-no-reboot) with status 0 as a power-off does: only the log tells them
# apart.
kernel_panic() {
  grep -a -m 1 -o 'Kernel panic - not syncing: .*' "$1" | tr -d '\r' || true
}

# stop_qemu: ends a QEMU run_qemu left running (the script stopped in the middle of a boot);
# for the scripts' EXIT trap.
stop_qemu() {
  [ -z "$qemu_pid" ] || kill "$qemu_pid" 2>/dev/null || true
}

# run_qemu LOG VARS FAT END [QEMU options]: one boot of OVMF under QEMU with the variable store
# VARS and the folder FAT as its FAT drive, the serial output (and QEMU's own) in LOG. The boot
# is done when a line of LOG matches END (grep -E), whatever the power-off does after it: QEMU
# is ended if it is still running end_grace s later, and the script says so. A boot whose serial
# line stays silent for idle_limit s is stopped. QEMU's status is in qemu_status (124: stopped
# as hung; 0 when ended after its end marker).
# TCG always: the timings the scripts give hold for it, and it behaves the same on any host
# (KVM inside another hypervisor can stop on an instruction it cannot emulate).
run_qemu() {
  local log=$1 vars=$2 fat=$3 end=$4
  shift 4
  local console=()
  # OVMF writes its debug messages to I/O port 0x402; QEMU's default for the device is 0xe9.
  # (The scripts refuse --debugcon on AArch64, which has no I/O ports: a debug build of its
  # firmware writes its log to the serial console.)
  [ -z "$debugcon" ] || console=(-debugcon "file:$debugcon" -global isa-debugcon.iobase=0x402)
  qemu_status=0
  # The log is there before the watch below reads its size: the redirection of a job started in
  # the background happens in that job, at a time of its own.
  : >"$log"
  "$qemu_system" "${qemu_machine[@]}" -m 256 -accel tcg \
    "$@" "${console[@]}" -nographic -no-reboot -net none \
    -drive if=pflash,format=raw,readonly=on,file="$ovmf_code" \
    -drive if=pflash,format=raw,file="$vars" \
    -drive format=raw,file=fat:rw:"$fat" \
    -serial mon:stdio </dev/null >"$log" 2>&1 &
  qemu_pid=$!
  local size=0 seen=0 quiet_since=$SECONDS ended_at= stopped= started=1 limit=$idle_limit
  [ -z "$start_mark" ] || started= limit=$start_idle_limit
  while kill -0 "$qemu_pid" 2>/dev/null; do
    if [ -z "$ended_at" ]; then
      seen=$(stat -c %s "$log")
      if [ "$seen" -ne "$size" ]; then
        size=$seen quiet_since=$SECONDS
        if [ -z "$started" ] && grep -qE -- "$start_mark" "$log"; then
          started=1 limit=$idle_limit
        fi
        ! grep -qE -- "$end" "$log" || ended_at=$SECONDS
      elif [ $((SECONDS - quiet_since)) -ge "$limit" ]; then
        stopped=hung
        [ -n "$started" ] || stopped=stalled
        break
      fi
    elif [ $((SECONDS - ended_at)) -ge "$end_grace" ]; then
      stopped=ended
      break
    fi
    sleep 0.2
  done
  [ -z "$stopped" ] || kill "$qemu_pid" 2>/dev/null || true
  wait "$qemu_pid" || qemu_status=$?
  qemu_pid=
  case $stopped in
    hung) qemu_status=124 ;;
    stalled) qemu_status=125 ;;
    ended)
      qemu_status=0
      echo "$script_name: note: the guest printed its end marker, but QEMU was still running" \
        "${end_grace} s later; ended it (the boot is done)" >&2 ;;
  esac
  if [ -n "$debugcon" ] && [ ! -s "$debugcon" ]; then
    echo "$script_name: note: OVMF wrote nothing to $debugcon (Debian's OVMF is a release" \
      "build, which writes no debug messages; a debug build chosen with OVMF_CODE writes its" \
      "log there)" >&2
  fi
}
