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
  # AArch64 beside x86-64: QEMU's Arm machines and Debian's firmware for them; the cross
  # binutils and C++ libraries for the static factory tool, and EDK II's cross compiler.
  qemu-system-arm qemu-efi-aarch64 gcc-aarch64-linux-gnu g++-aarch64-linux-gnu
)

# The AArch64 OS boot's arm64 packages (kernel, busybox-static, chattr), fetched by multiarch
# into a folder of their own, never installed (scripts/arm64-root.sh). Without them the AArch64
# OS boots skip, saying why: a failure here does not stop the x86-64 work.
arm64_root() {
  local root=${XDG_CACHE_HOME:-$HOME/.cache}/smbios-identity-dxe/arm64-root
  "$(dirname "$0")/arm64-root.sh" "$root" ||
    echo "warning: the arm64 packages could not be fetched into $root; the AArch64 OS boots" \
      "will be skipped" >&2
}

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  arm64_root
  exit 0
fi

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
arm64_root
