#!/usr/bin/env bash
# One fuzzer run (make fuzz, make test's fuzz pass): the fuzz build's driver-fuzzer on the seeds
# in fuzz/corpus and the inputs earlier runs kept. New inputs go to FOLDER/corpus, a crashing
# input to FOLDER/artifacts/, the fuzzer's output to FOLDER/fuzz.log (V=1: to the terminal too).
# The committed seeds must come out as they went in: a run that changed fuzz/corpus fails.
# Ends with one line, "fuzz pass: N runs in S s, no crash; ...".
#
# Usage: scripts/fuzz.sh FOLDER LIBFUZZER-OPTION...   (FOLDER: the fuzz build, build/fuzz)
# Exit status: 0 for a run with no crash that left fuzz/corpus alone, 1 otherwise.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 FOLDER LIBFUZZER-OPTION..." >&2
  exit 2
fi
folder=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
seeds=$root/fuzz/corpus
fuzzer=$folder/bin/driver-fuzzer
log=$folder/fuzz.log
[ -x "$fuzzer" ] || { echo "error: $fuzzer missing (make fuzz-build)" >&2; exit 1; }
mkdir -p "$folder/corpus" "$folder/artifacts"

# The seeds' names and contents, to compare after the run.
seeds_now() {
  (cd "$seeds" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum)
}
before=$(seeds_now)
kept_before=$(find "$folder/corpus" -type f | wc -l)

# -verbosity=0: no line per new input; the final statistics give the figures. libFuzzer keeps
# new inputs in the first corpus folder only, so the kept ones come first and the seeds last.
options=(-verbosity=0 -print_final_stats=1 -artifact_prefix="$folder/artifacts/" "$@"
  "$folder/corpus" "$seeds")
started=$SECONDS
status=0
if [ "${V:-0}" = 1 ]; then
  "$fuzzer" "${options[@]}" 2>&1 | tee "$log" || status=$?
else
  "$fuzzer" "${options[@]}" >"$log" 2>&1 || status=$?
fi
seconds=$((SECONDS - started))

if [ "$status" -ne 0 ]; then
  [ "${V:-0}" = 1 ] || tail -n 40 "$log"
  crash=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
  echo "fuzz pass: the fuzzer stopped with status $status after $seconds s; full log $log" >&2
  if [ -n "$crash" ]; then
    echo "  the input: $crash; run it again with $fuzzer $crash" >&2
  fi
  exit 1
fi
if [ "$(seeds_now)" != "$before" ]; then
  echo "fuzz pass: the run changed the committed seeds in $seeds; git status fuzz/corpus" >&2
  exit 1
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
# libFuzzer's own count of new units takes in the ones it later reduced and replaced: the
# folder tells what was kept.
kept=$(find "$folder/corpus" -type f | wc -l)
echo "fuzz pass: ${runs:-?} runs in $seconds s, no crash; $((kept - kept_before)) new inputs kept" \
  "($kept now in $folder/corpus), fuzz/corpus unchanged"
