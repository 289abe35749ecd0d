#!/usr/bin/env bash
# CTest labels: boot aarch64
# tests/boot-faults.sh on AArch64: the host's fault points failed in AAVMF and on the host
# alike, the quick set by default (BOOT_FAULTS=all: every point), BOOT_JOBS boots side by side.
# Images and kept failures in BUILD_DIR/../aarch64/boot-faults (tests/lib/aarch64.sh).
#
# Usage: bash tests/aarch64-boot-faults.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
set -euo pipefail

. "$(dirname "$0")/lib/aarch64.sh" boot-faults.sh boot-faults "$@"
