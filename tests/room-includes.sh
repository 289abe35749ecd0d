#!/usr/bin/env bash
# Every room of the tree includes only what docs/architecture.md's table of rooms gives it. The
# table is read from that page, the one place the rule is written: each row a folder and, in its
# last column, what the folder's C and C++ files may include (a folder for everything under it,
# a path for that file, boot/*.h for the headers directly in boot/, <name> for that system
# header, <...> for any header from outside the tree, a bare name for a header the build makes).
# The check runs on the tree, then on a copy of it with one include of each kind the table
# refuses planted in turn, each of which it must name (so a check that passes everything cannot
# pass here).
#
# Usage: bash tests/room-includes.sh SOURCE_DIR [BUILD_DIR]
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 SOURCE_DIR [BUILD_DIR]" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd)
build_dir=
if [ $# -eq 2 ] && [ -d "$2" ]; then build_dir=$(cd "$2" && pwd); fi

# The folders of a tree no room owns: the builds, the hidden ones.
prune_args() {
  local dir=$1
  printf '%s\0' -path "$dir/build" -o -path "$dir/.*"
  if [ -n "$build_dir" ]; then printf '%s\0' -o -path "$build_dir"; fi
}

# check-tree DIR: one line per file or include that leaves the table; status 1 when there is one.
check_tree() {
  local dir=$1 doc=$1/docs/architecture.md bad=0
  local -A allowed=()
  local folder tokens row

  [ -f "$doc" ] || { echo "docs/architecture.md: missing"; return 1; }
  # The table's rows: | `folder/` | holds | `token` `token` ... |
  while IFS=$'\t' read -r folder tokens; do
    folder=${folder//\`/}
    folder=${folder// /}
    tokens=$(grep -o '`[^`]*`' <<<"$tokens" | tr -d '`' | tr '\n' ' ' || true)
    allowed[$folder]=$tokens
  done < <(awk -F'|' '/^## The rooms and what each may include/ { on = 1; next }
                      /^## / { on = 0 }
                      on && /^\| `/ { print $2 "\t" $4 }' "$doc")
  if [ ${#allowed[@]} -eq 0 ]; then
    echo "docs/architecture.md: no table of rooms under 'The rooms and what each may include'"
    return 1
  fi
  for folder in "${!allowed[@]}"; do
    [ -d "$dir/$folder" ] || { echo "$folder: a row of the table, no such folder"; bad=1; }
  done
  # Every room the driver is built from has its row.
  for folder in $(sed -nE 's/^DRIVER_ROOMS[[:space:]]*:=[[:space:]]*//p' "$dir/driver.mk"); do
    [ -n "${allowed[$folder/]+set}" ] || { echo "$folder/: a driver room without a row"; bad=1; }
  done

  # The tree's top-level folders: an include that starts with one of them is an include of a room.
  local -A tops=()
  local top
  while IFS= read -r -d '' top; do tops[${top##*/}]=1; done \
    < <(find "$dir" -mindepth 1 -maxdepth 1 -type d -print0)

  local file relative line number text quote target room best token ok pattern
  local -a prune
  mapfile -d '' prune < <(prune_args "$dir")
  while IFS= read -r -d '' file; do
    relative=${file#"$dir"/}
    # The file's row: the longest folder of the table its path starts with.
    room=
    for folder in "${!allowed[@]}"; do
      if [[ $relative == "$folder"* ]] && [ ${#folder} -gt ${#room} ]; then room=$folder; fi
    done
    if [ -z "$room" ]; then
      echo "$relative: in no room of the table"
      bad=1
      continue
    fi
    while IFS= read -r line; do
      number=${line%%:*}
      text=${line#*:}
      if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\<\"])([^\>\"]*)[\>\"] ]]; then
        quote=${BASH_REMATCH[1]}
        target=${BASH_REMATCH[2]}
      else
        echo "$relative:$number: an include the check cannot read: $text"
        bad=1
        continue
      fi
      ok=0
      for token in ${allowed[$room]}; do
        if [[ $target == */* && -n ${tops[${target%%/*}]+set} ]]; then
          # A file of the tree, by its path from the top.
          case $token in
            */) [[ $target == "$token"* ]] && ok=1 ;;
            *\**) pattern=${token//\*/[^/]*}
                  [[ $target =~ ^${pattern//./\\.}$ ]] && ok=1 ;;
            */*) [ "$target" = "$token" ] && ok=1 ;;
          esac
        elif [ "$quote" = '<' ]; then
          [ "$token" = '<...>' ] || [ "$token" = "<$target>" ] && ok=1
        else
          # A quoted name outside the tree's rooms: only a header the build generates.
          [[ $token != */* && $token != \<* ]] && [ "$token" = "$target" ] && ok=1
        fi
        if [ $ok -eq 1 ]; then break; fi
      done
      if [ $ok -eq 0 ]; then
        if [ "$quote" = '<' ]; then target="<$target>"; fi
        echo "$relative:$number: includes $target, which $room is not given"
        bad=1
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" || true)
  done < <(find "$dir" \( "${prune[@]}" \) -prune -o -type f \
             \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) \
             -print0)
  for folder in "${!allowed[@]}"; do
    if [ -z "${allowed[$folder]}" ] && [ -n "$(find "$dir/$folder" -type f \( -name '*.h' \
        -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) -print -quit)" ]; then
      echo "$folder: holds C or C++ source, and its row gives it no include"
      bad=1
    fi
  done
  return $bad
}

if ! check_tree "$source_dir"; then
  echo "room-includes: an include leaves its room's row of docs/architecture.md" >&2
  exit 1
fi

# The check on itself: a copy of the tree, and one refused include of each kind planted in turn.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/tree"
for entry in "$source_dir"/*; do
  [ "$entry" = "$source_dir/build" ] || [ "$entry" = "$build_dir" ] || cp -r "$entry" "$scratch/tree/"
done
tree=$scratch/tree
first() { find "$tree/$1" -name "$2" | sort | head -n 1; }

# plant FILE LINE EXPECTED WHAT: LINE appended to FILE (made if new) must be the one thing found.
plant() {
  local file=$1 line=$2 expected=$3 what=$4 saved=$scratch/saved
  local existed=0
  if [ -f "$file" ]; then existed=1; cp "$file" "$saved"; fi
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$line" >>"$file"
  if check_tree "$tree" >"$scratch/found"; then
    echo "room-includes: $what in ${file#"$tree"/} went unnoticed" >&2
    exit 1
  fi
  if [ "$(wc -l <"$scratch/found")" -ne 1 ] || ! grep -qF -- "$expected" "$scratch/found"; then
    echo "room-includes: $what in ${file#"$tree"/} was not the one thing named:" >&2
    cat "$scratch/found" >&2
    exit 1
  fi
  if [ $existed -eq 1 ]; then cp "$saved" "$file"; else rm -rf "$(dirname "$file")"; fi
}

plant "$(first records '*.cpp')" '#include "host/firmware/HostFirmware.h"' \
  'includes host/firmware/HostFirmware.h, which records/' 'a host header in a driver room'
plant "$(first records '*.cpp')" '#include "core/Driver.h"' \
  'includes core/Driver.h, which records/' "an include up the driver rooms' order"
plant "$(first firmware '*.h')" '#include <string.h>' \
  'includes <string.h>, which firmware/' 'a system header in firmware/'
plant "$(first boot '*.cpp')" '#include "tools/Version.h"' \
  'includes tools/Version.h, which boot/' 'a tools/ header boot/ is not given'
plant "$(first host '*.cpp')" '#include "ToolsGitDescribe.h"' \
  'includes ToolsGitDescribe.h, which host/' 'a generated header outside tools/'
plant "$tree/planted/Planted.cpp" '#include "firmware/Uefi.h"' \
  'planted/Planted.cpp: in no room of the table' 'a folder of source without a row'
