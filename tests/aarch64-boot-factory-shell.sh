#!/usr/bin/env bash
# CTest labels: boot aarch64
# tests/boot-factory-shell.sh on AArch64: the AArch64 smbios-id.efi in AAVMF's UEFI shell (set,
# the refusals, a manifest row, show, a set cut short by the Linux form finished), and the next
# boots publishing the new identity as dmidecode reads the table. Images in
# BUILD_DIR/../aarch64/factory-shell (tests/lib/aarch64.sh).
#
# Usage: bash tests/aarch64-boot-factory-shell.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
set -euo pipefail

. "$(dirname "$0")/lib/aarch64.sh" boot-factory-shell.sh factory-shell "$@"
