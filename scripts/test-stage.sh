#!/usr/bin/env bash
# The stages of make test, each run quietly: a line saying what runs as it starts, its output in
# LOGS/STAGE.log (V=1: on the terminal too), and a summary line kept for the end. A stage that
# fails shows the end of its log and where the whole log is, and exits non-zero, which stops
# make.
#
#   scripts/test-stage.sh start LOGS               forgets the summaries of an earlier run
#   scripts/test-stage.sh STAGE LOGS COMMAND...    runs one stage: build, sanitizer, fuzz, ctest
#   scripts/test-stage.sh summary LOGS             prints every stage's summary line
#
# The summaries: build (IMAGE, from the environment, is the image whose size it gives),
# "sanitizer run: N tests passed" from GoogleTest's, "fuzz pass: ..." as scripts/fuzz.sh ends,
# "ctest: N tests passed, M failed", and "boot tests: ..." for CTest's tests labelled boot
# (ctest's --test-dir names the build that says which those are).
set -euo pipefail

usage() {
  echo "usage: $0 start|summary LOGS | $0 build|sanitizer|fuzz|ctest LOGS COMMAND..." >&2
  exit 2
}
[ $# -ge 2 ] || usage
stage=$1 logs=$2
shift 2
mkdir -p "$logs"

case $stage in
  start)
    rm -f "$logs"/*.summary
    echo "make test: each stage's output in $logs/ (make test V=1 shows it as it runs)"
    exit 0
    ;;
  summary)
    for each in build sanitizer fuzz ctest; do
      if [ -f "$logs/$each.summary" ]; then cat "$logs/$each.summary"; fi
    done
    exit 0
    ;;
  build)
    title="build" what="the image, the host, sanitizer and fuzzer builds (minutes from clean)" ;;
  sanitizer)
    title="sanitizer run" what="the host tests under AddressSanitizer and UBSan (about 20 s)" ;;
  fuzz) title="fuzz pass" what="each fuzz target on its corpus, a fixed number of runs each (about a minute)" ;;
  ctest) title="ctest" what="every CTest test, the boot tests on both architectures included (10 to 15 min, with the EDK II builds of a fresh machine)" ;;
  *) usage ;;
esac
[ $# -ge 1 ] || usage
log=$logs/$stage.log
echo "==> $title: $what"

started=$SECONDS
status=0
if [ "${V:-0}" = 1 ]; then
  "$@" 2>&1 | tee "$log" || status=$?
else
  "$@" >"$log" 2>&1 || status=$?
fi
seconds=$((SECONDS - started))

if [ "$status" -ne 0 ]; then
  if [ "${V:-0}" != 1 ]; then
    echo "--- the last 60 lines of $log:"
    tail -n 60 "$log"
    echo "---"
  fi
  echo "make test: $title failed (status $status) after $seconds s; the whole log: $log" >&2
  exit 1
fi

# The ctest build folder, from the command's --test-dir.
test_dir() {
  local previous=
  for argument in "$@"; do
    [ "$previous" = --test-dir ] && echo "$argument"
    previous=$argument
  done
}

case $stage in
  build)
    size=
    [ -n "${IMAGE:-}" ] && [ -f "$IMAGE" ] && size=", $IMAGE $(stat -c %s "$IMAGE") bytes"
    summary="build: done in $seconds s$size"
    ;;
  sanitizer)
    passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\.$/\1/p' "$log")
    summary="sanitizer run: ${passed:-?} tests passed in $seconds s (AddressSanitizer, UBSan)"
    ;;
  fuzz)
    summary=$(grep '^fuzz pass: ' "$log" | tail -n 1)
    ;;
  ctest)
    # "100% tests passed, 0 tests failed out of 217"
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 ||
      true)
    if [ -z "$line" ]; then
      echo "make test: ctest ran no test; the whole log: $log" >&2
      exit 1
    fi
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
    summary="ctest: $((total - failed)) tests passed, $failed failed in $seconds s"
    # The boot tests' outcomes and times, from ctest's line for each ("  3/217 Test #211:
    # boot-dispatch ....   Passed   23.73 sec", "***Failed", "***Timeout").
    dir=$(test_dir "$@")
    if [ -n "$dir" ]; then
      names=$(ctest --test-dir "$dir" -N -L boot | sed -n 's/^ *Test *#[0-9]*: //p')
      boots=$(awk -v names="$names" '
        BEGIN { n = split(names, order, "\n"); for (i = 1; i <= n; i++) wanted[order[i]] = 1 }
        match($0, /Test +#[0-9]+: [^ ]+ /) {
          split(substr($0, RSTART, RLENGTH), words, " ")
          name = words[3]
          if (!(name in wanted)) next
          result = $0; sub(/.*\.+ +(\*\*\*)?/, "", result); split(result, parts, " ")
          outcome[name] = parts[1] == "Passed" ? sprintf("%s %d s", name, $(NF - 1) + 0.5) \
                                                : name " " toupper(parts[1])
          if (parts[1] == "Passed") passed++
        }
        END {
          text = ""
          for (i = 1; i <= n; i++) {
            if (!(order[i] in outcome)) outcome[order[i]] = order[i] " not run"
            text = text (i > 1 ? ", " : "") outcome[order[i]]
          }
          printf "boot tests: %d of %d passed (%s)", passed, n, text
        }' "$log")
      summary+=$'\n'"$boots"
    fi
    ;;
esac
echo "$summary" >"$logs/$stage.summary"
