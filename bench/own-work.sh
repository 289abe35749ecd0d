#!/usr/bin/env bash
# The instructions of the driver's own code in one run on the reference platform, per function
# group, counted by valgrind's callgrind (exact and repeatable) and leaving out everything the
# host firmware, the tool and the C++ library execute.
#
# Usage: bench/own-work.sh SMBIOS_SIM   (a build with DWARF 4 debug info, which valgrind reads)
set -euo pipefail
tool=$1
root=$(cd "$(dirname "$0")/.." && pwd)/
out=$(mktemp "${TMPDIR:-/tmp}/own-work.XXXXXX")
trap 'rm -f "$out"' EXIT

valgrind --tool=callgrind --callgrind-out-file="$out" "$tool" >/dev/null 2>&1
callgrind_annotate --auto=no --threshold=100 "$out" 2>/dev/null | awk -v root="$root" '
  # "  5,210 ( 0.18%)  firmware/StringLib.cpp:AsciiStrnLenS(...) [binary]": self cost by file.
  match($0, /^ *[0-9,]+ +\( *[0-9.]+%\) +[^:]+:/) {
    cost = $1; gsub(",", "", cost)
    file = $0; sub(/^ *[0-9,]+ +\( *[0-9.]+%\) +/, "", file); sub(/:.*/, "", file)
    if (index(file, root) == 1) file = substr(file, length(root) + 1)
    if (file ~ /^core\//) group = "entry and passes"
    else if (file ~ /^sources\/ManufacturingData/) group = "field strings"
    # The string packages laid out at start-up, their registration, the lookups.
    else if (file ~ /^sources\/VendorName|^firmware\/HiiLib|^resources\//) group = "vendor-name lookup"
    else if (file ~ /^records\//) group = "fillers"
    else if (file ~ /^firmware\/(PrintLib|StringLib)/) group = "print and string functions"
    else if (file ~ /^firmware\//) group = "pool, variable and PCD helpers"
    else next
    total[group] += cost; all += cost
  }
  END {
    printf "Driver code per run on the host (callgrind, instructions):\n"
    n = split("entry and passes|field strings|vendor-name lookup|fillers|print and string functions|pool, variable and PCD helpers", order, "|")
    for (i = 1; i <= n; i++) printf "  %-32s %8d\n", order[i], total[order[i]]
    printf "  %-32s %8d\n", "all of the driver", all
  }'
