#!/usr/bin/env bash
# CTest labels: build
# A setting given on make's command line that changes what a build makes rebuilds it; the same
# setting again rebuilds nothing. Each case builds into one temporary BUILD folder twice, with a
# setting's first and second value, and checks that what the second make left is what the
# second value makes:
#   image           IMAGE_DEFINES=-DFIRMWARE_ID_BLOCK_BASE=A, then B: the image is the first
#                   one but for the identity block's base, which is B (boot-check variant)
#   boot programs   BOOT_ID_BLOCK_BASE=A, then B: the test platform driver is byte for byte the
#                   one a fresh folder builds for B
#   host build      HOST_CXXFLAGS=-DA, then -DB: the configured CMake build holds -DB
# then, in each case, that make with the second value again finds everything up to date.
#
# Usage: bash tests/build-settings.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 SOURCE_DIR BUILD_DIR" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd)
tool=$(cd "$2" && pwd)/bin/boot-check
[ -x "$tool" ] || { echo "error: $tool missing (build the host build)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/build-settings.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP

failed=()

# build FOLDER GOAL SETTING: make GOAL into FOLDER with SETTING on the command line; a make
# that fails shows its output and fails the test. A make above us (make test) may have left its
# jobserver in MAKEFLAGS; this make is our own.
build() {
  local folder=$1 goal=$2 setting=$3
  if ! env -u MAKEFLAGS -u MFLAGS make -C "$source_dir" --no-print-directory -j4 \
      BUILD="$folder" "$setting" "${goal//@/$folder}" >"$work/make.out" 2>&1; then
    cat "$work/make.out"
    echo "FAIL: make ${goal//@/$folder} $setting" >&2
    exit 1
  fi
}

# up_to_date CASE FOLDER GOAL SETTING: the same setting again leaves nothing to do.
up_to_date() {
  local name=$1 folder=$2 goal=$3 setting=$4
  if ! env -u MAKEFLAGS -u MFLAGS make -C "$source_dir" -q BUILD="$folder" "$setting" \
      "${goal//@/$folder}" >/dev/null 2>&1; then
    failed+=("$name: make $setting rebuilds again with the setting unchanged")
  fi
}

# The image: the identity block's base moves from A to B. A goal's @ is the build folder.
first=0x3000000 second=0x3100000
build "$work/image" image "IMAGE_DEFINES=-DFIRMWARE_ID_BLOCK_BASE=$first"
cp "$work/image/SmbiosIdentityDxe.efi" "$work/first.efi"
build "$work/image" image "IMAGE_DEFINES=-DFIRMWARE_ID_BLOCK_BASE=$second"
if ! "$tool" variant "$work/first.efi" "$work/image/SmbiosIdentityDxe.efi" "$first" "$second" \
    >"$work/variant.out" 2>&1; then
  cat "$work/variant.out"
  failed+=("image: built for $first, then for $second, is not the image for $second")
fi
up_to_date image "$work/image" image "IMAGE_DEFINES=-DFIRMWARE_ID_BLOCK_BASE=$second"

# The boot programs: the test platform driver places the identity block at BOOT_ID_BLOCK_BASE.
platform=@/boot/bin/TestPlatform.efi
build "$work/boot" "$platform" "BOOT_ID_BLOCK_BASE=$first"
build "$work/boot" "$platform" "BOOT_ID_BLOCK_BASE=$second"
build "$work/fresh" "$platform" "BOOT_ID_BLOCK_BASE=$second"
if ! cmp -s "$work/boot/boot/bin/TestPlatform.efi" "$work/fresh/boot/bin/TestPlatform.efi"; then
  failed+=("boot programs: built for $first, then $second, differ from a fresh build for $second")
fi
up_to_date "boot programs" "$work/boot" "$platform" "BOOT_ID_BLOCK_BASE=$second"

# The host build: a flag reaches the CMake build configured before it.
build "$work/host" @/host/build.ninja HOST_CXXFLAGS=-DSETTING_A
build "$work/host" @/host/build.ninja HOST_CXXFLAGS=-DSETTING_B
flags=$(sed -n 's/^CMAKE_CXX_FLAGS:STRING=//p' "$work/host/host/CMakeCache.txt")
if [ "$flags" != -DSETTING_B ]; then
  failed+=("host build: configured with -DSETTING_A, then -DSETTING_B, holds \"$flags\"")
fi
up_to_date "host build" "$work/host" @/host/build.ninja HOST_CXXFLAGS=-DSETTING_B

if [ ${#failed[@]} -ne 0 ]; then
  printf 'FAIL: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "PASS: the image, the boot programs and the host build follow their settings"
