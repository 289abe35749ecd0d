#!/usr/bin/env bash
# make fuzz and scripts/fuzz.sh take what they are given as the user meant it, or refuse it:
#   - make fuzz FUZZ_SECONDS=X with X not a whole number of seconds, at least 1, stops with a
#     message before anything is built or fuzzed (libFuzzer takes 0 as no limit and reads text
#     as 0, so it would fuzz without end); a whole number reaches scripts/fuzz.sh as it is, with
#     the targets FUZZ_TARGETS names;
#   - scripts/fuzz.sh refuses a count that is not a whole number and a target the build does
#     not have (exit 2), runs each target of the build's list with the limit asked for and the
#     input lengths the list gives it (stand-in fuzzers that note their arguments), counts their
#     runs in one line, and fails naming a target whose fuzzer crashed.
#
# Usage: bash tests/fuzz-options.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 SOURCE_DIR BUILD_DIR" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-options.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP

failed=()
fail() { failed+=("$1"); }

# make -n fuzz with SETTINGS into a build folder of our own: what make would run, nothing built.
# A make above us (make test) may have left its jobserver in MAKEFLAGS; this make is our own.
make_fuzz() {
  local status=0
  env -u MAKEFLAGS -u MFLAGS make -C "$source_dir" --no-print-directory -n BUILD="$work/build" \
    fuzz "$@" >"$work/make.out" 2>&1 || status=$?
  return $status
}

for bad in abc 0 000 "" 1.5 -3 10s "1 2" 0x10; do
  if make_fuzz "FUZZ_SECONDS=$bad"; then
    fail "make fuzz FUZZ_SECONDS='$bad' was taken"
  elif ! grep -q "FUZZ_SECONDS must be a whole number of seconds, at least 1, not \"$bad\"" \
      "$work/make.out"; then
    fail "make fuzz FUZZ_SECONDS='$bad' failed without saying why: $(cat "$work/make.out")"
  fi
  if grep -q "scripts/fuzz.sh" "$work/make.out"; then
    fail "make fuzz FUZZ_SECONDS='$bad' went on to fuzz"
  fi
done
if ! make_fuzz FUZZ_SECONDS=7 FUZZ_TARGETS="conformance boot-log"; then
  fail "make fuzz FUZZ_SECONDS=7 was refused: $(cat "$work/make.out")"
elif ! grep -q "scripts/fuzz.sh $work/build/fuzz --seconds 7 conformance boot-log" \
    "$work/make.out"; then
  fail "make fuzz FUZZ_SECONDS=7 FUZZ_TARGETS=... does not hand them on: $(cat "$work/make.out")"
fi

# A fuzz build of stand-ins: each notes its arguments and prints libFuzzer's final statistics,
# or crashes as libFuzzer ends on a finding when it is named in $work/crash.
build=$work/stand-in
mkdir -p "$build/bin"
# alpha with the input lengths fuzz_target writes into the list, beta with none.
printf 'alpha -max_len=262144 -len_control=0\nbeta\n' >"$build/fuzz-targets"
for name in alpha beta; do
  cat >"$build/bin/$name-fuzzer" <<EOF
#!/usr/bin/env bash
echo "\$*" >"$work/$name.args"
if grep -qx $name "$work/crash" 2>/dev/null; then
  echo "==1== ERROR: libFuzzer: deadly signal"
  echo "artifact_prefix='x'; Test unit written to $work/crash-$name"
  exit 1
fi
echo "stat::number_of_executed_units: 1234"
echo "stat::average_exec_per_sec:     617"
EOF
  chmod +x "$build/bin/$name-fuzzer"
done
fuzz() {
  local status=0
  bash "$source_dir/scripts/fuzz.sh" "$build" "$@" >"$work/fuzz.out" 2>&1 || status=$?
  return $status
}
expect_refused() {
  local status=0
  fuzz "$@" || status=$?
  if [ "$status" -ne 2 ]; then
    fail "scripts/fuzz.sh $* exited $status, not 2: $(cat "$work/fuzz.out")"
  elif ! grep -q "$EXPECTED" "$work/fuzz.out"; then
    fail "scripts/fuzz.sh $* did not say '$EXPECTED': $(cat "$work/fuzz.out")"
  fi
}
EXPECTED="seconds must be a whole number, at least 1, not 'abc'" expect_refused --seconds abc
EXPECTED="runs must be a whole number, at least 1, not '0'" expect_refused --runs 0
EXPECTED="runs must be a whole number, at least 1, not '-5'" expect_refused --runs -5
EXPECTED="no fuzz target 'gamma' (the targets: alpha beta)" expect_refused --runs 5 alpha gamma
EXPECTED="unknown option --minutes" expect_refused --minutes 5

rm -f "$work"/*.args
if ! fuzz --seconds 3; then
  fail "scripts/fuzz.sh --seconds 3 failed: $(cat "$work/fuzz.out")"
fi
for name in alpha beta; do
  if ! grep -q -- "-max_total_time=3 .*$build/corpus/$name" "$work/$name.args" 2>/dev/null; then
    fail "$name was not run for 3 s on its corpus: $(cat "$work/$name.args" 2>/dev/null)"
  fi
done
if ! grep -q -- "-max_len=262144 -len_control=0 " "$work/alpha.args" 2>/dev/null; then
  fail "alpha was not given its input lengths: $(cat "$work/alpha.args" 2>/dev/null)"
fi
if grep -q -- "-max_len\|-len_control" "$work/beta.args" 2>/dev/null; then
  fail "beta, listed without lengths, was given some: $(cat "$work/beta.args")"
fi
if ! grep -q "^fuzz pass: 2 targets, 2468 runs in [0-9]* s (3 s each), no crash" "$work/fuzz.out"
then
  fail "the summary does not count both targets' runs: $(cat "$work/fuzz.out")"
fi
rm -f "$work"/*.args
fuzz --runs 9 beta || fail "scripts/fuzz.sh --runs 9 beta failed: $(cat "$work/fuzz.out")"
if [ -e "$work/alpha.args" ] || ! grep -q -- "-runs=9 " "$work/beta.args"; then
  fail "scripts/fuzz.sh --runs 9 beta did not run beta alone for 9 runs"
fi
echo alpha >"$work/crash"
status=0
fuzz --runs 9 || status=$?
if [ "$status" -ne 1 ] || ! grep -q "fuzz pass: a crash in alpha (of 2 targets)" "$work/fuzz.out" ||
    ! grep -q "the input: $work/crash-alpha" "$work/fuzz.out" || [ ! -e "$work/beta.args" ]; then
  fail "a crash in alpha: exit $status, and not named with its input after both ran: $(cat "$work/fuzz.out")"
fi

if [ ${#failed[@]} -ne 0 ]; then
  printf 'FAIL: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "fuzz-options: every refusal and hand-over as expected"
