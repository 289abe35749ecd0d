# What the AArch64 boot tests (tests/aarch64-*.sh) share: each is an x86-64 boot test run whole
# on AArch64, sourced after `set -euo pipefail` with that test's name, the folder it builds its
# boot images in (its tests/lib/boot-test.sh FOLDER), "os" when it boots Linux, and the test's
# own arguments:
#   . "$(dirname "$0")/lib/aarch64.sh" boot-scenarios.sh boot [os] "$@"
# It checks what the AArch64 boots need and skips the test (status 77, one line saying what is
# missing and which package has it) on a machine without it: qemu-system-aarch64, Debian's AAVMF
# (the firmware code and its variable store), and for the OS boots the cross tools that build
# the arm64 factory tool and the arm64 packages the initramfs is packed from. Then it runs the
# x86-64 test with ARCH=aarch64: the boot programs and the boot-test driver built for AArch64
# (make ... ARCH=aarch64) into BUILD_DIR/../aarch64/FOLDER (BOOT_TEST_ROOT), booted on QEMU's
# virt machine with AAVMF_CODE and a copy of AAVMF_VARS (default Debian's
# /usr/share/AAVMF/AAVMF_CODE.fd and AAVMF_VARS.fd; make test exports OVMF's as OVMF_CODE and
# OVMF_VARS, so the AArch64 firmware has names of its own), and checked against the host as on
# x86-64. The test's status is the wrapper's, but that a test that passed must have booted
# AArch64 programs: the loader and the driver in FOLDER are PE machine 0xAA64, or it fails.
# A test of AArch64's own gives --here for the test's name and no folder: it goes on itself
# after the checks, with ARCH and the firmware set, sources tests/lib/boot-test.sh as the x86-64
# tests do, and calls aarch64_images "$boot_dir" after make_images.
if [ $# -lt 1 ]; then
  echo "usage: . lib/aarch64.sh TEST.sh FOLDER|--here [os] SOURCE_DIR BUILD_DIR" >&2
  exit 2
fi
aarch64_test=$1
shift
aarch64_folder=
if [ "$aarch64_test" != --here ]; then
  aarch64_folder=${1:?lib/aarch64.sh: no FOLDER after $aarch64_test}
  shift
fi
aarch64_os=0
if [ "${1:-}" = os ]; then
  aarch64_os=1
  shift
fi
if [ $# -ne 2 ]; then
  echo "usage: $0 SOURCE_DIR BUILD_DIR" >&2
  exit 2
fi

# aarch64_images DIR: the boot loader and the boot-test driver in DIR (a make boot-images
# folder) are AArch64 images (PE machine 0xAA64, at 4 bytes into the PE header, whose offset is
# at 0x3C), else says which is not and returns 1.
aarch64_images() {
  local file pe machine
  for file in "$1/bin/BootLoader.efi" "$1/driver/SmbiosIdentityDxe.efi"; do
    pe=$(od -An -tu4 -j 60 -N 4 "$file" 2>/dev/null | tr -d ' ') || pe=
    machine=
    [ -z "$pe" ] || machine=$(od -An -tx2 -j $((pe + 4)) -N 2 "$file" | tr -d ' ')
    if [ "$machine" != aa64 ]; then
      echo "FAIL: $file is no AArch64 image (PE machine ${machine:-none}): the test booted" \
        "no AArch64 programs" >&2
      return 1
    fi
  done
}

# skip WHAT: the machine cannot run the AArch64 boots; CTest counts the test skipped.
skip() {
  echo "skipped: $*"
  exit 77
}

aavmf_code=${AAVMF_CODE:-/usr/share/AAVMF/AAVMF_CODE.fd}
aavmf_vars=${AAVMF_VARS:-/usr/share/AAVMF/AAVMF_VARS.fd}
command -v qemu-system-aarch64 >/dev/null ||
  skip "no qemu-system-aarch64 to boot Arm's virtual machine (package qemu-system-arm)"
[ -f "$aavmf_code" ] || skip "no $aavmf_code, Debian's AAVMF firmware (package qemu-efi-aarch64)"
[ -f "$aavmf_vars" ] ||
  skip "no $aavmf_vars, Debian's AAVMF variable store (package qemu-efi-aarch64)"
if [ "$aarch64_os" -eq 1 ]; then
  for program in aarch64-linux-gnu-ld aarch64-linux-gnu-g++; do
    command -v "$program" >/dev/null ||
      skip "no $program to build the arm64 factory tool (package g++-aarch64-linux-gnu)"
  done
  # Where make deps unpacks the arm64 packages (boot/boot.mk's ARM64_ROOT).
  arm64_root=${ARM64_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/smbios-identity-dxe/arm64-root}
  ls "$arm64_root"/boot/vmlinuz-* >/dev/null 2>&1 && [ -f "$arm64_root/bin/busybox" ] ||
    skip "no arm64 kernel and busybox in $arm64_root (make deps fetches them)"
fi

export ARCH=aarch64 OVMF_CODE=$aavmf_code OVMF_VARS=$aavmf_vars
BOOT_TEST_ROOT=$(cd "$2" && cd .. && pwd)/aarch64
export BOOT_TEST_ROOT
if [ "$aarch64_test" != --here ]; then
  aarch64_status=0
  bash "$(dirname "${BASH_SOURCE[0]}")/../$aarch64_test" "$@" || aarch64_status=$?
  [ "$aarch64_status" -ne 0 ] || aarch64_images "$BOOT_TEST_ROOT/$aarch64_folder" || aarch64_status=1
  exit "$aarch64_status"
fi
