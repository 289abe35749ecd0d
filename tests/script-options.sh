#!/usr/bin/env bash
# The boot scripts a user runs by hand (boot/run-qemu.sh, boot/load-by-hand.sh,
# boot/os/make-initramfs.sh) on their arguments, with no QEMU run:
#   - a table of bad arguments, each answered with a message on stderr and exit status 2 (an
#     option without its value, at the end or before another option, an unknown option, a
#     missing or second operand, values the script cannot use, OVMF_CODE or OVMF_VARS naming
#     no file), and of good ones;
#   - --help on stdout with exit 0, its usage paragraph naming every option the script takes;
#   - what reaches QEMU, through a stand-in qemu-system-x86_64 first on PATH that keeps its
#     arguments, the FAT drive and the variable store it was given, and answers as the loader
#     or the UEFI shell would: the firmware OVMF_CODE and OVMF_VARS name, --debugcon's QEMU
#     options, --icount's; what load-by-hand.sh puts on the drive by default (the test
#     platform driver, the scenario and the boot-test build of the driver, loaded in that
#     order) and with --image (the file alone, and a warning); the progress line with
#     --progress, and none by default when stderr is no terminal, nor with --quiet;
#   - on AArch64 (ARCH=aarch64, through a stand-in qemu-system-aarch64): QEMU's virt machine
#     with a Cortex-A57, the loader as BOOTAA64.EFI, the firmware OVMF_CODE names, the load by
#     hand's too; --debugcon refused (exit 2) by both; an ARCH that is neither refused (exit 2)
#     by every script, before anything runs.
# The real boots are tests/boot-load-by-hand.sh and the other boot tests.
#
# Usage: bash tests/script-options.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 SOURCE_DIR BUILD_DIR" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd)
run_qemu=$source_dir/boot/run-qemu.sh
load=$source_dir/boot/load-by-hand.sh
initramfs=$source_dir/boot/os/make-initramfs.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/script-options.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP

# The fixture: boot images whose bytes name them, a boot-check that writes a scenario file
# naming its description, OVMF's two files, and the stand-in QEMU.
fixture=$work/fixture
images=$fixture/images
mkdir -p "$images/bin" "$images/driver" "$images/fv" "$fixture/os" "$fixture/path" \
  "$fixture/write"
for name in BootLoader TestPlatform EmptyImage DumpApp FvDispatch; do
  echo "$name" >"$images/bin/$name.efi"
done
echo "boot-test driver" >"$images/driver/SmbiosIdentityDxe.efi"
echo "volume" >"$images/fv/SmbiosIdentityDxe.fv"
echo "kernel" >"$fixture/os/vmlinuz.efi"
echo "initramfs" >"$fixture/os/initrd.img"
echo "platform image" >"$fixture/platform.efi"
echo "code" >"$fixture/code.fd"
echo "vars" >"$fixture/vars.fd"
echo '{}' >"$fixture/platform.json"
tool=$fixture/boot-check
cat >"$tool" <<'EOF'
#!/usr/bin/env bash
case $1 in
  scenario) echo "scenario of $2" >"$3" ;;
  os-variables) echo "QV_MUD" ;;
esac
EOF
cat >"$fixture/path/qemu-system-x86_64" <<'EOF'
#!/usr/bin/env bash
# Keeps what it was given in $QEMU_RECORD and answers as the run would. As
# qemu-system-aarch64 it boots the drive's BOOTAA64.EFI, as the firmware there would, else
# BOOTX64.EFI.
set -euo pipefail
printf '%s\n' "$@" >"$QEMU_RECORD/args"
basename "$0" >"$QEMU_RECORD/program"
boot_file=BOOTX64.EFI
[ "$(basename "$0")" != qemu-system-aarch64 ] || boot_file=BOOTAA64.EFI
pflash=0
for argument; do
  case $argument in
    if=pflash,*)
      pflash=$((pflash + 1))
      [ "$pflash" -ne 2 ] || { vars_file=${argument##*file=}; cp "$vars_file" "$QEMU_RECORD/vars"; } ;;
    format=raw,file=fat:rw:*)
      fat=${argument#format=raw,file=fat:rw:}
      cp -R "$fat" "$QEMU_RECORD/fat" ;;
  esac
done
echo $$ >"$QEMU_RECORD/pid"
# QEMU_MODE: a guest that hangs after the loader's first line; firmware that stalls before it,
# in every boot or in the first alone; one that is slow, a line a second for six seconds before
# it goes on as the run would; one that runs to its end and never powers off; a kernel that
# panics after the loader's end, which with panic=-1 and -no-reboot ends QEMU as a power-off
# does; a guest that powers off after the loader's end, before init's. Each start is counted in
# $QEMU_RECORD/starts.
echo x >>"$QEMU_RECORD/starts"
case ${QEMU_MODE:-} in
  hang) echo "BdsDxe: loading Boot0001"; echo "@@LOADER"; exec sleep 600 ;;
  stall) echo "UEFI firmware"; exec sleep 600 ;;
  stall-once)
    if [ "$(wc -l <"$QEMU_RECORD/starts")" -eq 1 ]; then
      echo "UEFI firmware"; printf 'written by the stalled boot' >"$vars_file"; exec sleep 600
    fi ;;
  slow) for second in 1 2 3 4 5 6; do echo "line $second"; sleep 1; done ;;
  panic)
    printf '%s\r\n' "@@LOADER-END" "[    0.052000] ..... failed :(." \
      "[    0.052000] Kernel panic - not syncing: IO-APIC + timer doesn't work!  Boot with" \
      "[    0.052000] Call Trace:" "[    0.052000]  </TASK>"
    exit 0 ;;
  off) echo "@@LOADER-END"; echo "[    1.815456] reboot: Power down"; exit 0 ;;
esac
if [ -f "$fat/EFI/BOOT/$boot_file" ]; then
  echo "@@LOADER-END"
  [ ! -f "$fat/qv/vmlinuz.efi" ] || echo "@@ os-end"
else
  # The shell: each command as it runs it, its echoes, and a load of each file the drive holds.
  tr -d '\r' <"$fat/startup.nsh" | while read -r command rest; do
    echo "FS0:\\> $command $rest"
    case $command in
      echo) eval "echo $rest" ;;
      load) file=${rest#-nc fs0:\\qv\\}; [ ! -f "$fat/qv/$file" ] ||
              echo "Image 'fs0:\\qv\\$file' loaded at DE00000 - Success" ;;
    esac
  done
fi
[ "${QEMU_MODE:-}" != linger ] || exec sleep 600
EOF
chmod +x "$tool" "$fixture/path/qemu-system-x86_64"
ln -s qemu-system-x86_64 "$fixture/path/qemu-system-aarch64"
export PATH=$fixture/path:$PATH OVMF_CODE=$fixture/code.fd OVMF_VARS=$fixture/vars.fd
export QEMU_RECORD=$work/record

failed=()

# run NAME COMMAND...: runs COMMAND with stdout and stderr in $work/NAME.out and .err and a
# fresh record of what QEMU was given; its status in status.
run() {
  local name=$1
  shift
  rm -rf "$QEMU_RECORD"
  mkdir -p "$QEMU_RECORD"
  status=0
  "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null || status=$?
}

# expect STATUS TEXT COMMAND...: COMMAND exits STATUS, saying TEXT on stderr (status 2) or
# on stdout (status 0).
expect() {
  local want=$1 text=$2 stream=err
  shift 2
  [ "$want" -ne 0 ] || stream=out
  run case "$@"
  if [ "$status" -ne "$want" ] ||
      { [ -n "$text" ] && ! tr '\n' ' ' <"$work/case.$stream" | grep -qF -- "$text"; }; then
    echo "--- ${*#"$source_dir/"}: status $status (expected $want, saying \"$text\"):"
    cat "$work/case.out" "$work/case.err"
    failed+=("${*#"$source_dir/"}")
  elif [ "$want" -eq 2 ] && [ -s "$work/case.out" ]; then
    echo "--- ${*#"$source_dir/"}: a usage error printed on stdout"
    failed+=("${*#"$source_dir/"} (stdout)")
  fi
}

r=("$run_qemu" --images "$images" --tool "$tool")
l=("$load" --images "$images" --tool "$tool")
desc=$fixture/platform.json

echo "=== bad arguments and good ones"
for option in --images --tool --log --vars --dispatch --os --write --debugcon; do
  expect 2 "option $option needs a value" "$run_qemu" "$desc" "$option"
  expect 2 "option $option needs a value, not the option --decode" "$run_qemu" "$option" \
    --decode "$desc"
done
for option in --images --tool --scenario --image --debugcon; do
  expect 2 "option $option needs a value" "$load" "$option"
  expect 2 "option $option needs a value, not the option --quiet" "$load" "$option" --quiet
done
expect 2 "option --dispatch needs a value" "$run_qemu" --dispatch
expect 2 "option --log needs a value" "$run_qemu" --log= "$desc"
expect 2 "no DESCRIPTION.json to boot" "${r[@]}"
expect 2 "one DESCRIPTION.json, not also b.json" "${r[@]}" "$desc" b.json
expect 2 "unknown option --bogus" "${r[@]}" --bogus "$desc"
expect 2 "--dispatch is once or late, not sometimes" "${r[@]}" --dispatch sometimes "$desc"
expect 2 "--write needs --os" "${r[@]}" --write "$fixture/write" "$desc"
expect 2 "--costs needs --icount" "${r[@]}" --costs "$desc"
expect 2 "--continue needs the store an earlier run left" "${r[@]}" --continue "$desc"
expect 2 "$work/none.fd not found" "${r[@]}" --continue --vars "$work/none.fd" "$desc"
expect 2 "--vars $work is a folder" "${r[@]}" --vars "$work" "$desc"
expect 2 "--log $work is a folder" "${r[@]}" --log "$work" "$desc"
expect 2 "--debugcon $work/none/debug.log: no folder $work/none" "${r[@]}" \
  --debugcon "$work/none/debug.log" "$desc"
expect 2 "--os $work/none: no such folder" "${r[@]}" --os "$work/none" "$desc"
expect 2 "--write $work/none: no such folder" "${r[@]}" --os "$fixture/os" \
  --write "$work/none" "$desc"
expect 2 "$work/none.json not found" "${r[@]}" "$work/none.json"
expect 2 "$fixture is a folder" "${r[@]}" "$fixture"
expect 2 "$work/none/bin/BootLoader.efi not found" "$run_qemu" --images "$work/none" \
  --tool "$tool" "$desc"
expect 2 "$work/none not found (make host builds it" "$run_qemu" --images "$images" \
  --tool "$work/none" "$desc"
expect 2 "$fixture not found (make host builds it" "$run_qemu" --images "$images" \
  --tool "$fixture" "$desc"
expect 2 "OVMF_CODE=$work/none: no such file" env OVMF_CODE="$work/none" "${r[@]}" "$desc"
expect 2 "OVMF_VARS=$work/none: no such file" env OVMF_VARS="$work/none" "${r[@]}" "$desc"
expect 0 "" "${r[@]}" "--log=$work/serial.log" --dispatch=late "$desc"
expect 0 "" "${r[@]}" --os "$fixture/os" --write "$fixture/write" -- "$desc"
expect 2 "is given with --image FILE" "${l[@]}" "$fixture/platform.efi"
expect 2 "unknown option --bogus" "${l[@]}" --bogus
expect 2 "--image loads FILE into OVMF as it is" "${l[@]}" --image "$fixture/platform.efi" \
  --scenario "$desc"
expect 2 "$work/none.efi not found" "${l[@]}" --image "$work/none.efi"
expect 2 "$work/none.json not found" "${l[@]}" --scenario "$work/none.json"
expect 2 "--debugcon $work is a folder" "${l[@]}" --debugcon "$work"
expect 2 "$work/none/bin/TestPlatform.efi not found" "$load" --images "$work/none" \
  --tool "$tool"
expect 2 "OVMF_CODE=$work/none: no such file" env OVMF_CODE="$work/none" "${l[@]}"
expect 2 "OVMF_VARS=$work/none: no such file" env OVMF_VARS="$work/none" "${l[@]}" \
  --image "$fixture/platform.efi"
expect 2 "no OUT_DIR" "$initramfs"
expect 2 "one OUT_DIR, not also b" "$initramfs" a b
expect 2 "unknown option --bogus" "$initramfs" --bogus "$work/os"
expect 2 "$fixture/code.fd is no folder" "$initramfs" "$fixture/code.fd"
expect 2 "$work/none not found" "$initramfs" --smbios-id "$work/none" "$work/os"
expect 2 "/bin/ls is linked dynamically" "$initramfs" --smbios-id /bin/ls "$work/os"

echo "=== the limits of a boot"
# A boot is stopped when its serial line stays silent for BOOT_IDLE_LIMIT s, however long it ran
# before; it is done when the guest printed its end marker, whether or not QEMU powers off.
# qemu_gone WHAT: the stand-in QEMU of the last run is no longer running.
qemu_gone() {
  if [ -f "$QEMU_RECORD/pid" ] && kill -0 "$(cat "$QEMU_RECORD/pid")" 2>/dev/null; then
    echo "--- $1: QEMU still runs after the script ended"
    failed+=("$1: QEMU left running")
  fi
}
expect 2 "BOOT_IDLE_LIMIT is a number of seconds, not 2m" env BOOT_IDLE_LIMIT=2m "${r[@]}" "$desc"
expect 0 "" env QEMU_MODE=slow BOOT_IDLE_LIMIT=3 "${r[@]}" "$desc"
for script in run-qemu.sh load-by-hand.sh; do
  command=("${r[@]}" "$desc")
  [ $script = run-qemu.sh ] || command=("${l[@]}")
  expect 1 "the guest printed nothing for 2 s (BOOT_IDLE_LIMIT" \
    env QEMU_MODE=hang BOOT_IDLE_LIMIT=2 "${command[@]}"
  qemu_gone "$script, a guest that hangs"
  expect 0 "" env QEMU_MODE=linger BOOT_IDLE_LIMIT=2 "${command[@]}"
  if ! tr '\n' ' ' <"$work/case.err" |
      grep -qF "the guest printed its end marker, but QEMU was still running 5 s later;"; then
    echo "--- $script, a guest that never powers off: it did not say it ended QEMU"
    failed+=("$script: QEMU ended after the end marker, unsaid")
  fi
  qemu_gone "$script, a guest that never powers off"
done
# A boot whose firmware stalls before the loader's first line, before any program of ours ran,
# is booted again, once, on the variable store as it was before; one that stalls twice fails
# naming the stall; a guest that hangs after the loader's first line is not booted again.
# starts WANT WHAT: the stand-in QEMU of the last run was started WANT times.
starts() {
  local got
  got=$(wc -l <"$QEMU_RECORD/starts" 2>/dev/null || echo 0)
  if [ "$got" -ne "$1" ]; then
    echo "--- $2: QEMU started $got times, not $1"
    failed+=("$2: $got starts")
  fi
}
expect 2 "BOOT_START_IDLE_LIMIT is a number of seconds, not soon" \
  env BOOT_START_IDLE_LIMIT=soon "${r[@]}" "$desc"
expect 0 "" env QEMU_MODE=stall-once BOOT_START_IDLE_LIMIT=1 "${r[@]}" "$desc"
starts 2 "a firmware stall in the first boot"
if ! tr '\n' ' ' <"$work/case.err" | grep -qF "the firmware stalled before the loader started"; then
  echo "--- a firmware stall in the first boot: the run did not say it booted again"
  failed+=("firmware stall: unsaid")
fi
if [ "$(cat "$QEMU_RECORD/vars")" != vars ]; then
  echo "--- a firmware stall in the first boot: the second boot had the store the first wrote"
  failed+=("firmware stall: the store not put back")
fi
expect 1 "the firmware stalled before the loader started, twice: nothing for 1 s" \
  env QEMU_MODE=stall BOOT_START_IDLE_LIMIT=1 "${r[@]}" "$desc"
starts 2 "a firmware stall in both boots"
qemu_gone "a firmware stall in both boots"
expect 1 "the guest printed nothing for 2 s (BOOT_IDLE_LIMIT" \
  env QEMU_MODE=hang BOOT_IDLE_LIMIT=2 BOOT_START_IDLE_LIMIT=1 "${r[@]}" "$desc"
starts 1 "a hang after the loader's first line"
# A kernel that panicked is named by its panic line, which the log's last lines do not show.
expect 1 "the OS boot did not reach the end of its init: Kernel panic - not syncing: IO-APIC +" \
  env QEMU_MODE=panic "${r[@]}" --os "$fixture/os" "$desc"
expect 1 "the OS boot did not reach the end of its init" \
  env QEMU_MODE=off "${r[@]}" --os "$fixture/os" "$desc"
if grep -q "panic" "$work/case.err"; then
  echo "--- run-qemu.sh, an OS boot that powered off before init's end: it named a panic"
  failed+=("run-qemu.sh: a panic named where there was none")
fi

echo "=== --help"
# Every long option a script's option loop takes (its case patterns) must be in its usage
# paragraph; the loop must take some.
for script in "$run_qemu" "$load" "$initramfs"; do
  expect 0 "Usage: ${script#"$source_dir/"}" "$script" --help
  [ "$status" -eq 0 ] || continue
  usage=$(sed -n '/^Usage:/,/^$/p' "$work/case.out")
  taken=$(grep -oE '^ +--?[a-z-]+( \| --?[a-z-]+)*\)' "$script" | grep -oE -- '--[a-z-]+' |
    sort -u)
  [ -n "$taken" ] || failed+=("${script#"$source_dir/"}: no options found in its option loop")
  for option in $taken; do
    if ! grep -qE -- "(\\[|\\|) ?$option[] |]" <<<"$usage"; then
      echo "--- ${script#"$source_dir/"} --help: the usage paragraph does not name $option"
      failed+=("${script#"$source_dir/"} usage ($option)")
    fi
  done
done

# check WHAT [!] CONDITION...: a check of what the last run did, CONDITION a command (with !:
# one that must fail).
check() {
  local what=$1 holds=0
  shift
  if [ "$1" = ! ]; then
    shift
    "$@" || holds=1
  else
    ! "$@" || holds=1
  fi
  if [ "$holds" -eq 0 ]; then
    echo "--- $what: not so; the run said:"
    cat "$work/last.out" "$work/last.err"
    failed+=("$what")
  fi
}
gave() { grep -qxF -- "$1" "$QEMU_RECORD/args"; }
# said TEXT: the last run's stderr holds TEXT, across its line breaks.
said() { tr '\n' ' ' <"$work/last.err" | grep -qF -- "$1"; }

echo "=== what reaches QEMU"
run last "${r[@]}" --icount --debugcon "$work/debug.log" --progress "$desc"
check "run-qemu.sh ran" [ "$status" -eq 0 ]
check "OVMF_CODE booted" gave "if=pflash,format=raw,readonly=on,file=$fixture/code.fd"
check "a copy of OVMF_VARS booted" cmp -s "$QEMU_RECORD/vars" "$fixture/vars.fd"
check "OVMF_VARS itself not handed to QEMU" ! grep -q "file=$fixture/vars.fd" \
  "$QEMU_RECORD/args"
check "--debugcon's device" gave "file:$work/debug.log"
check "--debugcon on OVMF's port" gave "isa-debugcon.iobase=0x402"
check "--debugcon's empty file noted" said "OVMF wrote nothing to $work/debug.log"
check "--icount's option" gave "shift=0,sleep=off"
check "--progress's line" \
  said "run-qemu.sh: booting $desc in OVMF under QEMU (TCG, -icount): about"
check "the scenario of the description" grep -qxF "scenario of $desc" \
  "$QEMU_RECORD/fat/qv/scenario.bin"

run last "${r[@]}" "$desc"
check "no progress by default when stderr is no terminal" [ ! -s "$work/last.err" ]
check "no debug console without --debugcon" ! gave "isa-debugcon.iobase=0x402"
run last "${r[@]}" --progress --quiet "$desc"
check "no progress with --quiet" [ ! -s "$work/last.err" ]

run last "${l[@]}" --progress
check "load-by-hand.sh ran" [ "$status" -eq 0 ]
check "load-by-hand.sh: OVMF_CODE booted" \
  gave "if=pflash,format=raw,readonly=on,file=$fixture/code.fd"
check "load-by-hand.sh: the boot-test build on the drive" cmp -s \
  "$QEMU_RECORD/fat/qv/SmbiosIdentityDxe.efi" "$images/driver/SmbiosIdentityDxe.efi"
check "load-by-hand.sh: the test platform driver on the drive" cmp -s \
  "$QEMU_RECORD/fat/qv/TestPlatform.efi" "$images/bin/TestPlatform.efi"
check "load-by-hand.sh: the reference scenario" grep -qxF \
  "scenario of $source_dir/boot/scenarios/reference.json" "$QEMU_RECORD/fat/qv/scenario.bin"
check "load-by-hand.sh: the test platform loaded first, then the driver" [ \
  "$(grep -o 'load -nc .*' "$QEMU_RECORD/fat/startup.nsh" | tr -d '\r' | tr '\n' ' ')" = \
  'load -nc fs0:\qv\TestPlatform.efi load -nc fs0:\qv\SmbiosIdentityDxe.efi ' ]
check "load-by-hand.sh: says what it loads" grep -qF "the boot-test build of the driver" \
  "$work/last.out"
check "load-by-hand.sh: --progress's line" said "load-by-hand.sh: booting OVMF under QEMU"
check "load-by-hand.sh: no warning" ! said "warning"

run last "${l[@]}" --image "$fixture/platform.efi" --debugcon "$work/debug.log"
check "load-by-hand.sh --image ran" [ "$status" -eq 0 ]
check "load-by-hand.sh --image: the file on the drive" cmp -s \
  "$QEMU_RECORD/fat/qv/SmbiosIdentityDxe.efi" "$fixture/platform.efi"
check "load-by-hand.sh --image: no test platform" \
  [ ! -e "$QEMU_RECORD/fat/qv/TestPlatform.efi" ]
check "load-by-hand.sh --image: the warning" said "with no identity block placed"
check "load-by-hand.sh --debugcon's device" gave "file:$work/debug.log"
check "load-by-hand.sh: no progress by default when stderr is no terminal" ! said "booting"

run last "${l[@]}" --scenario "$desc" --quiet
check "load-by-hand.sh --scenario: its scenario" grep -qxF "scenario of $desc" \
  "$QEMU_RECORD/fat/qv/scenario.bin"

echo "=== on AArch64"
run last env ARCH=aarch64 "${r[@]}" --icount "$desc"
check "ARCH=aarch64: run-qemu.sh ran" [ "$status" -eq 0 ]
check "ARCH=aarch64: qemu-system-aarch64 ran" grep -qx qemu-system-aarch64 "$QEMU_RECORD/program"
check "ARCH=aarch64: the virt machine" gave virt
check "ARCH=aarch64: a Cortex-A57" gave cortex-a57
check "ARCH=aarch64: no q35" ! grep -q q35 "$QEMU_RECORD/args"
check "ARCH=aarch64: the loader as BOOTAA64.EFI" cmp -s "$QEMU_RECORD/fat/EFI/BOOT/BOOTAA64.EFI" \
  "$images/bin/BootLoader.efi"
check "ARCH=aarch64: no BOOTX64.EFI" [ ! -e "$QEMU_RECORD/fat/EFI/BOOT/BOOTX64.EFI" ]
check "ARCH=aarch64: OVMF_CODE booted" gave "if=pflash,format=raw,readonly=on,file=$fixture/code.fd"
check "ARCH=aarch64: --icount's option" gave "shift=0,sleep=off"
run last env ARCH=aarch64 "${l[@]}"
check "ARCH=aarch64: load-by-hand.sh ran" [ "$status" -eq 0 ]
check "ARCH=aarch64: load-by-hand.sh on qemu-system-aarch64's virt machine" \
  [ "$(cat "$QEMU_RECORD/program") $(grep -cx virt "$QEMU_RECORD/args")" = \
  "qemu-system-aarch64 1" ]
check "ARCH=aarch64: load-by-hand.sh loads the driver" grep -qF 'SmbiosIdentityDxe.efi' \
  "$QEMU_RECORD/fat/startup.nsh"
# The boots of the default architecture go on as before with ARCH given.
run last env ARCH=x86_64 "${r[@]}" "$desc"
check "ARCH=x86_64: qemu-system-x86_64 ran the loader" \
  [ "$(cat "$QEMU_RECORD/program") $(grep -c q35 "$QEMU_RECORD/args")" = "qemu-system-x86_64 1" ]
expect 2 "--debugcon is OVMF's I/O port 0x402, which AArch64 has not" env ARCH=aarch64 \
  "${r[@]}" --debugcon "$work/debug.log" "$desc"
expect 2 "--debugcon is OVMF's I/O port 0x402, which AArch64 has not" env ARCH=aarch64 \
  "${l[@]}" --debugcon "$work/debug.log"
for script in "${r[@]}" "${l[@]}" "$initramfs"; do
  [ -x "$script" ] && [[ $script == *.sh ]] || continue
  expect 2 "error: ARCH is x86_64 or aarch64, not arm" env ARCH=arm "$script" "$desc"
  [ ! -e "$QEMU_RECORD/args" ] ||
    { echo "--- ARCH=arm ${script#"$source_dir/"}: QEMU ran"; failed+=("ARCH=arm: QEMU ran"); }
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${#failed[@]} cases:"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
echo "all script option cases passed"
