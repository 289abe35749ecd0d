#!/usr/bin/env bash
# CTest labels: build aarch64
# The AArch64 image from the one source tree: a PE32+ boot-service driver for machine 0xAA64
# that the firmware can relocate and protect (base relocations, no section both writable and
# executable, the NX-compatible flag), with the x86-64 image's dependency expression byte for
# byte; built beside the x86-64 image in one tree, neither build makes the other out of date;
# and two builds in folders of different depths give the same bytes; make test, which runs both
# architectures' tests, refuses ARCH=aarch64.
#
# Usage: bash tests/aarch64-image.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 SOURCE_DIR BUILD_DIR" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/aarch64-image.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A copy of what make image reads, so that nothing of the tree's own builds takes part.
mkdir -p "$work/src"
for part in firmware core sources records resources boot tools integration Makefile driver.mk; do
  cp -R "$source_dir/$part" "$work/src/"
done
build() {
  make -C "$work/src" --no-print-directory -j "$(nproc)" image "$@" >>"$work/make.log" 2>&1 ||
    { tail -20 "$work/make.log" >&2; echo "FAIL: make image $*" >&2; exit 1; }
}
build ARCH=aarch64 BUILD="$work/a"
build BUILD="$work/x"
build ARCH=aarch64 BUILD="$work/deeper/folder/a"

image=$work/a/SmbiosIdentityDxe.efi
headers=$(llvm-readobj --file-headers --sections "$image")
for expected in "Machine: IMAGE_FILE_MACHINE_ARM64 (0xAA64)" "Magic: 0x20B" \
    "Subsystem: IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER (0xB)" \
    "IMAGE_DLL_CHARACTERISTICS_NX_COMPAT" "IMAGE_DLL_CHARACTERISTICS_DYNAMIC_BASE" \
    "Name: .reloc"; do
  grep -qF -- "$expected" <<<"$headers" || fail "the AArch64 image's headers lack \"$expected\""
done
relocations=$(llvm-readobj --coff-basereloc "$image" | grep -c "Type: DIR64" || true)
[ "$relocations" -gt 0 ] || fail "the AArch64 image has no 64-bit base relocations"
# Per section: its characteristics; none both writable and executable.
if awk '/Section {/ { w = 0; x = 0 } /IMAGE_SCN_MEM_WRITE/ { w = 1 } /IMAGE_SCN_MEM_EXECUTE/ { x = 1 }
        /^  }/ { if (w && x) found = 1 } END { exit !found }' <<<"$headers"; then
  fail "a section of the AArch64 image is both writable and executable"
fi
cmp -s "$work/a/SmbiosIdentityDxe.depex" "$work/x/SmbiosIdentityDxe.depex" ||
  fail "the AArch64 image's dependency expression differs from the x86-64 one's"
cmp -s "$image" "$work/deeper/folder/a/SmbiosIdentityDxe.efi" ||
  fail "two AArch64 builds in different folders differ"
x86=$(llvm-readobj --file-headers "$work/x/SmbiosIdentityDxe.efi" | grep "Machine:")
[[ $x86 == *"(0x8664)"* ]] || fail "the default build is not x86-64: $x86"

# Each architecture's build keeps its own settings: after both, both are up to date.
make -C "$work/src" --no-print-directory -q image BUILD="$work/x" ||
  fail "the x86-64 build is out of date after an AArch64 build"
make -C "$work/src" --no-print-directory -q image ARCH=aarch64 BUILD="$work/a" ||
  fail "the AArch64 build is out of date after an x86-64 build"

# make test runs both architectures' tests: given ARCH=aarch64 it stops before anything runs.
if refusal=$(make -C "$work/src" --no-print-directory -n test ARCH=aarch64 2>&1); then
  fail "make test ARCH=aarch64 was not refused"
elif ! grep -q "run it without ARCH" <<<"$refusal"; then
  fail "make test ARCH=aarch64 stopped, but not saying why: $refusal"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "the AArch64 image: machine 0xAA64, $(stat -c %s "$image") bytes, $relocations relocations; reproducible"
