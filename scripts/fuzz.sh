#!/usr/bin/env bash
# Runs the fuzz targets (make fuzz, make test's fuzz pass): each target of the fuzz build (the
# list CMake writes in FOLDER/fuzz-targets), or those named, one after the other, on its seeds in
# fuzz/corpus/TARGET/ and the inputs earlier runs kept, with the input lengths the list gives it. New inputs go to FOLDER/corpus/TARGET/, a
# crashing input to FOLDER/artifacts/TARGET/, the fuzzer's output to FOLDER/logs/TARGET.log (V=1:
# to the terminal too). The committed seeds must come out as they went in: a run that changed
# fuzz/corpus fails. Prints a line per target, then one in all, "fuzz pass: ...".
#
# Usage: scripts/fuzz.sh FOLDER --seconds N|--runs N [TARGET...]   (FOLDER: the fuzz build)
#   --seconds N  fuzz each target for N seconds (a whole number, at least 1)
#   --runs N     run each target on N inputs (a whole number, at least 1)
# Exit status: 0 for a run with no crash that left fuzz/corpus alone, 1 otherwise, 2 for bad
# arguments.
set -euo pipefail

usage() {
  echo "usage: $0 FOLDER --seconds N|--runs N [TARGET...]" >&2
  exit 2
}
[ $# -ge 3 ] || usage
folder=$1 how=$2 count=$3
shift 3
case $how in
  --seconds) limit=-max_total_time=$count unit="s each" ;;
  --runs) limit=-runs=$count unit="runs each" ;;
  *) echo "fuzz: unknown option $how" >&2; usage ;;
esac
# libFuzzer takes 0 as "no limit", and reads what is not a number as 0.
if ! [[ $count =~ ^[0-9]+$ ]] || [ $((10#$count)) -eq 0 ]; then
  echo "fuzz: ${how#--} must be a whole number, at least 1, not '$count'" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
seeds=$root/fuzz/corpus
list=$folder/fuzz-targets
[ -f "$list" ] || { echo "error: $list missing (make fuzz-build)" >&2; exit 1; }
# Each line: a target's name, then the options its fuzzer takes for the lengths of its inputs
# (-max_len, -len_control: fuzz_target's MAX_LEN and LEN_CONTROL in CMakeLists.txt).
mapfile -t lines <"$list"
all=()
declare -A lengths=()
for line in "${lines[@]}"; do
  read -r name rest <<<"$line"
  [ -n "$name" ] || continue
  all+=("$name")
  lengths[$name]=$rest
done
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
for target in "${targets[@]}"; do
  if ! printf '%s\n' "${all[@]}" | grep -qx -- "$target"; then
    echo "fuzz: no fuzz target '$target' (the targets: ${all[*]})" >&2
    exit 2
  fi
done

# The seeds' names and contents, to compare after the run.
seeds_now() {
  (cd "$seeds" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum)
}
before=$(seeds_now)
mkdir -p "$folder/logs"

started=$SECONDS
total_runs=0 total_new=0 crashed=()
for target in "${targets[@]}"; do
  fuzzer=$folder/bin/$target-fuzzer
  [ -x "$fuzzer" ] || { echo "error: $fuzzer missing (make fuzz-build)" >&2; exit 1; }
  kept=$folder/corpus/$target
  artifacts=$folder/artifacts/$target
  log=$folder/logs/$target.log
  mkdir -p "$kept" "$artifacts"
  kept_before=$(find "$kept" -type f | wc -l)
  # -verbosity=0: no line per new input; the final statistics give the figures. libFuzzer keeps
  # new inputs in the first corpus folder only, so the kept ones come first and the seeds last.
  corpora=("$kept")
  [ -d "$seeds/$target" ] && corpora+=("$seeds/$target")
  read -r -a sized <<<"${lengths[$target]}"
  options=(-verbosity=0 -print_final_stats=1 -artifact_prefix="$artifacts/" "$limit"
    ${sized[@]+"${sized[@]}"} "${corpora[@]}")
  target_started=$SECONDS
  status=0
  if [ "${V:-0}" = 1 ]; then
    "$fuzzer" "${options[@]}" 2>&1 | tee "$log" || status=$?
  else
    "$fuzzer" "${options[@]}" >"$log" 2>&1 || status=$?
  fi
  seconds=$((SECONDS - target_started))
  if [ "$status" -ne 0 ]; then
    [ "${V:-0}" = 1 ] || tail -n 40 "$log"
    crash=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    echo "  $target: the fuzzer stopped with status $status after $seconds s; full log $log" >&2
    if [ -n "$crash" ]; then
      echo "    the input: $crash; run it again with $fuzzer $crash" >&2
    fi
    crashed+=("$target")
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  # libFuzzer's own count of new units takes in the ones it later reduced and replaced: the
  # folder tells what was kept.
  new=$(($(find "$kept" -type f | wc -l) - kept_before))
  # A run under a second has no rate worth showing (libFuzzer gives 0).
  [ "${rate:-0}" = 0 ] && rate= || rate=" ($rate/s)"
  echo "  $target: ${runs:-?} runs in $seconds s$rate, $new new inputs kept"
  total_runs=$((total_runs + ${runs:-0}))
  total_new=$((total_new + new))
done
seconds=$((SECONDS - started))

if [ ${#crashed[@]} -ne 0 ]; then
  echo "fuzz pass: a crash in ${crashed[*]} (of ${#targets[@]} targets) after $seconds s;" \
    "the inputs in $folder/artifacts/" >&2
  exit 1
fi
if [ "$(seeds_now)" != "$before" ]; then
  echo "fuzz pass: the run changed the committed seeds in $seeds; git status fuzz/corpus" >&2
  exit 1
fi
echo "fuzz pass: ${#targets[@]} targets, $total_runs runs in $seconds s ($count $unit)," \
  "no crash; $total_new new inputs kept in $folder/corpus, fuzz/corpus unchanged"
