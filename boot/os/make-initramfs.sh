#!/usr/bin/env bash
# Builds what the OS boot starts after the driver's boot: Debian's kernel, as its EFI stub, and
# an initramfs of installed packages' files and our /init (boot/os/init).
#
# Usage: boot/os/make-initramfs.sh [--smbios-id FILE] [--help] OUT_DIR
#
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

out= smbios_id=
split_options "$@"
set -- "${options[@]}"
while [ $# -gt 0 ]; do
  case $1 in
    --smbios-id) need_value "$@"; smbios_id=$2; shift 2 ;;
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
if [ -n "$smbios_id" ]; then
  need_file "$smbios_id" "the host build's smbios-id-static, make host"
  if ldd "$smbios_id" >/dev/null 2>&1; then
    fail "$smbios_id is linked dynamically: the initramfs needs smbios-id-static"
  fi
fi

# The newest kernel, by version, and the module folder of the same release.
kernel=$(ls -1 /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$kernel" ]; then
  echo "error: no /boot/vmlinuz-* (make deps installs linux-image-amd64)" >&2
  exit 1
fi
release=${kernel#/boot/vmlinuz-}
modules=/lib/modules/$release
if [ ! -d "$modules" ]; then
  echo "error: $kernel has no module folder $modules" >&2
  exit 1
fi
if [ ! -r "$kernel" ]; then
  echo "error: $kernel cannot be read" >&2
  exit 1
fi
for file in /bin/busybox /usr/bin/chattr; do
  [ -x "$file" ] || { echo "error: $file missing (make deps)" >&2; exit 1; }
done
if ! grep -qx base64 <<<"$(/bin/busybox --list)"; then
  echo "error: /bin/busybox has no base64 applet: is it busybox-static's?" >&2
  exit 1
fi
if ldd /bin/busybox >/dev/null 2>&1; then
  echo "error: /bin/busybox is linked dynamically: the initramfs needs busybox-static's" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/initramfs.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root"/{bin,usr/bin,proc,sys,tmp,dev}
cp /bin/busybox "$root/bin/busybox"
cp "$source_dir/init" "$root/init"
chmod 755 "$root/init"

# chattr clears the immutable flag efivarfs puts on a variable's file before init rewrites it;
# busybox has no chattr.
cp /usr/bin/chattr "$root/usr/bin/chattr"
for library in $(ldd /usr/bin/chattr | grep -o '/[^ ]*'); do
  mkdir -p "$root$(dirname "$library")"
  cp -L "$library" "$root$library"
done

# The factory tool, which init runs for the factory line's commands of a stage archive.
if [ -n "$smbios_id" ]; then
  strip -o "$root/usr/bin/smbios-id" "$smbios_id" 2>/dev/null || cp "$smbios_id" "$root/usr/bin/smbios-id"
  chmod 755 "$root/usr/bin/smbios-id"
fi

# efivarfs: a module in Debian's kernel (.ko, or .ko.xz in later releases), else built in.
module=$(find "$modules/kernel/fs/efivarfs" -name 'efivarfs.ko*' 2>/dev/null | head -n 1 || true)
case $module in
  *.ko) cp "$module" "$root/efivarfs.ko" ;;
  *.ko.xz) xz -dc "$module" >"$root/efivarfs.ko" ;;
  '')
    if ! grep -q 'efivarfs' "$modules/modules.builtin" 2>/dev/null; then
      echo "error: $release has no efivarfs module under $modules and none built in" >&2
      exit 1
    fi ;;
  *) echo "error: $module: a module compression this script does not know" >&2; exit 1 ;;
esac

mkdir -p "$out"
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -9n) >"$work/initrd.img"
cp "$kernel" "$work/vmlinuz.efi"
mv "$work/initrd.img" "$work/vmlinuz.efi" "$out/"
echo "$release" >"$out/kernel"
