#!/usr/bin/env bash
# fvpack info judged by a parser nobody here wrote: UEFIExtract (Debian's uefitool-cli) and
# `fvpack info --format=lines` must find the same volumes (offset in the image, size, name) and
# files (name, type, size), and the same free space in each volume, in the same order, on
# Debian's OVMF images and on images fvpack insert made from them: the driver's FFS file added
# to the DXE volume inside the compressed section, OVMF's SMBIOS driver removed, a block placed
# with --raw-at in the main volume's free space.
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
for program in UEFIExtract; do
  command -v "$program" >/dev/null || { echo "error: $program missing (make deps)" >&2; exit 1; }
done
[ -x "$fvpack" ] || { echo "error: $fvpack missing (build the host build)" >&2; exit 1; }
[ -f "$driver" ] || { echo "error: $driver missing (make image)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/fvpack-uefiextract.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP
keep=$build_dir/fvpack-uefiextract
rm -rf "$keep"

# UEFIExtract's report (Type | Subtype | Base | Size | CRC32 | Name, the name behind one dash a
# level) as lines "volume BASE SIZE GUID", "file BASE SIZE TYPE GUID" and "free BASE SIZE", BASE
# the offset in the image or N/A inside compressed data, numbers in lower-case hex. Pad files
# are left out (UEFIExtract does not list the one that holds a volume's extended header), and
# so is what a variable store holds (fvpack does not walk it).
from_uefiextract() {
  awk -F'|' '
    function trim(s) { gsub(/^ +| +$/, "", s); return s }
    function number(s) { s = tolower(trim(s)); if (s == "n/a") return "N/A"; sub(/^0+/, "", s); return s == "" ? "0" : s }
    NR == 1 { next }
    {
      type = trim($1); subtype = trim($2); name = trim($6); sub(/^-+ */, "", name)
      split(name, words, " ")
      if (type == "Volume") print "volume", number($3), number($4), words[1]
      else if (type == "File" && subtype != "Pad") print "file", number($3), number($4), subtype, words[1]
      else if (type == "Free space" && name == "Volume free space") print "free", number($3), number($4)
    }' "$1"
}

# fvpack's listing in the same form: a volume by its name, or its file system without one, as
# UEFIExtract names it; a file's type by UEFIExtract's words; no empty free space.
from_fvpack() {
  awk '
    BEGIN {
      types["0x01"] = "Raw"; types["0x02"] = "Freeform"; types["0x03"] = "SEC core"
      types["0x04"] = "PEI core"; types["0x05"] = "DXE core"; types["0x06"] = "PEI module"
      types["0x07"] = "DXE driver"; types["0x08"] = "Combined PEI/DXE"; types["0x09"] = "Application"
      types["0x0B"] = "Volume image"
    }
    function number(s) { if (s == "-") return "N/A"; s = tolower(s); sub(/^0x0*/, "", s); return s == "" ? "0" : s }
    # OFFSET counts in the image where ADDRESS is given, in unpacked data where it is "-".
    function base(offset, address) { return address == "-" ? "N/A" : number(offset) }
    $1 == "volume" { print "volume", base($3, $4), number($5), ($7 != "-" ? $7 : $6) }
    $1 == "file" && $6 != "0xF0" {
      print "file", base($3, $4), number($5), ($6 in types ? types[$6] : "type " $6), $7
    }
    $1 == "free" && $5 != "0x0" { print "free", base($3, $4), number($5) }' "$1"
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
  from_fvpack "$work/$name.lines" >"$work/$name.fvpack"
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
  echo "$name: the same volumes ($volumes), files ($files, pad files aside) and free space"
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

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "fvpack info and UEFIExtract agree on every image"
