#!/usr/bin/env bash
# Fetches what the AArch64 OS boot is packed from: Debian's arm64 kernel, busybox-static and
# e2fsprogs' chattr with the libraries it links, from the archive by multiarch (the arm64
# architecture added to dpkg, the packages downloaded and unpacked, none installed), into a
# folder laid out as a root file system: ROOT/boot/vmlinuz-*, ROOT/lib/modules/*, ROOT/bin/busybox,
# ROOT/usr/bin/chattr. `boot/os/make-initramfs.sh --root ROOT` packs from it.
#
# Usage: scripts/arm64-root.sh [--help] ROOT
#
# scripts/install-deps.sh runs it for the default ROOT, $XDG_CACHE_HOME/smbios-identity-dxe/
# arm64-root (XDG_CACHE_HOME defaults to ~/.cache). Nothing is fetched when ROOT already holds
# the versions the archive offers (ROOT/packages lists them); a new version replaces the whole
# folder. Adding the architecture needs root (or sudo); the download needs the network.
# Exit status: 0 when ROOT holds the packages, 1 when they could not be fetched, 2 for bad
# arguments.
set -euo pipefail

. "$(dirname "$0")/../boot/script-lib.sh"

# unavailable WHAT: the packages cannot be had; exit 1.
unavailable() {
  echo "$script_name: error: $*" >&2
  exit 1
}

root=
split_options "$@"
set -- "${options[@]}"
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) help ;;
    --) [ $# -eq 2 ] && [ -z "$root" ] || usage_error "one ROOT after --"
        root=$2; shift 2 ;;
    -*) usage_error "unknown option $1" ;;
    *) [ -z "$root" ] || usage_error "one ROOT, not also $1"
       root=$1; shift ;;
  esac
done
[ -n "$root" ] || usage_error "no ROOT to unpack the arm64 packages into"

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "Adding the arm64 architecture to dpkg (multiarch), for the AArch64 OS boot's packages"
  "${sudo[@]}" dpkg --add-architecture arm64
  "${sudo[@]}" apt-get update -q
fi

# The kernel is the one linux-image-arm64 names; chattr links libe2p (libext2fs2), libcom_err
# and the C library.
kernel=$(apt-cache depends linux-image-arm64:arm64 2>/dev/null |
  sed -n 's/^ *Depends: \(linux-image-[0-9].*-arm64\):arm64$/\1/p' | head -n 1)
if [ -z "$kernel" ]; then
  # The architecture may be there with no package lists yet.
  "${sudo[@]}" apt-get update -q
  kernel=$(apt-cache depends linux-image-arm64:arm64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9].*-arm64\):arm64$/\1/p' | head -n 1)
fi
[ -n "$kernel" ] || unavailable "the archive offers no linux-image-arm64 (is arm64 in its package lists?)"
packages=("$kernel" busybox-static e2fsprogs libext2fs2 libcom-err2 libc6)
# One policy query for all: "NAME:arm64:" then its "Candidate: VERSION".
policy=$(apt-cache policy "${packages[@]/%/:arm64}" |
  awk '/^[^ ].*:arm64:$/ { sub(/:arm64:$/, ""); name = $0 } /^  Candidate: / { print name, $2 }')
wanted=
for package in "${packages[@]}"; do
  version=$(awk -v name="$package" '$1 == name { print $2 }' <<<"$policy")
  [ -n "$version" ] && [ "$version" != "(none)" ] || unavailable "the archive offers no $package:arm64"
  wanted+="$package $version"$'\n'
done
if [ -f "$root/packages" ] && [ "$(cat "$root/packages")"$'\n' = "$wanted" ]; then
  exit 0
fi

echo "Fetching the arm64 packages of the AArch64 OS boot into $root: ${packages[*]} (about 70 MB)"
work=$(mktemp -d "${TMPDIR:-/tmp}/arm64-root.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# apt-get download writes into the current folder, as the _apt user when it can.
(cd "$work" && apt-get download -q "${packages[@]/%/:arm64}" >"$work/download.log" 2>&1) ||
  { cat "$work/download.log" >&2; unavailable "apt-get download of the arm64 packages failed"; }
mkdir -p "$work/root"
for deb in "$work"/*.deb; do
  dpkg-deb -x "$deb" "$work/root"
done
printf '%s' "$wanted" >"$work/root/packages"
mkdir -p "$(dirname "$root")"
rm -rf "$root.old"
[ ! -e "$root" ] || mv "$root" "$root.old"
mv "$work/root" "$root"
rm -rf "$root.old"
