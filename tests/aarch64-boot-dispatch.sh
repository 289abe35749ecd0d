#!/usr/bin/env bash
# CTest labels: boot aarch64
# tests/boot-dispatch.sh on AArch64: the driver in a firmware volume dispatched by AAVMF's DXE
# core (dispatched, missing, late), each checked as on x86-64. Images in
# BUILD_DIR/../aarch64/boot-dispatch (tests/lib/aarch64.sh).
#
# Usage: bash tests/aarch64-boot-dispatch.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
set -euo pipefail

. "$(dirname "$0")/lib/aarch64.sh" boot-dispatch.sh boot-dispatch "$@"
