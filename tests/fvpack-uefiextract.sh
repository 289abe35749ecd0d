#!/usr/bin/env bash
# fvpack info judged by a parser nobody here wrote: UEFIExtract (Debian's uefitool-cli) and
# `fvpack info --format=lines` must find the same volumes (offset in the image, size, name) and
# files (name, type, size), the same free space in each volume and the same padding outside the
# volumes, in the same order, on Debian's OVMF images, on its AArch64 images (AAVMF_CODE.fd and
# AAVMF_VARS.fd, QEMU_EFI.fd) and on images fvpack insert made from them: the driver's FFS file
# added to the DXE volume inside the compressed section, OVMF's SMBIOS driver removed, a block
# placed with --raw-at in the main volume's free space; in AAVMF, whose DXE volume is built just
# as big as what it holds, that volume grown, and grown again by a second insert. UEFIExtract
# must say nothing of an inserted image that it does not say of the image it came from (a
# checksum, a block map that does not cover its volume); EDK II's VolInfo, where make edk2-image
# built it, parses the grown AAVMF volume and finds the driver.
#
# Usage: bash tests/fvpack-uefiextract.sh SOURCE_DIR BUILD_DIR
# On a difference the two listings are kept in BUILD_DIR/fvpack-uefiextract/ for a look.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 SOURCE_DIR BUILD_DIR" >&2
  exit 2
fi
build_dir=$(cd "$2" && pwd)
fvpack=$build_dir/bin/fvpack
driver=$(dirname "$build_dir")/SmbiosIdentityDxe.ffs
ovmf=/usr/share/OVMF
aavmf=/usr/share/AAVMF
qemu_efi=/usr/share/qemu-efi-aarch64/QEMU_EFI.fd
for program in UEFIExtract; do
  command -v "$program" >/dev/null || { echo "error: $program missing (make deps)" >&2; exit 1; }
done
[ -x "$fvpack" ] || { echo "error: $fvpack missing (build the host build)" >&2; exit 1; }
[ -f "$driver" ] || { echo "error: $driver missing (make image)" >&2; exit 1; }
for image in "$aavmf/AAVMF_CODE.fd" "$aavmf/AAVMF_VARS.fd" "$qemu_efi"; do
  [ -f "$image" ] || { echo "error: $image missing (qemu-efi-aarch64, make deps)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/fvpack-uefiextract.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP
keep=$build_dir/fvpack-uefiextract
rm -rf "$keep"

# UEFIExtract's report (Type | Subtype | Base | Size | CRC32 | Name, the name behind one dash a
# level) as lines "volume BASE SIZE GUID", "file BASE SIZE TYPE GUID", "free BASE SIZE" and, for
# the image's bytes outside every volume, "padding BASE SIZE FILL" (FILL "Empty (0x00)", "Empty
# (0xFF)" or "Non-empty"), BASE the offset in the image or N/A inside compressed data, numbers in
# lower-case hex. Pad files are left out (UEFIExtract does not list the one that holds a volume's
# extended header), and so is what a variable store holds (fvpack does not walk it).
from_uefiextract() {
  awk -F'|' '
    function trim(s) { gsub(/^ +| +$/, "", s); return s }
    function number(s) { s = tolower(trim(s)); if (s == "n/a") return "N/A"; sub(/^0+/, "", s); return s == "" ? "0" : s }
    NR == 1 { next }
    {
      type = trim($1); subtype = trim($2); name = trim($6)
      depth = match(name, /^-+/) ? RLENGTH : 0; sub(/^-+ */, "", name)
      split(name, words, " ")
      if (type == "Volume") print "volume", number($3), number($4), words[1]
      else if (type == "File" && subtype != "Pad") print "file", number($3), number($4), subtype, words[1]
      else if (type == "Free space" && name == "Volume free space") print "free", number($3), number($4)
      else if (type == "Padding" && depth == 1) print "padding", number($3), number($4), subtype
    }' "$1"
}

# fvpack's listing in the same form: a volume by its name, or its file system without one, as
# UEFIExtract names it; a file's type by UEFIExtract's words; no free space too small for a file
# header (UEFIExtract's walk stops there without listing it: AAVMF's DXE volume has 16 bytes);
# no padding that is the whole image (UEFIExtract lists an image erased throughout as the image
# alone).
from_fvpack() {
  awk '
    BEGIN {
      types["0x01"] = "Raw"; types["0x02"] = "Freeform"; types["0x03"] = "SEC core"
      types["0x04"] = "PEI core"; types["0x05"] = "DXE core"; types["0x06"] = "PEI module"
      types["0x07"] = "DXE driver"; types["0x08"] = "Combined PEI/DXE"; types["0x09"] = "Application"
      types["0x0B"] = "Volume image"
    }
    function number(s) { if (s == "-") return "N/A"; s = tolower(s); sub(/^0x0*/, "", s); return s == "" ? "0" : s }
    function value(s,   i, n) {
      s = tolower(s); sub(/^0x/, "", s); n = 0
      for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
      return n
    }
    # OFFSET counts in the image where ADDRESS is given, in unpacked data where it is "-".
    function base(offset, address) { return address == "-" ? "N/A" : number(offset) }
    $1 == "volume" { print "volume", base($3, $4), number($5), ($7 != "-" ? $7 : $6) }
    $1 == "file" && $6 != "0xF0" {
      print "file", base($3, $4), number($5), ($6 in types ? types[$6] : "type " $6), $7
    }
    $1 == "free" && value($5) >= 24 { print "free", base($3, $4), number($5) }
    $1 == "padding" && !($3 == "0x0" && value($5) == size) {
      print "padding", number($3), number($5), ($6 == "data" ? "Non-empty" : "Empty (" $6 ")")
    }' size="$2" "$1"
}

failed=()
compare() {
  local name=$1 image=$2
  [ "$image" -ef "$work/$name" ] || cp "$image" "$work/$name"
  if ! UEFIExtract "$work/$name" report >"$work/$name.uefiextract.log" 2>&1; then
    echo "$name: UEFIExtract failed"; cat "$work/$name.uefiextract.log"; failed+=("$name"); return
  fi
  if ! "$fvpack" info "$work/$name" --format=lines >"$work/$name.lines" 2>"$work/$name.err"; then
    echo "$name: fvpack info failed"; cat "$work/$name.err"; failed+=("$name"); return
  fi
  from_uefiextract "$work/$name.report.txt" >"$work/$name.uefiextract"
  from_fvpack "$work/$name.lines" "$(stat -c %s "$work/$name")" >"$work/$name.fvpack"
  local volumes files
  volumes=$(grep -c '^volume' "$work/$name.fvpack" || true)
  files=$(grep -c '^file' "$work/$name.fvpack" || true)
  if ! diff -u "$work/$name.uefiextract" "$work/$name.fvpack" >"$work/$name.diff"; then
    echo "$name: fvpack info and UEFIExtract differ (- UEFIExtract, + fvpack):"
    head -40 "$work/$name.diff"
    mkdir -p "$keep"
    cp "$work/$name".* "$keep/"
    failed+=("$name")
    return
  fi
  echo "$name: the same volumes ($volumes), files ($files, pad files aside), free space and padding"
}

# UEFIExtract's messages on an image fvpack insert made must be among those on the image it was
# made from: a checksum, a size or a block map gone wrong would add one.
same_messages() {
  local name=$1 from=$2 added
  added=$(comm -23 <(sort -u "$work/$name.uefiextract.log") <(sort -u "$work/$from.uefiextract.log"))
  if [ -n "$added" ]; then
    echo "$name: UEFIExtract says of it what it does not say of $from:"
    echo "$added" | head -10 | sed 's/^/  /'
    failed+=("$name")
  fi
}

# Images of fvpack insert: the flash image's kind of change on both code images.
"$fvpack" ffs "$work/block.ffs" --name 3D9A3E57-40C6-4B4A-9E0F-2C53B29C7D11 --type freeform \
  --raw "$driver"
# Data of 600 bytes, not an identity block's 608 (0x260): the driver here is built for the
# default base, and fvpack insert refuses an identity block placed where the driver will not read it.
head -c 600 "$driver" >"$work/block.bin"
free=$("$fvpack" info "$ovmf/OVMF_CODE_4M.fd" --format=lines |
  awk '$1 == "free" && $2 == 1 && $4 != "-" && $5 != "0x0" { print $4, $5; exit }')
read -r start size <<<"$free"
block=$(printf '0x%X' $(( (start + size - 0x1000) & ~0xFFF )))
"$fvpack" insert "$ovmf/OVMF_CODE_4M.fd" --out "$work/inserted-4m.fd" "$driver" "$work/block.ffs" \
  --remove 4110465D-5FF3-4F4B-B580-24ED0D06747A --raw-at "$block" "$work/block.bin"
"$fvpack" insert "$ovmf/OVMF_CODE.fd" --out "$work/inserted-2m.fd" "$driver"

compare OVMF_CODE_4M.fd "$ovmf/OVMF_CODE_4M.fd"
compare OVMF_CODE.fd "$ovmf/OVMF_CODE.fd"
compare OVMF_VARS_4M.fd "$ovmf/OVMF_VARS_4M.fd"
compare inserted-4m.fd "$work/inserted-4m.fd"
compare inserted-2m.fd "$work/inserted-2m.fd"

# What was inserted must be there, as UEFIExtract sees it: the driver and the data file in the
# DXE volume, the block's raw file at its offset, OVMF's SMBIOS driver gone.
offset=$(printf '%x' $(( block - 24 - (0x100000000 - $(stat -c %s "$work/inserted-4m.fd")) )))
for expected in "file N/A [0-9a-f]+ DXE driver 9CE93013-35AC-43FA-A517-A9D280164178" \
  "file N/A [0-9a-f]+ Freeform 3D9A3E57-40C6-4B4A-9E0F-2C53B29C7D11" \
  "file $offset 270 Raw 7C1D6A3B-0E52-4F9A-8B31-6CD427E590A8"; do
  if ! grep -Eq "^$expected\$" "$work/inserted-4m.fd.uefiextract"; then
    echo "inserted-4m.fd: UEFIExtract does not find \"$expected\""
    failed+=(inserted-4m.fd)
  fi
done
if grep -q 4110465D-5FF3-4F4B-B580-24ED0D06747A "$work/inserted-4m.fd.uefiextract"; then
  echo "inserted-4m.fd: OVMF's SMBIOS driver is still there"
  failed+=(inserted-4m.fd)
fi

same_messages inserted-4m.fd OVMF_CODE_4M.fd
same_messages inserted-2m.fd OVMF_CODE.fd

# Debian's AArch64 images: the virt machine's flash, built for address 0, a reset branch in the
# first 4 KiB and the code volume after it, AAVMF padded with zeros to 64 MiB, its variable store
# 64 MiB of zeros. The DXE volume inside AAVMF's compressed file has 16 bytes free: the driver
# goes in by growing it, and a second insert into that image grows it again.
dxe=64074AFE-340A-4BE6-94BA-91B5B4D0F71E
"$fvpack" insert "$aavmf/AAVMF_CODE.fd" --out "$work/inserted-aavmf.fd" "$driver"
"$fvpack" insert "$work/inserted-aavmf.fd" --out "$work/inserted-aavmf-twice.fd" "$work/block.ffs"
compare AAVMF_CODE.fd "$aavmf/AAVMF_CODE.fd"
compare QEMU_EFI.fd "$qemu_efi"
compare AAVMF_VARS.fd "$aavmf/AAVMF_VARS.fd"
compare inserted-aavmf.fd "$work/inserted-aavmf.fd"
compare inserted-aavmf-twice.fd "$work/inserted-aavmf-twice.fd"
same_messages inserted-aavmf.fd AAVMF_CODE.fd
same_messages inserted-aavmf-twice.fd AAVMF_CODE.fd

# As UEFIExtract sees them: each insert grows the DXE volume by what the new file needs, in the
# volume's blocks of 0x40 bytes and no block more; the code volume and the padding stay as they
# were; the files are there.
volume_size() { awk -v dxe="$dxe" '$1 == "volume" && $4 == dxe { print "0x" $3 }' "$work/$1.uefiextract"; }
grown_by() {
  local name=$1 from=$2 file=$3 before after
  before=$(volume_size "$from"); after=$(volume_size "$name")
  local growth=$(( after - before )) needs=$(( ($(stat -c %s "$file") + 7) / 8 * 8 ))
  if [ -z "$before" ] || [ -z "$after" ] || (( growth % 0x40 != 0 || growth < needs - 0x40 ||
                                                  growth >= needs + 0x40 )); then
    echo "$name: the DXE volume went from ${before:-none} to ${after:-none} bytes for a file of" \
      "$needs: not the blocks it needs"
    failed+=("$name")
  else
    echo "$name: the DXE volume grew by $growth bytes ($before to $after) for a file of $needs"
  fi
  if ! diff <(grep -v "^volume N/A\|^file N/A\|^free N/A" "$work/$from.uefiextract" | grep -v '^file\|^free') \
    <(grep -v "^volume N/A\|^file N/A\|^free N/A" "$work/$name.uefiextract" | grep -v '^file\|^free') >/dev/null; then
    echo "$name: the code volume or the padding moved"
    failed+=("$name")
  fi
}
grown_by inserted-aavmf.fd AAVMF_CODE.fd "$driver"
grown_by inserted-aavmf-twice.fd inserted-aavmf.fd "$work/block.ffs"
for expected in "file N/A [0-9a-f]+ DXE driver 9CE93013-35AC-43FA-A517-A9D280164178" \
  "file N/A [0-9a-f]+ Freeform 3D9A3E57-40C6-4B4A-9E0F-2C53B29C7D11"; do
  if ! grep -Eq "^$expected\$" "$work/inserted-aavmf-twice.fd.uefiextract"; then
    echo "inserted-aavmf-twice.fd: UEFIExtract does not find \"$expected\""
    failed+=(inserted-aavmf-twice.fd)
  fi
done

# EDK II's VolInfo, where make edk2-image built EDK II's BaseTools, on the grown image's code
# volume (VolInfo reads one volume from the start of its file), the LZMA section opened with
# the tool its GuidedSectionTools.txt names beside that file.
version=$(dpkg-query -W -f='${source:Version}' ovmf 2>/dev/null || true)
tools=${EDK2_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/smbios-identity-dxe/edk2}/$version/tree/BaseTools/Source/C/bin
if [ -n "$version" ] && [ -x "$tools/VolInfo" ]; then
  mkdir -p "$work/volinfo"
  echo "EE4E5898-3914-4259-9D6E-DC7BD79403CF LZMA LzmaCompress" >"$work/volinfo/GuidedSectionTools.txt"
  for name in inserted-aavmf.fd inserted-aavmf-twice.fd; do
    read -r offset size < <(awk '$1 == "volume" && $2 == 0 { print $3, $5; exit }' "$work/$name.lines")
    dd if="$work/$name" of="$work/volinfo/$name.fv" iflag=skip_bytes,count_bytes bs=64K \
      skip=$(( offset )) count=$(( size )) status=none
    status=0
    PATH=$tools:$PATH VolInfo "$work/volinfo/$name.fv" >"$work/volinfo/$name.out" 2>&1 || status=$?
    found=$(grep -ciE "^File Name: +9CE93013-35AC-43FA-A517-A9D280164178" "$work/volinfo/$name.out" || true)
    if [ "$status" -eq 0 ] && [ "$found" -eq 1 ] && ! grep -qi "error" "$work/volinfo/$name.out"; then
      echo "$name: VolInfo parses the code volume and the grown DXE volume, the driver's file in it"
    else
      echo "$name: VolInfo status $status, the driver's file found $found times:"
      grep -i "error" "$work/volinfo/$name.out" | head -n 5 | sed 's/^/  /' || true
      failed+=("volinfo: $name")
    fi
  done
else
  echo "VolInfo: EDK II's BaseTools are not built on this machine (make edk2-image builds them):" \
    "UEFIExtract alone judges the grown image"
fi

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "fvpack info and UEFIExtract agree on every image"
