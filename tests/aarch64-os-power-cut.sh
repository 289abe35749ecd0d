#!/usr/bin/env bash
# CTest labels: boot os aarch64
# tests/os-power-cut.sh on AArch64: power cuts while the arm64 smbios-id sets an identity
# through efivarfs, and during DXE, each followed by a boot on the same store (POWER_CUTS=quick
# by default: 5 chosen points, 3 random moments, 2 DXE cuts). Images and figures in
# BUILD_DIR/../aarch64/os-power-cut (tests/lib/aarch64.sh).
#
# Usage: bash tests/aarch64-os-power-cut.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
set -euo pipefail

. "$(dirname "$0")/lib/aarch64.sh" os-power-cut.sh os-power-cut os "$@"
