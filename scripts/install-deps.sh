#!/usr/bin/env bash
# Installs the Debian packages the build, the tools and the tests need, when they are missing.
set -euo pipefail

packages=(
  clang lld llvm libclang-rt-14-dev binutils cmake ninja-build make
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  # fvpack's compressed sections (liblzma), and the parser its tests compare it with.
  liblzma-dev uefitool-cli
  dmidecode qemu-system-x86 ovmf mtools valgrind
  # The OS boot (boot/os/): Debian's kernel, and what its initramfs is packed from.
  linux-image-amd64 busybox-static e2fsprogs cpio gzip xz-utils
  # fwupd: fwupdtool judges the hardware IDs the host tools compute (tests/HardwareIdsTest.cpp).
  fwupd
  # EDK II from Debian's edk2 source (scripts/edk2-build.sh): dpkg-source, and what BaseTools
  # and OVMF's build need beside gcc.
  dpkg-dev nasm acpica-tools uuid-dev python3-distutils gcc g++
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "error: packages missing (${missing[*]}) and no root access to install them" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
