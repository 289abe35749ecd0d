#!/usr/bin/env bash
# fuzz/seeds.py writes the committed seeds again: run without the host build (so without the
# targets whose seeds come from smbios-sim and boot-check runs), it runs to its end, and every
# file it writes is, byte for byte, the one fuzz/corpus holds. A seed generator that crashes
# part way, or one whose output drifted from the corpus, fails here.
#
# Usage: bash tests/fuzz-seeds.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 SOURCE_DIR BUILD_DIR" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-seeds.XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! python3 "$source_dir/fuzz/seeds.py" "$work/corpus" >"$work/seeds.log" 2>&1; then
  cat "$work/seeds.log" >&2
  echo "FAIL: fuzz/seeds.py did not run to its end" >&2
  exit 1
fi
failures=0 written=0
while IFS= read -r -d '' file; do
  name=${file#"$work/corpus/"}
  written=$((written + 1))
  if ! cmp -s "$file" "$source_dir/fuzz/corpus/$name"; then
    echo "FAIL: fuzz/seeds.py writes fuzz/corpus/$name otherwise than it is committed" >&2
    failures=$((failures + 1))
  fi
done < <(find "$work/corpus" -type f -print0)
[ "$written" -gt 0 ] || { echo "FAIL: fuzz/seeds.py wrote no seed" >&2; exit 1; }
[ "$failures" -eq 0 ] || exit 1
echo "fuzz/seeds.py: $written seeds, each as committed"
