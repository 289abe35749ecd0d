#!/usr/bin/env bash
# CTest labels: build
# The driver image must not depend on where it was built: a vendor rebuilding a release from
# its sources has to get the same bytes, or the image cannot be matched to its sources. Builds
# the image from two copies of the tree at paths of different lengths and compares the bytes,
# with each other and with the image the source tree's own `make image` left, when that one is
# up to date.
#
# Usage: bash tests/reproducible-image.sh SOURCE_DIR BUILD_DIR
# On a mismatch the two images are kept in BUILD_DIR/reproducible-image/ for a look with
# `cmp -l` or `llvm-readobj --file-headers --sections`.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 SOURCE_DIR BUILD_DIR" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd)
build_dir=$2
image_name=SmbiosIdentityDxe.efi

# What `make image` reads: the driver's sources and headers, the string resources, the
# Makefile, and tools/ for the packer of the FFS file. Nothing from build/ or .git, so nothing
# of a previous build can leak in.
tree_parts=(firmware core sources records resources boot tools integration Makefile driver.mk)

tmp_root=${TMPDIR:-/tmp}
short_dir=$(mktemp -d "$tmp_root/ri.XXXXXX")
long_dir=$(mktemp -d "$tmp_root/reproducible-image-a-much-longer-folder-name.XXXXXXXXXXXX")
trap 'rm -rf "$short_dir" "$long_dir"' EXIT
trap 'exit 130' INT TERM HUP

# Builds one copy; the object folder sits at a different depth in each copy too.
build_copy() {
  local root=$1 objects=$2
  mkdir -p "$root/src"
  local part
  for part in "${tree_parts[@]}"; do
    if [ -e "$source_dir/$part" ]; then
      cp -R "$source_dir/$part" "$root/src/"
    fi
  done
  make -C "$root/src" --no-print-directory -j "$(nproc)" image BUILD="$objects" \
    >"$root/make.log" 2>&1
}

# One copy after the other, the second linked in a later second of the clock than the first:
# a link that stamps the time into the header then differs for certain, not only when the two
# builds happen to straddle a second.
build_or_fail() {
  if ! build_copy "$1" "$2"; then
    echo "--- make image in $1/src:" >&2
    cat "$1/make.log" >&2
    echo "FAIL: make image failed in a copy of $source_dir" >&2
    exit 1
  fi
}
build_or_fail "$short_dir" "$short_dir/o"
linked_at=$(date +%s)
while [ "$(date +%s)" = "$linked_at" ]; do sleep 0.1; done
build_or_fail "$long_dir" "$long_dir/src/nested/build-output"

short_image=$short_dir/o/$image_name
long_image=$long_dir/src/nested/build-output/$image_name

# Says how two images differ, keeps them, and fails.
report_mismatch() {
  local first=$1 second=$2 what=$3
  local differing
  differing=$(cmp -l "$first" "$second" 2>/dev/null | wc -l || true)
  mkdir -p "$build_dir/reproducible-image"
  cp "$first" "$build_dir/reproducible-image/first.efi"
  cp "$second" "$build_dir/reproducible-image/second.efi"
  echo "FAIL: $what" >&2
  echo "  $first: $(stat -c %s "$first") bytes" >&2
  echo "  $second: $(stat -c %s "$second") bytes" >&2
  # cmp -l counts from 1; the COFF header's TimeDateStamp is 8 bytes past the PE signature,
  # whose offset the DOS header holds at 0x3C.
  local offsets pe stamp
  offsets=$(cmp -l "$first" "$second" 2>/dev/null | head -n 8 |
    awk '{printf " 0x%X", $1 - 1}' || true)
  pe=$(od -An -tu4 -j 60 -N 4 "$first" | tr -d ' ')
  stamp=$(printf '0x%X' $((pe + 8)))
  echo "  $differing bytes differ, first at offsets${offsets}" >&2
  echo "  (TimeDateStamp is at $stamp: a difference there means the time stamp reached the" >&2
  echo "  image; fvpack image zeroes it. Build paths in the bytes mean debug information or" >&2
  echo "  an absolute __FILE__ reached the image.)" >&2
  echo "  kept as $build_dir/reproducible-image/first.efi and second.efi" >&2
  exit 1
}

if ! cmp -s "$short_image" "$long_image"; then
  report_mismatch "$short_image" "$long_image" \
    "the image built under $short_dir differs from the one built under $long_dir"
fi

in_tree=$source_dir/build/$image_name
if [ -f "$in_tree" ]; then
  # Compare only an image that its own Makefile considers current: one built before the last
  # source edit differs for a reason that is not about reproducibility.
  if make -C "$source_dir" --no-print-directory -q "build/$image_name" >/dev/null 2>&1; then
    if ! cmp -s "$short_image" "$in_tree"; then
      report_mismatch "$short_image" "$in_tree" \
        "the image built in a copy differs from $in_tree, built in the source tree"
    fi
    echo "the image is the same built in the source tree and in two copies of it"
  else
    echo "note: $in_tree is older than its sources; compared the two copies only"
  fi
else
  echo "note: no $in_tree; compared the two copies only"
fi
echo "PASS: $(stat -c %s "$short_image") bytes, identical wherever the tree was built"
