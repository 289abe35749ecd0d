#!/usr/bin/env bash
# Builds what the OS boot starts after the driver's boot: Debian's kernel, as its EFI stub, and
# an initramfs of installed packages' files and our /init (boot/os/init).
#
# Usage: boot/os/make-initramfs.sh [--smbios-id FILE] [--root ROOT] [--help] OUT_DIR
#
#   --root ROOT           pack from ROOT instead of this machine's own files, ROOT laid out as a
#                         root file system: another architecture's packages unpacked
#                         (scripts/arm64-root.sh fetches the arm64 ones for the AArch64 boot)
#   OUT_DIR/vmlinuz.efi   the newest kernel in /boot (package linux-image-amd64)
#   OUT_DIR/initrd.img    a gzip'd newc cpio archive: /bin/busybox (busybox-static), chattr and
#                         the libraries it links (e2fsprogs), the kernel's own efivarfs module
#                         (decompressed when Debian ships it compressed; none when the kernel
#                         has efivarfs built in), /init, and with --smbios-id the factory tool
#                         as /usr/bin/smbios-id (FILE: a static build of it, smbios-id-static of
#                         the host build, stripped as it is packed)
#   OUT_DIR/kernel        the kernel's release, e.g. 6.1.0-59-amd64
#
# `make os-images` runs it for the boot tests' folder, with the host build's smbios-id-static.
# Nothing binary comes from the source tree. Takes about a second. Installs nothing; writes only to OUT_DIR (made when missing).
# Exit status: 0 when the three files are written, 1 when what they are packed from is missing, 2
# for bad arguments.
set -euo pipefail

. "$(dirname "$0")/../script-lib.sh"
source_dir=$(cd "$(dirname "$0")" && pwd)

out= smbios_id= root=
split_options "$@"
set -- "${options[@]}"
while [ $# -gt 0 ]; do
  case $1 in
    --smbios-id) need_value "$@"; smbios_id=$2; shift 2 ;;
    --root) need_value "$@"; root=$2; shift 2 ;;
    -h | --help) help ;;
    --) [ $# -eq 2 ] && [ -z "$out" ] || usage_error "one OUT_DIR after --"
        out=$2; shift 2 ;;
    -*) usage_error "unknown option $1" ;;
    *) [ -z "$out" ] || usage_error "one OUT_DIR, not also $1"
       out=$1; shift ;;
  esac
done
[ -n "$out" ] || usage_error "no OUT_DIR to write the kernel and initramfs to"
[ ! -e "$out" ] || [ -d "$out" ] || fail "$out is no folder"
[ -z "$root" ] || [ -d "$root" ] || fail "--root $root: no such folder (scripts/arm64-root.sh fills one)"

# dynamic FILE: FILE is an ELF program that asks for a program interpreter (of any architecture).
dynamic() {
  readelf -l "$1" 2>/dev/null | grep -q 'Requesting program interpreter'
}

if [ -n "$smbios_id" ]; then
  need_file "$smbios_id" "the host build's smbios-id-static, make host"
  if dynamic "$smbios_id"; then
    fail "$smbios_id is linked dynamically: the initramfs needs smbios-id-static"
  fi
fi

# The newest kernel, by version, and the module folder of the same release.
kernel=$(ls -1 "$root"/boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$kernel" ]; then
  echo "error: no $root/boot/vmlinuz-* (make deps installs linux-image-amd64, and fetches" \
    "the arm64 kernel)" >&2
  exit 1
fi
release=${kernel#"$root"/boot/vmlinuz-}
modules=$root/lib/modules/$release
if [ ! -d "$modules" ]; then
  echo "error: $kernel has no module folder $modules" >&2
  exit 1
fi
if [ ! -r "$kernel" ]; then
  echo "error: $kernel cannot be read" >&2
  exit 1
fi
for file in "$root/bin/busybox" "$root/usr/bin/chattr"; do
  [ -x "$file" ] || { echo "error: $file missing (make deps)" >&2; exit 1; }
done
# Another architecture's busybox cannot run here to list its applets.
if [ -z "$root" ] && ! grep -qx base64 <<<"$(/bin/busybox --list)"; then
  echo "error: /bin/busybox has no base64 applet: is it busybox-static's?" >&2
  exit 1
fi
if dynamic "$root/bin/busybox"; then
  echo "error: $root/bin/busybox is linked dynamically: the initramfs needs busybox-static's" >&2
  exit 1
fi

# libraries FILE: the shared libraries FILE links and its program interpreter, as paths in
# this machine's file system (ldd), or with --root in ROOT (found by name in ROOT's library
# folders: another architecture's loader cannot run here).
libraries() {
  if [ -z "$root" ]; then
    ldd "$1" | grep -o '/[^ ]*'
    return
  fi
  local name found folder
  for name in $(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') \
      $(readelf -l "$1" | sed -n 's/.*Requesting program interpreter: \/lib\/\(.*\)\]/\1/p'); do
    found=
    for folder in "$root"/lib "$root"/lib/*-linux-gnu* "$root"/usr/lib "$root"/usr/lib/*-linux-gnu*; do
      if [ -e "$folder/$name" ]; then
        found=${folder#"$root"}/$name
        break
      fi
    done
    [ -n "$found" ] || { echo "error: $1 links $name, which $root does not hold" >&2; exit 1; }
    echo "$found"
  done | sort -u
}

work=$(mktemp -d "${TMPDIR:-/tmp}/initramfs.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/root
mkdir -p "$tree"/{bin,usr/bin,proc,sys,tmp,dev}
cp "$root/bin/busybox" "$tree/bin/busybox"
cp "$source_dir/init" "$tree/init"
chmod 755 "$tree/init"

# chattr clears the immutable flag efivarfs puts on a variable's file before init rewrites it;
# busybox has no chattr.
cp "$root/usr/bin/chattr" "$tree/usr/bin/chattr"
chattr_libraries=$(libraries "$root/usr/bin/chattr")
for library in $chattr_libraries; do
  mkdir -p "$tree$(dirname "$library")"
  cp -L "$root$library" "$tree$library"
done


# The factory tool, which init runs for the factory line's commands of a stage archive.
if [ -n "$smbios_id" ]; then
  strip -o "$tree/usr/bin/smbios-id" "$smbios_id" 2>/dev/null ||
    aarch64-linux-gnu-strip -o "$tree/usr/bin/smbios-id" "$smbios_id" 2>/dev/null ||
    cp "$smbios_id" "$tree/usr/bin/smbios-id"
  chmod 755 "$tree/usr/bin/smbios-id"
fi

# efivarfs: a module in Debian's kernel (.ko, or .ko.xz in later releases), else built in.
module=$(find "$modules/kernel/fs/efivarfs" -name 'efivarfs.ko*' 2>/dev/null | head -n 1 || true)
case $module in
  *.ko) cp "$module" "$tree/efivarfs.ko" ;;
  *.ko.xz) xz -dc "$module" >"$tree/efivarfs.ko" ;;
  '')
    if ! grep -q 'efivarfs' "$modules/modules.builtin" 2>/dev/null; then
      echo "error: $release has no efivarfs module under $modules and none built in" >&2
      exit 1
    fi ;;
  *) echo "error: $module: a module compression this script does not know" >&2; exit 1 ;;
esac

mkdir -p "$out"
(cd "$tree" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -9n) >"$work/initrd.img"
cp "$kernel" "$work/vmlinuz.efi"
mv "$work/initrd.img" "$work/vmlinuz.efi" "$out/"
echo "$release" >"$out/kernel"
