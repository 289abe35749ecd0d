#!/usr/bin/env bash
# make run on a description: DESC names it as it does for make qemu, and the run shows that
# platform, not the reference one; without DESC it shows the reference platform. Runs make run
# on the host build CTest runs from (its parent folder as BUILD), which is up to date there.
#
# Usage: bash tests/make-run.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 SOURCE_DIR BUILD_DIR" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd)
build=$(dirname "$(cd "$2" && pwd)")

work=$(mktemp -d "${TMPDIR:-/tmp}/make-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP

failed=()

# shows NAME TEXT [make arguments]: make run with the arguments prints "Platform: TEXT".
shows() {
  local name=$1 text=$2
  shift 2
  # A make above us (make test) may have left its jobserver in MAKEFLAGS; this make is our own.
  if ! env -u MAKEFLAGS -u MFLAGS make -C "$source_dir" --no-print-directory -s BUILD="$build" \
      run "$@" >"$work/$name.out" 2>&1; then
    echo "--- make run $*: failed"
    tail -20 "$work/$name.out"
    failed+=("$name")
  elif ! grep -qxF "Platform: $text" "$work/$name.out"; then
    echo "--- make run $*: does not show \"Platform: $text\"; it shows:"
    grep '^Platform:' "$work/$name.out" || echo "(no platform line)"
    failed+=("$name")
  fi
}

shows example "QV-7420, Japanese" DESC=platforms/example.json
shows default "$(sed -n 's/^  "name": "\(.*\)",$/\1/p' "$source_dir/platforms/reference.json")"

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "make run shows DESC's platform, and the reference one by default"
