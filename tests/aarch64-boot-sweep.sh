#!/usr/bin/env bash
# CTest labels: boot aarch64
# tests/boot-sweep.sh on AArch64: SWEEP_COUNT (default 100) generated platforms from SWEEP_SEED
# (default 1), each booted in AAVMF and checked against the host, BOOT_JOBS side by side.
# Images and kept failures in BUILD_DIR/../aarch64/boot-sweep (tests/lib/aarch64.sh).
#
# Usage: bash tests/aarch64-boot-sweep.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
set -euo pipefail

. "$(dirname "$0")/lib/aarch64.sh" boot-sweep.sh boot-sweep "$@"
