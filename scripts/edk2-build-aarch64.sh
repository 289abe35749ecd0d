#!/usr/bin/env bash
# make edk2-image ARCH=aarch64's steps (integration/edk2/edk2.mk): Arm's virtual machine firmware
# (ArmVirtPkg/ArmVirtQemu.dsc, Debian's AAVMF) built by EDK II from Debian's own source, with the
# driver in it as an integrator adds it, the way Debian builds AAVMF_CODE.fd.
#   1. The source: scripts/edk2-build.sh --source (the same unpacked tree as the x86-64 build).
#   2. BaseTools (the machine's own, x86-64), and ArmPkg's LTO helper library, as debian/rules
#      makes them (the library assembled with the cross compiler, aarch64-linux-gnu-gcc).
#   3. The tree edited as an integrator edits it: ArmVirtQemu.dsc lists the package's modules;
#      ArmVirtQemuFvMain.fdf.inc places the driver, the platform driver and its data file in
#      [FV.FvMain] instead of QEMU's SMBIOS platform driver; ArmVirtQemu.fdf places the identity
#      block first in [FV.FVMAIN_COMPACT]; ArmVirtRules.fdf.inc gains the rule of the binary
#      modules. The edits are made by pattern on Debian's files as unpacked (kept beside them as
#      *.debian), so each run starts from Debian's text.
#   4. Each VARIANT asked for, with `build -a AARCH64 -t GCC5 -p ArmVirtPkg/ArmVirtQemu.dsc`
#      (GCC5_AARCH64_PREFIX=aarch64-linux-gnu-) and Debian's AAVMF_FLAGS read from its
#      debian/rules; the image is checked to hold the identity block at the base the driver was
#      built for, then padded to 64 MiB as Debian pads AAVMF_CODE.fd (QEMU's virt machine wants
#      a pflash drive of its flash bank's size).
# The package and EDK II's Build and Conf folders live in a workspace of their own beside the
# tree (EDK II's PACKAGES_PATH finds ArmVirtPkg and the rest in the tree), so that this build
# and the x86-64 one never share a file but Debian's sources: EDK2_CACHE/VERSION/aarch64. A
# second run builds only what changed, and a variant whose inputs are those of the image it
# wrote before is not built again.
#
# Usage: scripts/edk2-build-aarch64.sh PACKAGE OUT_DIR BASE [VARIANT...]
#   PACKAGE   the package folder as make edk2-package ARCH=aarch64 fills it (SmbiosIdentityPkg,
#             the AArch64 binaries in its AARCH64 folders)
#   BASE      the identity block's base the driver in PACKAGE was built for (0x2000)
#   VARIANT   release (default), debug, release-other-block (the identity block OTHER_BLOCK; built
#             after release, from the workspace release left)
# From the environment: JOBS (default 4), FVPACK, OTHER_BLOCK, EDK2_CACHE.
# Writes OUT_DIR/AAVMF_CODE.fd (release), AAVMF_CODE-DEBUG.fd, AAVMF_CODE-other-block.fd (each
# 64 MiB), each image's DXE volume as GenFds wrote it (AAVMF_CODE.FVMAIN.Fv, ...),
# OUT_DIR/workspace (a link to the workspace) and OUT_DIR/logs/.
# Exit status: 0 built; 1 a step failed (its log named); 2 bad usage, or what the build needs
# cannot be had (the source, as scripts/edk2-build.sh --source says; no cross compiler).
set -euo pipefail

me=edk2-build-aarch64
scripts_dir=$(cd "$(dirname "$0")" && pwd)
. "$scripts_dir/edk2-lib.sh"
usage() {
  echo "usage: $0 PACKAGE OUT_DIR BASE [release|debug|release-other-block]..." >&2
  exit 2
}
[ $# -ge 3 ] || usage
package=$(cd "$1" 2>/dev/null && pwd) || { echo "$me: $1: no such package folder" >&2; exit 2; }
mkdir -p "$2"
out=$(cd "$2" && pwd)
base=$3
shift 3
variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(release)
for variant in "${variants[@]}"; do
  case $variant in
    release | debug) ;;
    release-other-block) [ -f "${OTHER_BLOCK:-}" ] ||
      { echo "$me: $variant needs OTHER_BLOCK, an identity block file" >&2; exit 2; } ;;
    *) echo "$me: $variant: no such variant" >&2; usage ;;
  esac
done
[[ $base =~ ^0x[0-9A-Fa-f]+$ ]] || { echo "$me: BASE is an address (0x...), not $base" >&2; exit 2; }
jobs=${JOBS:-4}
fvpack=${FVPACK:-fvpack}
[ -f "$package/SmbiosIdentityPkg.dec" ] ||
  { echo "$me: $package holds no SmbiosIdentityPkg.dec (make edk2-package fills it)" >&2; exit 2; }
cross=aarch64-linux-gnu-
command -v ${cross}gcc >/dev/null ||
  { echo "$me: no ${cross}gcc, the cross compiler EDK II's GCC5 AArch64 build uses (package gcc-aarch64-linux-gnu)" >&2; exit 2; }

failed() { echo "$me: $1 failed: see $2" >&2; exit 1; }
started=$SECONDS
# step TEXT ABOUT: a progress line.
step() { printf '%s: %s (%s) [%d s]\n' "$me" "$1" "$2" $((SECONDS - started)); }

# ---------------------------------------------------------------------------------------------
# 1. The source, as the x86-64 build has it; its progress lines shown, its last line the tree.

said=$("$(dirname "$0")/edk2-build.sh" --source) || exit $?
tree=${said##*$'\n'}
[ "$said" = "$tree" ] || printf '%s\n' "${said%$'\n'*}"
[ -f "$tree/ArmVirtPkg/ArmVirtQemu.dsc" ] ||
  { echo "$me: $tree holds no ArmVirtPkg/ArmVirtQemu.dsc" >&2; exit 1; }
version=$(basename "$(dirname "$tree")")
ws=$(dirname "$tree")/aarch64
logs=$out/logs
mkdir -p "$ws" "$logs"
ln -sfn "$ws" "$out/workspace"

# What edksetup.sh and build need: the workspace is this build's, the packages come from the
# tree through PACKAGES_PATH (the workspace first, so that its SmbiosIdentityPkg is the one
# found). edksetup.sh fails under set -u and reads its caller's arguments as its own options, so
# it is sourced with none, in a shell of its own.
in_ws() {
  (
    command=("$@")
    cd "$ws"
    set +u --
    export PACKAGES_PATH=$tree EDK_TOOLS_PATH=$tree/BaseTools PYTHON_COMMAND=/usr/bin/python3
    export GCC5_AARCH64_PREFIX=$cross
    unset WORKSPACE CONF_PATH MAKEFLAGS MFLAGS
    . "$tree/edksetup.sh" >/dev/null
    "${command[@]}"
  )
}

# ---------------------------------------------------------------------------------------------
# 2. BaseTools (shared with the x86-64 build, the same stamp) and the LTO helper library, which
# GCC5's AArch64 link flags name in the workspace's ArmPkg/Library/GccLto.

if [ ! -x "$tree/BaseTools/Source/C/bin/GenFv" ] || [ ! -f "$tree/.basetools" ]; then
  step "BaseTools" "about 15 s"
  (cd "$tree" && env -u MAKEFLAGS -u MFLAGS make -C BaseTools ARCH=X64 -j"$jobs") \
    >"$logs/basetools.log" 2>&1 || failed "make -C BaseTools" "$logs/basetools.log"
  touch "$tree/.basetools"
fi
lto=$ws/ArmPkg/Library/GccLto/liblto-aarch64.a
if [ ! -f "$lto" ]; then
  mkdir -p "$(dirname "$lto")"
  ${cross}gcc -c -fpic "$tree/ArmPkg/Library/GccLto/liblto-aarch64.s" -o "$lto.new" \
    2>"$logs/liblto.log" || failed "assembling liblto-aarch64.a" "$logs/liblto.log"
  mv "$lto.new" "$lto"
fi

# Debian's flags for AAVMF_CODE.fd, from its debian/rules.
printf 'qv-print-flags:\n\t@echo $(AAVMF_FLAGS)\n' >"$ws/print-flags.mk"
flags=$(cd "$tree" && make -s --no-print-directory -f debian/rules -f "$ws/print-flags.mk" \
  qv-print-flags 2>"$logs/flags.log") || failed "reading AAVMF_FLAGS from debian/rules" \
  "$logs/flags.log"
[ -n "$flags" ] || failed "reading AAVMF_FLAGS from debian/rules (empty)" "$logs/flags.log"

# ---------------------------------------------------------------------------------------------
# 3. The integrator's edits.

# edit FILE: FILE as Debian has it, then the driver's lines placed by pattern (python3 below);
# a pattern that does not match once stops the build, naming it. Debian's text is kept as
# FILE.debian the first time (only this script writes these files of the tree).
edit() {
  [ -f "$tree/$1.debian" ] || cp -p "$tree/$1" "$tree/$1.debian"
  cp -p "$tree/$1.debian" "$tree/$1.new"
  PYTHONPATH=$scripts_dir python3 - "$tree/$1.new" "$1" "$package" <<'EOF' || exit 1
import sys
from edk2_edit import Edit
edit = Edit("edk2-build-aarch64", sys.argv[2], sys.argv[1], sys.argv[3])
if edit.name.endswith("ArmVirtQemu.dsc"):
    # The modules beside QEMU's SMBIOS platform driver, in [Components.common].
    edit.once(r"^(  OvmfPkg/SmbiosPlatformDxe/SmbiosPlatformDxe\.inf\n)",
              lambda m: m.group(1) + edit.lines("Components.dsc.inc"))
elif edit.name.endswith("ArmVirtQemuFvMain.fdf.inc"):
    # QEMU's SMBIOS platform driver out of the DXE volume, the driver's files in.
    edit.once(r"^(  INF OvmfPkg/SmbiosPlatformDxe/SmbiosPlatformDxe\.inf)\n",
              lambda m: "#" + m.group(1) + "\n" + edit.lines("Fdf/DxeFv.fdf.inc"))
elif edit.name.endswith("ArmVirtQemu.fdf"):
    # The identity block first in the main volume, before the SEC core and the PEI modules.
    edit.once(r"^(  INF ArmPlatformPkg/PrePeiCore/PrePeiCoreUniCore\.inf)$",
              lambda m: edit.lines("Fdf/FvMainCompact.fdf.inc") + "\n" + m.group(1))
else:
    edit.append("Fdf/Rule.fdf.inc")
edit.write()
EOF
  # Unchanged text keeps the file's time, so that EDK II rebuilds nothing for it.
  if cmp -s "$tree/$1.new" "$tree/$1"; then rm "$tree/$1.new"; else mv "$tree/$1.new" "$tree/$1"; fi
}

# put_package [FILE TARGET]: PACKAGE into the workspace, as an integrator copies it; with FILE,
# FILE in TARGET's place (a variant's binary). Files whose bytes did not change keep their time.
put_package() {
  copy_package "$package" "$ws/package.staged" "$ws/SmbiosIdentityPkg" "$@"
}

edit ArmVirtPkg/ArmVirtQemu.dsc
edit ArmVirtPkg/ArmVirtQemuFvMain.fdf.inc
edit ArmVirtPkg/ArmVirtQemu.fdf
edit ArmVirtPkg/ArmVirtRules.fdf.inc

# ---------------------------------------------------------------------------------------------
# 4. The images.

# The flash bank of QEMU's virt machine that holds the code: 64 MiB, the size of Debian's
# AAVMF_CODE.fd (the build's image padded with zeros, as debian/rules pads it).
flash_size=$((64 << 20))

# build_variant NAME TYPE IMAGE [FILE TARGET]: one build of the platform, its image padded and
# copied to OUT_DIR/IMAGE; skipped when the inputs are those of the image there.
build_variant() {
  local name=$1 type=$2 image=$out/$3 swap=()
  local dxe_volume=${image%.fd}.FVMAIN.Fv
  shift 3
  [ $# -eq 0 ] || swap=("$1" "$2")
  put_package "${swap[@]}"
  local inputs paired=
  # The other identity block's image is the RELEASE image with another block and nothing else
  # changed, so it is built from the workspace as the RELEASE image left it, and again whenever
  # that image changed: EDK II's builds of one tree from scratch are not byte for byte alike (a
  # module of the DXE volume differs, and the compressed volume with it).
  [ "$name" != release-other-block ] || paired=$(sha256sum <"$out/AAVMF_CODE.fd" 2>/dev/null || true)
  inputs=$( (echo "$version $type $flags $base $paired"
    cd "$tree/ArmVirtPkg" && cat ArmVirtQemu.dsc ArmVirtQemuFvMain.fdf.inc ArmVirtQemu.fdf \
      ArmVirtRules.fdf.inc
    cd "$ws/SmbiosIdentityPkg" && find . -type f | LC_ALL=C sort | xargs sha256sum) |
    sha256sum | cut -d' ' -f1)
  if [ -f "$image" ] && [ -f "$dxe_volume" ] &&
      [ "$(cat "$image.inputs" 2>/dev/null)" = "$inputs" ]; then
    step "$name: up to date" "$image"
    return
  fi
  local about="about 60 s from scratch, 10-20 s again"
  [ "$type" = RELEASE ] || about="about 80 s from scratch, 10-20 s again"
  step "$name: ArmVirtQemu.dsc, -a AARCH64, $type, $jobs jobs" "$about"
  # shellcheck disable=SC2086
  in_ws build -a AARCH64 -t GCC5 -p ArmVirtPkg/ArmVirtQemu.dsc $flags -b "$type" -n "$jobs" \
    >"$logs/$name.log" 2>&1 || failed "build of $name" "$logs/$name.log"
  local fd=$ws/Build/ArmVirtQemu-AARCH64/${type}_GCC5/FV/QEMU_EFI.fd
  # Where the identity block's data sits: its raw file's header (fvpack info's "file" line:
  # DEPTH OFFSET ADDRESS SIZE TYPE NAME; the flash is mapped from address 0 on the virt machine,
  # so the offset in the image is the address) plus the header's 24 bytes.
  local at
  at=$("$fvpack" info "$fd" --format=lines 2>"$logs/$name.info" |
    awk '$1 == "file" && $7 == "7C1D6A3B-0E52-4F9A-8B31-6CD427E590A8" { print $3 }') ||
    failed "fvpack info of $name's image" "$logs/$name.info"
  if [ -z "$at" ] || [ $((at + 24)) -ne $((base)) ]; then
    local where="no address (no raw file of its name)"
    [ -z "$at" ] || where=$(printf '0x%X' $((at + 24)))
    echo "$me: $name: the identity block's data is at $where, not at $base, the base the driver was built for: see $fd" >&2
    exit 1
  fi
  local size
  size=$(stat -c %s "$fd")
  [ "$size" -le "$flash_size" ] ||
    { echo "$me: $name: $fd is $size bytes, more than the flash bank's $flash_size" >&2; exit 1; }
  cp "$fd" "$image.new"
  truncate -s "$flash_size" "$image.new"
  mv "$image.new" "$image"
  # The DXE volume as GenFds wrote it, before its compression into the image: what the test
  # reads the driver's FFS file from (the workspace's copy is the last build's, of any variant).
  cp "$ws/Build/ArmVirtQemu-AARCH64/${type}_GCC5/FV/FVMAIN.Fv" "$dxe_volume"
  echo "$inputs" >"$image.inputs"
  step "$name: wrote $image ($size bytes of firmware), the identity block at $base" "done"
}

for variant in "${variants[@]}"; do
  case $variant in
    release) build_variant release RELEASE AAVMF_CODE.fd ;;
    release-other-block)
      build_variant release-other-block RELEASE AAVMF_CODE-other-block.fd "$OTHER_BLOCK" \
        IdentityBlock/IdentityBlock.bin ;;
    debug) build_variant debug DEBUG AAVMF_CODE-DEBUG.fd ;;
  esac
done
# The workspace left with the package as it is, so that the next build of any variant finds it so.
put_package
step "done" "$((SECONDS - started)) s"
