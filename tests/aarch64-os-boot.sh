#!/usr/bin/env bash
# CTest labels: boot os aarch64
# tests/os-boot.sh on AArch64: Debian's arm64 kernel booted after the driver in AAVMF
# (console=ttyAMA0), with an initramfs of Debian's arm64 busybox-static and chattr and the
# cross-built static factory tool (make os-images ARCH=aarch64); what the kernel shows checked
# with boot-check verify --os-files and the machine check as on x86-64. Images and guest files
# in BUILD_DIR/../aarch64/os-boot (tests/lib/aarch64.sh).
#
# Usage: bash tests/aarch64-os-boot.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
set -euo pipefail

. "$(dirname "$0")/lib/aarch64.sh" os-boot.sh os-boot os "$@"
