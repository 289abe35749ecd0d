#!/usr/bin/env bash
# CTest labels: boot aarch64
# tests/boot-scenarios.sh on AArch64: the six scenarios (and the two second boots) in Debian's
# AAVMF on QEMU's virt machine, each checked with boot-check verify against the host firmware
# running the driver on the same description, and the boot-test build of the AArch64 driver
# checked to differ from the platform image only in the identity block's base (0x43000000, in
# the virt machine's RAM). Images in BUILD_DIR/../aarch64/boot (tests/lib/aarch64.sh).
#
# Usage: bash tests/aarch64-boot-scenarios.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
set -euo pipefail

. "$(dirname "$0")/lib/aarch64.sh" boot-scenarios.sh boot "$@"
