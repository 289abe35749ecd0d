# What the boot tests (tests/boot-scenarios.sh, tests/boot-dispatch.sh, tests/os-boot.sh) share,
# sourced after `set -euo pipefail` with the folder the test builds its boot images in and the
# test's own arguments:
#   . "$(dirname "$0")/lib/boot-test.sh" FOLDER "$@"
# Sets source_dir, build_dir (the host CMake build), tool (its boot-check), boot_dir
# (BUILD_DIR/../FOLDER; BOOT_TEST_ROOT/FOLDER when set, as tests/lib/aarch64.sh sets it for the
# AArch64 boots), scenarios (boot/scenarios), boot_jobs (BOOT_JOBS, default nproc), arch (ARCH
# from the environment, as the boot scripts read it: x86_64 by default, or aarch64) and
# work, a temporary folder for the boots' serial logs and stores (removed at the end), and stops with a message when the arguments are
# not SOURCE_DIR BUILD_DIR or what every boot needs is missing. The test starts its boots side
# by side with start, waits for them with wait_boots, gathers what failed in the array failed
# and ends with finish.
if [ $# -ne 3 ]; then
  echo "usage: $0 SOURCE_DIR BUILD_DIR" >&2
  exit 2
fi
source_dir=$(cd "$2" && pwd)
build_dir=$(cd "$3" && pwd)
tool=$build_dir/bin/boot-check
boot_dir=${BOOT_TEST_ROOT:-$(dirname "$build_dir")}/$1
scenarios=$source_dir/boot/scenarios
arch=${ARCH:-x86_64}
qemu=qemu-system-x86_64
[ "$arch" = x86_64 ] || qemu=qemu-system-$arch

for program in "$qemu" make; do
  command -v "$program" >/dev/null || { echo "error: $program missing (make deps)" >&2; exit 1; }
done
[ -x "$tool" ] || { echo "error: $tool missing (build the host build)" >&2; exit 1; }

rm -rf "$boot_dir/test-logs"
work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP

# boot NAME DESCRIPTION [run-qemu options]: one boot of boot/run-qemu.sh, its serial output in
# $work/NAME.log and what run-qemu.sh said in $work/NAME.run; its variable store is
# $work/NAME.fd, but a second boot, NAME-second, has its first one's.
boot() {
  local name=$1 description=$2
  shift 2
  "$source_dir/boot/run-qemu.sh" --quiet --images "$boot_dir" --tool "$tool" \
    --log "$work/$name.log" --vars "$work/${name%-second}.fd" "$@" "$description" \
    >"$work/$name.run" 2>&1
}

failed=()
declare -A pids=()

# How many boots a test that boots many runs side by side.
boot_jobs=${BOOT_JOBS:-$(nproc)}
[[ $boot_jobs =~ ^[1-9][0-9]*$ ]] ||
  { echo "error: BOOT_JOBS is a number of boots, not $boot_jobs" >&2; exit 2; }

# The factory tool the OS boot's initramfs carries (make_images os-images "${os_smbios_id[@]}"):
# the host build's static one on x86-64; on another architecture none is named, and make
# os-images cross-builds its own (make factory-tool).
os_smbios_id=(SMBIOS_ID="$build_dir/bin/smbios-id-static")
[ "$arch" = x86_64 ] || os_smbios_id=()

# make_images TARGET...: makes TARGET (boot-images, os-images) into BOOT_DIR.
make_images() {
  # A make above us (make test) may have left its jobserver in MAKEFLAGS; this make is our own.
  env -u MAKEFLAGS -u MFLAGS make -C "$source_dir" -s --no-print-directory -j4 "$@" \
    BOOT="$boot_dir"
}

# await_slot: returns once fewer than boot_jobs boots run (polled, so that no boot's status is
# taken before wait_boots asks for it).
await_slot() {
  while [ "$(jobs -rp | wc -l)" -ge "$boot_jobs" ]; do
    sleep 0.2
  done
}

# pooled COMMAND...: runs COMMAND in the background once a slot is free; wait for them all with
# wait.
pooled() {
  await_slot
  "$@" &
}

# keep_failure FOLDER NAME DESCRIPTION: keeps what a boot that was not the host's left, the
# description and NAME's serial log, run-qemu.sh's words and verify's output, in FOLDER.
keep_failure() {
  mkdir -p "$1"
  cp "$3" "$1/$2.json"
  cp "$work/$2".{log,run,verify} "$1/" 2>/dev/null || true
}

# start NAME COMMAND...: runs COMMAND (a boot) in the background, as NAME's boot, once a slot
# is free.
start() {
  local name=$1
  shift
  await_slot
  "$@" &
  pids[$name]=$!
}

# wait_boots: waits for every boot started since the last wait; a boot that failed is
# "NAME (boot)" in failed.
wait_boots() {
  local name
  for name in "${!pids[@]}"; do
    wait "${pids[$name]}" || failed+=("$name (boot)")
  done
  pids=()
}

# booted NAME: NAME's boot went through, so a second boot may go on on the store it left.
booted() {
  [[ ! " ${failed[*]} " =~ " $1 (boot) " ]]
}

# show_runs: what run-qemu.sh said of each boot, where it said anything.
show_runs() {
  local run
  for run in "$work"/*.run; do
    if [ -s "$run" ]; then
      echo "--- $(basename "$run" .run):"
      cat "$run"
    fi
  done
}

# The OS boots' checks of a guest's files, in $guest/NAME/ (as boot-check os-files writes them;
# the test sets guest).

# expect NAME FILE TEXT: a guest file holds TEXT (and its line end); "absent": there is none.
expect() {
  local name=$1 file=$guest/$1/$2 text=$3
  if [ "$text" = absent ] && [ ! -e "$file" ]; then
    echo "  ok: the guest has no $2"
  elif [ "$text" != absent ] && [ -f "$file" ] && [ "$(cat "$file")" = "$text" ]; then
    echo "  ok: the guest's $2 is \"$text\""
  else
    echo "  FAIL: the guest's $2 is not \"$text\" ($( [ -f "$file" ] && cat "$file" || echo none))"
    failed+=("$name ($2)")
  fi
}

# filled NAME: the kernel's product_uuid is FillUuid's, and the guest's QV_MUD holds it (the 16
# bytes of SystemUuid, at 374 of the record, after the efivarfs file's attributes).
filled() {
  local name=$1 uuid
  expect "$name" dmi-id/product_uuid c2d8e4f1-5a6b-4c7d-8e9f-a0b1c2d3e4f5
  uuid=$(od -An -tx1 -v -j $((4 + 374)) -N 16 \
    "$guest/$name/efivars/QV_MUD-20ab3eb1-3c8f-4a4c-b87e-372426066d97" 2>/dev/null | tr -d ' \n')
  if [ "$uuid" = f1e4d8c26b5a7d4c8e9fa0b1c2d3e4f5 ]; then
    echo "  ok: the guest's QV_MUD holds FillUuid's UUID"
  else
    echo "  FAIL: the guest's QV_MUD holds the UUID bytes ${uuid:-(none)}"
    failed+=("$name (QV_MUD)")
  fi
}

# factory_said NAME FILE TEXT: the guest's factory run left FILE holding TEXT somewhere.
factory_said() {
  local name=$1 file=$guest/$1/factory/$2 text=$3
  if [ -f "$file" ] && grep -qF -- "$text" "$file"; then
    echo "  ok: the guest's factory/$2 says \"$text\""
  else
    echo "  FAIL: the guest's factory/$2 does not say \"$text\":"
    sed 's/^/    /' "$file" 2>/dev/null || true
    failed+=("$name (factory/$2)")
  fi
}

# left_as_set NAME RUN...: each RUN of NAME's factory run left the driver's records' variables
# (the test sets mud and tags, their efivarfs names) as the set before them did: its copies,
# factory/after-RUN.VARIABLE, are factory/after-set.VARIABLE's bytes.
left_as_set() {
  local name=$1 run file kept=$guest/$1/factory
  shift
  for run in "$@"; do
    for file in $mud $tags; do
      if [ -f "$kept/after-set.$file" ] && cmp -s "$kept/after-set.$file" "$kept/after-$run.$file"
      then
        echo "  ok: the $run set left ${file%%-*} as it was"
      else
        echo "  FAIL: the $run set changed ${file%%-*} (or it was not kept)"
        failed+=("$name ($run set changed ${file%%-*})")
      fi
    done
  done
}

# machine NAME STATUS EFIVARS [TEXT...]: smbios-sim --compare on NAME's guest table with the
# EFIVARS folder ends with STATUS and prints each TEXT in a line.
machine() {
  local name=$1 want=$2 efivars=$3 out status=0 text missing=0
  shift 3
  echo "=== the machine check on $name"
  out=$("$build_dir/bin/smbios-sim" "$guest/$name/description.json" --efivars "$efivars" \
    --compare "$guest/$name/dmi-tables" 2>&1) || status=$?
  printf '%s\n' "$out" | sed 's/^/    /'
  for text in "$@"; do
    if ! grep -qF -- "$text" <<<"$out"; then
      echo "  FAIL: it does not say \"$text\""
      missing=1
    fi
  done
  if [ "$status" -eq "$want" ] && [ $missing -eq 0 ]; then
    echo "  ok: exit status $status"
  else
    echo "  FAIL: exit status $status (expected $want)"
    failed+=("machine check on $name")
  fi
}

# same_file VOLUME NAME OURS: the file NAME in the firmware volume VOLUME (fvpack info's "file
# DEPTH OFFSET ADDRESS SIZE TYPE NAME") is, byte for byte, OURS (the FFS file make image wrote for
# the same image); says so, or adds a failure named genfds.
same_file() {
  local volume=$1 name=$2 ours=$3 offset size
  read -r offset size < <("$build_dir/bin/fvpack" info "$volume" --format=lines |
    awk -v name="$name" '$1 == "file" && $7 == name { print $3, $5 }') || true
  if [ -n "${offset:-}" ] && cmp -s "$ours" <(tail -c +$((offset + 1)) "$volume" | head -c $((size))); then
    echo "  ok: $(stat -c %s "$ours") bytes, the same as $ours"
  else
    echo "  FAIL: the driver's file in $volume (at ${offset:-none}) is not $ours"
    failed+=("genfds")
  fi
}

# finish WHAT: ends the test. With failures, exits 1 naming each once, the serial logs and what
# run-qemu.sh said of each boot (NAME.run) kept in BOOT_DIR/test-logs; else "all WHAT passed".
finish() {
  if [ ${#failed[@]} -ne 0 ]; then
    mkdir -p "$boot_dir/test-logs"
    cp "$work"/*.log "$work"/*.run "$boot_dir/test-logs/" 2>/dev/null || true
    echo "FAILED: $(printf '%s\n' "${failed[@]}" | sort -u | tr '\n' ' ')(serial logs in" \
      "$boot_dir/test-logs/)" >&2
    exit 1
  fi
  echo "all $1 passed"
}
