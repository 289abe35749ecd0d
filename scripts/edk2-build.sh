#!/usr/bin/env bash
# make edk2-image's steps (integration/edk2/edk2.mk): OVMF built by EDK II from Debian's own
# source, with the driver in it as an integrator adds it, the way Debian builds OVMF_CODE_4M.fd.
#   1. The source: Debian's edk2 source package of the installed ovmf's version, fetched with
#      apt-get source through a deb-src entry derived from the machine's own Debian entries (the
#      same archives and suites, in a private apt state: the system's sources stay as they are),
#      unpacked with Debian's patches (dpkg-source -x).
#   2. BaseTools, as debian/rules builds them.
#   3. The tree edited as an integrator edits it: PACKAGE (SmbiosIdentityPkg, with its binaries)
#      copied in; OvmfPkg/OvmfPkgIa32X64.dsc lists its modules; OvmfPkgIa32X64.fdf places the
#      driver, the platform driver and its data file in [FV.DXEFV] instead of QEMU's SMBIOS
#      platform driver, the identity block first in [FV.FVMAIN_COMPACT], and the rule of the
#      binary modules. The edits are made by pattern on Debian's files as unpacked (kept beside
#      them as *.debian), so each run starts from Debian's text.
#   4. Each VARIANT asked for, with `build -a IA32 -a X64 -t GCC5 -p OvmfPkg/OvmfPkgIa32X64.dsc`
#      and Debian's OVMF_4M_FLAGS read from its debian/rules; the image is checked to hold the
#      identity block at the base the driver was built for (fvpack info).
# The unpacked tree and its Build folder stay in EDK2_CACHE (default
# $XDG_CACHE_HOME/smbios-identity-dxe/edk2/VERSION): a second run builds only what changed, and
# a variant whose inputs are those of the image it wrote before is not built again.
#
# Usage: scripts/edk2-build.sh PACKAGE OUT_DIR BASE [VARIANT...]
#        scripts/edk2-build.sh --source   (step 1 alone; prints the unpacked tree's folder)
#   PACKAGE   the package folder as make edk2-package fills it (SmbiosIdentityPkg)
#   BASE      the identity block's base the driver in PACKAGE was built for (0xFFC85000)
#   VARIANT   release (default), debug, release-other-block (the identity block OTHER_BLOCK),
#             debug-guards (EDK II's heap guard, NX and image protection, stack guard),
#             debug-guards-planted (the same, with the driver PLANTED_DRIVER)
# From the environment: JOBS (default 4), FVPACK, OTHER_BLOCK, PLANTED_DRIVER, EDK2_CACHE.
# Writes OUT_DIR/OVMF_CODE_4M.fd (release), OVMF_CODE_4M-DEBUG.fd, OVMF_CODE_4M-other-block.fd,
# OVMF_CODE_4M-DEBUG-guards.fd, OVMF_CODE_4M-DEBUG-guards-planted.fd, OUT_DIR/tree (a link to the
# unpacked tree) and OUT_DIR/logs/.
# Exit status: 0 built; 1 a step failed (its log named); 2 bad usage, or the source cannot be had
# (no Debian entry to derive a deb-src entry from, no deb-src access, a version the archive does
# not hold, no ovmf installed).
set -euo pipefail

me=edk2-build
scripts_dir=$(cd "$(dirname "$0")" && pwd)
. "$scripts_dir/edk2-lib.sh"
usage() {
  echo "usage: $0 PACKAGE OUT_DIR BASE [release|debug|release-other-block|debug-guards|debug-guards-planted]..." >&2
  exit 2
}
source_only=
if [ $# -eq 1 ] && [ "$1" = --source ]; then
  source_only=yes
  set -- "" "${TMPDIR:-/tmp}/edk2-build-source.$$" 0x0
fi
[ $# -ge 3 ] || usage
[ -n "$source_only" ] || package=$(cd "$1" 2>/dev/null && pwd) ||
  { echo "$me: $1: no such package folder" >&2; exit 2; }
mkdir -p "$2"
out=$(cd "$2" && pwd)
base=$3
shift 3
variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(release)
for variant in "${variants[@]}"; do
  case $variant in
    release | debug | debug-guards) ;;
    release-other-block) [ -f "${OTHER_BLOCK:-}" ] ||
      { echo "$me: $variant needs OTHER_BLOCK, an identity block file" >&2; exit 2; } ;;
    debug-guards-planted) [ -f "${PLANTED_DRIVER:-}" ] ||
      { echo "$me: $variant needs PLANTED_DRIVER, the driver's image with the planted fault" >&2; exit 2; } ;;
    *) echo "$me: $variant: no such variant" >&2; usage ;;
  esac
done
[[ $base =~ ^0x[0-9A-Fa-f]+$ ]] || { echo "$me: BASE is an address (0x...), not $base" >&2; exit 2; }
jobs=${JOBS:-4}
fvpack=${FVPACK:-fvpack}
[ -n "$source_only" ] || [ -f "$package/SmbiosIdentityPkg.dec" ] ||
  { echo "$me: $package holds no SmbiosIdentityPkg.dec (make edk2-package fills it)" >&2; exit 2; }

# unusable WHAT: the source cannot be had; failed WHAT LOG: a step failed.
unusable() { echo "$me: $1" >&2; exit 2; }
failed() { echo "$me: $1 failed: see $2" >&2; exit 1; }
started=$SECONDS
# step TEXT ABOUT: a progress line.
step() { printf '%s: %s (%s) [%d s]\n' "$me" "$1" "$2" $((SECONDS - started)); }

version=$(dpkg-query -W -f='${source:Version}' ovmf 2>/dev/null) ||
  unusable "no ovmf package is installed: its version names the edk2 source to build"
cache=${EDK2_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/smbios-identity-dxe/edk2}/$version
tree=$cache/tree
logs=$out/logs
mkdir -p "$cache" "$logs"
[ -n "$source_only" ] || ln -sfn "$tree" "$out/tree"
# --source: the logs of a failure go to the cache (the output folder is a temporary one).
[ -z "$source_only" ] || { rm -rf "$out"; logs=$cache/logs; mkdir -p "$logs"; }

# ---------------------------------------------------------------------------------------------
# 1. The source.

# deb_src_entries DIR: writes DIR/parts/deb-src.sources and DIR/deb-src.list from the machine's
# Debian entries (deb822 stanzas of Types deb, one-line "deb" entries), each as a deb-src entry
# of the same archive, suites and components; false when there is none.
deb_src_entries() {
  local dir=$1 file
  mkdir -p "$dir/parts"
  : >"$dir/parts/deb-src.sources"
  : >"$dir/deb-src.list"
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
      /(^|\n)Types:[^\n]*(^|[ \t])deb([ \t]|\n|$)/ && !/(^|\n)Enabled:[ \t]*no/ {
        sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$file" >>"$dir/parts/deb-src.sources"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -n 's/^[ \t]*deb[ \t]/deb-src /p' "$file" >>"$dir/deb-src.list"
  done
  [ -s "$dir/parts/deb-src.sources" ] || [ -s "$dir/deb-src.list" ]
}

if [ ! -f "$tree/.unpacked" ]; then
  step "source: edk2 $version from Debian's archive" "about 5 s"
  apt_dir=$cache/apt
  rm -rf "$apt_dir" "$cache/download" "$tree"
  deb_src_entries "$apt_dir" ||
    unusable "no Debian entry in /etc/apt/sources.list or sources.list.d to derive a deb-src entry from"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$cache/download"
  apt_options=(-o Dir::Etc::SourceList="$apt_dir/deb-src.list"
    -o Dir::Etc::SourceParts="$apt_dir/parts" -o Dir::State::Lists="$apt_dir/lists"
    -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root)
  apt-get "${apt_options[@]}" update >"$logs/apt-update.log" 2>&1 ||
    unusable "apt-get update of the derived deb-src entries failed (no deb-src access?): see $logs/apt-update.log"
  held=$(apt-cache "${apt_options[@]}" showsrc edk2 2>/dev/null |
    sed -n 's/^Version: //p' | sort -u | tr '\n' ' ')
  [ -n "$held" ] || unusable "the archive's sources hold no edk2 (deb-src access?): see $logs/apt-update.log"
  [[ " $held " == *" $version "* ]] ||
    unusable "edk2 $version (the installed ovmf's) is not in the archive's sources, which hold: ${held% }"
  (cd "$cache/download" && apt-get "${apt_options[@]}" source --download-only "edk2=$version") \
    >"$logs/apt-source.log" 2>&1 ||
    unusable "apt-get source edk2=$version failed: see $logs/apt-source.log"
  dsc=$(ls "$cache/download"/edk2_*.dsc)
  dpkg-source -x "$dsc" "$tree.new" >"$logs/dpkg-source.log" 2>&1 ||
    failed "dpkg-source -x $dsc" "$logs/dpkg-source.log"
  mv "$tree.new" "$tree"
  for file in OvmfPkg/OvmfPkgIa32X64.dsc OvmfPkg/OvmfPkgIa32X64.fdf; do
    cp -p "$tree/$file" "$tree/$file.debian"
  done
  touch "$tree/.unpacked"
fi
if [ -n "$source_only" ]; then
  echo "$tree"
  exit 0
fi

# What the tree's edksetup.sh and build need of the environment: edksetup.sh fails under set -u
# and reads its caller's arguments as its own options, so it is sourced with none, in a shell of
# its own.
in_tree() {
  (
    command=("$@")
    cd "$tree"
    set +u --
    export WORKSPACE=$tree PYTHON_COMMAND=/usr/bin/python3
    unset PACKAGES_PATH EDK_TOOLS_PATH CONF_PATH MAKEFLAGS MFLAGS
    . ./edksetup.sh >/dev/null
    "${command[@]}"
  )
}

# ---------------------------------------------------------------------------------------------
# 2. BaseTools.

if [ ! -x "$tree/BaseTools/Source/C/bin/GenFv" ] || [ ! -f "$tree/.basetools" ]; then
  step "BaseTools" "about 15 s"
  in_tree make -C BaseTools ARCH=X64 -j"$jobs" >"$logs/basetools.log" 2>&1 ||
    failed "make -C BaseTools" "$logs/basetools.log"
  touch "$tree/.basetools"
fi

# Debian's flags for OVMF_CODE_4M.fd, from its debian/rules.
printf 'qv-print-flags:\n\t@echo $(OVMF_4M_FLAGS)\n' >"$cache/print-flags.mk"
flags=$(cd "$tree" && make -s --no-print-directory -f debian/rules -f "$cache/print-flags.mk" \
  qv-print-flags 2>"$logs/flags.log") || failed "reading OVMF_4M_FLAGS from debian/rules" \
  "$logs/flags.log"
[ -n "$flags" ] || failed "reading OVMF_4M_FLAGS from debian/rules (empty)" "$logs/flags.log"

# ---------------------------------------------------------------------------------------------
# 3. The integrator's edits.

# edit FILE: FILE as Debian has it, then the driver's lines placed by pattern (python3 below);
# a pattern that does not match once stops the build, naming it.
edit() {
  cp -p "$tree/$1.debian" "$tree/$1"
  PYTHONPATH=$scripts_dir python3 - "$tree/$1" "$package" <<'EOF' || exit 1
import sys
from edk2_edit import Edit
edit = Edit("edk2-build", sys.argv[1], sys.argv[1], sys.argv[2])
if edit.path.endswith(".dsc"):
    # The modules beside QEMU's SMBIOS platform driver, in [Components.X64].
    edit.once(r"^(  OvmfPkg/SmbiosPlatformDxe/SmbiosPlatformDxe\.inf\n)",
              lambda m: m.group(1) + edit.lines("Components.dsc.inc"))
else:
    # QEMU's SMBIOS platform driver out of the DXE volume, the driver's files in.
    edit.once(r"^(INF  OvmfPkg/SmbiosPlatformDxe/SmbiosPlatformDxe\.inf)\n",
              lambda m: "# " + m.group(1) + "\n" + edit.lines("Fdf/DxeFv.fdf.inc"))
    # The identity block first in the main volume, before the compressed file.
    edit.once(r"^(FILE FV_IMAGE = 9E21FD93-9C72-4c15-8C4B-E77F1DB2D792 \{)$",
              lambda m: edit.lines("Fdf/FvMainCompact.fdf.inc") + "\n" + m.group(1))
    edit.append("Fdf/Rule.fdf.inc")
edit.write()
EOF
}

# put_package [FILE TARGET]: PACKAGE into the tree, as an integrator copies it; with FILE, FILE
# in TARGET's place (a variant's binary). Files whose bytes did not change keep their time, so
# that EDK II rebuilds nothing for them.
put_package() {
  copy_package "$package" "$cache/package" "$tree/SmbiosIdentityPkg" "$@"
}

edit OvmfPkg/OvmfPkgIa32X64.dsc
edit OvmfPkg/OvmfPkgIa32X64.fdf

# ---------------------------------------------------------------------------------------------
# 4. The images.

# EDK II's guards, MdeModulePkg's PCDs: the heap guard on page and pool allocations
# (PcdHeapGuardPropertyMask 0x0F: page and pool guard in UEFI and SMM phases) of boot-services
# data (type 4, bit 4 of the type masks), NX on data (PcdDxeNxMemoryProtectionPolicy: every
# memory type but the three code types, and the OEM and OS types), image protection for images
# from firmware volumes and from elsewhere (PcdImageProtectionPolicy 0x3), the stack guard and
# NX on the stack.
guard_pcds=(
  --pcd gEfiMdeModulePkgTokenSpaceGuid.PcdHeapGuardPropertyMask=0x0F
  --pcd gEfiMdeModulePkgTokenSpaceGuid.PcdHeapGuardPageType=0x10
  --pcd gEfiMdeModulePkgTokenSpaceGuid.PcdHeapGuardPoolType=0x10
  --pcd gEfiMdeModulePkgTokenSpaceGuid.PcdImageProtectionPolicy=0x3
  --pcd gEfiMdeModulePkgTokenSpaceGuid.PcdDxeNxMemoryProtectionPolicy=0xC000000000007FD5
  --pcd gEfiMdeModulePkgTokenSpaceGuid.PcdSetNxForStack=TRUE
  --pcd gEfiMdeModulePkgTokenSpaceGuid.PcdCpuStackGuard=TRUE
)

# build_variant NAME TYPE IMAGE [FILE TARGET] -- [build options]: one build of the platform, its
# image copied to OUT_DIR/IMAGE; skipped when the inputs are those of the image there.
build_variant() {
  local name=$1 type=$2 image=$out/$3 vars=$out/OVMF_VARS_4M${3#OVMF_CODE_4M} swap=()
  shift 3
  if [ "$1" != -- ]; then
    swap=("$1" "$2")
    shift 2
  fi
  shift
  put_package "${swap[@]}"
  local inputs
  inputs=$( (echo "$version $type $flags $* $base"
    cat "$tree/OvmfPkg/OvmfPkgIa32X64.dsc" "$tree/OvmfPkg/OvmfPkgIa32X64.fdf"
    cd "$tree/SmbiosIdentityPkg" && find . -type f | LC_ALL=C sort | xargs sha256sum) |
    sha256sum | cut -d' ' -f1)
  if [ -f "$image" ] && [ "$(cat "$image.inputs" 2>/dev/null)" = "$inputs" ]; then
    step "$name: up to date" "$image"
    return
  fi
  local about="about 60 s from scratch, 10-20 s again"
  [ "$type" = RELEASE ] || about="about 100 s from scratch, 10-20 s again"
  step "$name: OvmfPkgIa32X64.dsc, -a IA32 -a X64, $type, $jobs jobs" "$about"
  # shellcheck disable=SC2086
  in_tree build -a IA32 -a X64 -t GCC5 -p OvmfPkg/OvmfPkgIa32X64.dsc $flags -b "$type" \
    -n "$jobs" "$@" >"$logs/$name.log" 2>&1 || failed "build of $name" "$logs/$name.log"
  local fv=$tree/Build/Ovmf3264/${type}_GCC5/FV
  # Where the identity block's data sits: its raw file's header (fvpack info's "file" line:
  # DEPTH OFFSET ADDRESS SIZE TYPE NAME) plus the header's 24 bytes.
  local at
  at=$("$fvpack" info "$fv/OVMF_CODE.fd" --format=lines 2>"$logs/$name.info" |
    awk '$1 == "file" && $7 == "7C1D6A3B-0E52-4F9A-8B31-6CD427E590A8" { print $4 }') ||
    failed "fvpack info of $name's image" "$logs/$name.info"
  if [ -z "$at" ] || [ $((at + 24)) -ne $((base)) ]; then
    local where="no address (no raw file of its name)"
    [ -z "$at" ] || where=$(printf '0x%X' $((at + 24)))
    echo "$me: $name: the identity block's data is at $where, not at $base, the base the driver was built for: see $fv/OVMF_CODE.fd" >&2
    exit 1
  fi
  cp "$fv/OVMF_CODE.fd" "$image.new"
  mv "$image.new" "$image"
  cp "$fv/OVMF_VARS.fd" "$vars"
  echo "$inputs" >"$image.inputs"
  step "$name: wrote $image, the identity block at $base" "done"
}

for variant in "${variants[@]}"; do
  case $variant in
    release) build_variant release RELEASE OVMF_CODE_4M.fd -- ;;
    release-other-block)
      build_variant release-other-block RELEASE OVMF_CODE_4M-other-block.fd "$OTHER_BLOCK" \
        IdentityBlock/IdentityBlock.bin -- ;;
    debug) build_variant debug DEBUG OVMF_CODE_4M-DEBUG.fd -- ;;
    debug-guards) build_variant debug-guards DEBUG OVMF_CODE_4M-DEBUG-guards.fd -- \
      "${guard_pcds[@]}" ;;
    debug-guards-planted)
      build_variant debug-guards-planted DEBUG OVMF_CODE_4M-DEBUG-guards-planted.fd \
        "$PLANTED_DRIVER" SmbiosIdentityDxe/SmbiosIdentityDxe.efi -- "${guard_pcds[@]}" ;;
  esac
done
# The tree left with the package as it is, so that the next build of any variant finds it so.
put_package
step "done" "$((SECONDS - started)) s"
