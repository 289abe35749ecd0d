#!/usr/bin/env bash
# CTest labels: boot os
# The OS view: Linux boots after the driver and reads its records. Each boot is a boot of the
# boot test (boot/run-qemu.sh --os) that goes on, after the dump app, to Debian's kernel with
# the initramfs boot/os/make-initramfs.sh packs; its init prints the kernel's DMI tables,
# /sys/class/dmi/id and the driver's variables as efivarfs shows them. boot-check verify checks
# the boot as boot-scenarios.sh does and, with --os-files, what the kernel saw: its table is the
# firmware's, holding the driver's records equal to the host build's, and conforms as
# smbios-check reads the guest's files; each /sys/class/dmi/id value is what the records say as
# the kernel reads them; efivarfs shows the driver's variables as the host build left them, and
# smbios-sim on those files publishes the kernel's records. Then the machine check, smbios-sim
# --compare, on each guest's table folder with its efivarfs files: a match, but for the boot
# that keeps QEMU's records (the records it finds more than once) and for the provisioning
# boot's table beside the variables its init wrote (the new serial and asset tag, not yet in
# the table). What each scenario is there to show:
#   reference              the reference platform, its stored UUID in product_uuid
#   ja-jp                  PlatformLang "ja-JP"
#   no-manufacturing-data  a zero UUID: the kernel makes no product_uuid (dmidecode: "Not
#                          Settable"), blank strings show as empty values
#   kernel-text            text the kernel shows byte for byte where dmidecode shows dots, a
#                          field of spaces shown empty, a major release of 0xFF
#   keep-platform-records  QEMU's own records of the driver's types left in the table: the
#                          kernel shows QEMU's identity (sys_vendor "QEMU"), not ours, and the
#                          machine check finds other hardware IDs than the driver's
#   localized-vendor       platforms/localized-vendor.json in French: a vendor name of the
#                          platform's package list with a Latin-1 letter ("QV Systèmes"), and
#                          a SKU with a ":", which the kernel's modalias drops
#   blank-uuid             a stored UUID of all 0xFF, over two boots: product_uuid is FillUuid's
#                          after the first and the same after the second, and the guest's QV_MUD
#                          holds it
#   provisioning           provisioning from the OS, over two boots: on the reference platform,
#                          init writes through efivarfs the QV_MUD (a new serial number) and
#                          QV_TAGS (a new asset tag) that smbios-sim --write-efivars made of
#                          boot/scenarios/provisioned.json; the second boot, on the same store
#                          with no variable written by the test platform, shows the new asset
#                          tag in type 3 and the new serial in types 1 and 3
#   factory                the factory tool in the OS, over two boots: on the reference
#                          platform, init runs smbios-id (a static build in the initramfs) to set
#                          a serial, a UUID and an asset tag through efivarfs, then a set with a
#                          value too long for its field and one by a user who is not root, both
#                          refused with no variable changed; the second boot, on the same store, shows the new identity
#                          in /sys/class/dmi/id, smbios-id check passes in the guest, and show
#                          shows it and what the next boot publishes
#
# Usage: bash tests/os-boot.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
# Builds the boot images into BUILD_DIR/../os-boot with make boot-images os-images (a folder of
# its own: the other boot tests may be building theirs at the same time). Each boot's guest
# files go to BUILD_DIR/../os-boot/guest/NAME/; on a failure the serial logs are kept in
# BUILD_DIR/../os-boot/test-logs/.
set -euo pipefail

. "$(dirname "$0")/lib/boot-test.sh" os-boot "$@"
guest=$boot_dir/guest
for program in cpio gzip; do
  command -v "$program" >/dev/null || { echo "error: $program missing (make deps)" >&2; exit 1; }
done

make_images boot-images os-images "${os_smbios_id[@]}"

rm -rf "$guest"

# os_boot NAME DESCRIPTION [run-qemu options]: one OS boot (boot, with the kernel), its time
# noted in $work/times.
os_boot() {
  local name=$1 description=$2 start=$SECONDS
  shift 2
  boot "$name" "$description" --os "$boot_dir/os" "$@" ||
    { echo "boot failed" >>"$work/$name.run"; return 1; }
  echo "$name: $((SECONDS - start)) s" >>"$work/times"
}

# The variables the provisioning boot's init writes, as the factory's tool makes them.
"$build_dir/bin/smbios-sim" "$scenarios/provisioned.json" --write-efivars "$work/provisioned"

# The factory line's commands for init, two boots' worth: set, and a set it must refuse, each
# run's output and status kept, and the records' files after each; then the check.
mud=QV_MUD-20ab3eb1-3c8f-4a4c-b87e-372426066d97 tags=QV_TAGS-fb3b9ece-4aba-4933-b49d-b4d67d892351
mkdir -p "$work/factory-first" "$work/factory-second"
cat >"$work/factory-first/factory.sh" <<EOF
run() { name=\$1; shift; "\$@" >"\$name.out" 2>&1; echo \$? >"\$name.status"; }
keep() { for file in $mud $tags; do cat "/sys/firmware/efi/efivars/\$file" >"\$1.\$file"; done; }
run set smbios-id set serial=QV7420-2512-004242 uuid=5A1C9E3B-2D4F-4E6A-8B7C-9D0E1F2A3B4C \\
  asset-tag=IT-ASSET-004242
keep after-set
run refused smbios-id set serial=QV7420-2512-009999 asset-tag=$(printf 'T%.0s' {1..82})
keep after-refused
mkdir -p /etc && echo 'nobody:x:65534:65534:nobody:/:/bin/sh' >>/etc/passwd
run not-root su nobody -c '/usr/bin/smbios-id set asset-tag=IT-NOT-ROOT'
keep after-not-root
EOF
cat >"$work/factory-second/factory.sh" <<'EOF'
smbios-id check /stage/factory/description.json >check.out 2>&1
echo $? >check.status
smbios-id show >show.out 2>&1
echo $? >show.status
EOF
cp "$scenarios/reference.json" "$work/factory-second/description.json"

# The boots from a fresh store side by side, then each second boot on its first one's store.
for name in reference ja-jp no-manufacturing-data kernel-text keep-platform-records blank-uuid; do
  start "$name" os_boot "$name" "$scenarios/$name.json"
done
start localized-vendor os_boot localized-vendor "$source_dir/platforms/localized-vendor.json"
start provisioning os_boot provisioning "$scenarios/reference.json" --write "$work/provisioned"
start factory os_boot factory "$scenarios/reference.json" --factory "$work/factory-first"
wait_boots
if booted blank-uuid; then
  start blank-uuid-second os_boot blank-uuid-second "$scenarios/blank-uuid.json" --continue
fi
if booted provisioning; then
  start provisioning-second os_boot provisioning-second "$scenarios/reference.json" --continue
fi
if booted factory; then
  start factory-second os_boot factory-second "$scenarios/reference.json" --continue \
    --factory "$work/factory-second"
fi
wait_boots
show_runs
echo "=== boot times (side by side, TCG):"
sort "$work/times" 2>/dev/null || true

# verify NAME DESCRIPTION [boot-check verify options]: the boot and the kernel's view.
verify() {
  local name=$1 description=$2
  shift 2
  echo "=== $name"
  mkdir -p "$guest/$name"
  if [ ! -f "$work/$name.log" ] ||
      ! "$tool" verify "$description" "$work/$name.log" --os-files "$guest/$name" "$@"; then
    failed+=("$name")
  fi
}

verify reference "$scenarios/reference.json" --hii-language de-DE \
  --expect-uuid 3F6B2A91-7C4E-4D8A-B5E2-19C07A4D6E83 --expect-variable-writes none
expect reference dmi-id/product_uuid 3f6b2a91-7c4e-4d8a-b5e2-19c07a4d6e83
verify ja-jp "$scenarios/ja-jp.json" --hii-language ja-JA
verify no-manufacturing-data "$scenarios/no-manufacturing-data.json" \
  --expect-uuid "Not Settable" --expect-variable-writes none
expect no-manufacturing-data dmi-id/product_uuid absent
verify kernel-text "$scenarios/kernel-text.json" --expect-variable-writes none
expect kernel-text dmi-id/product_sku ""
expect kernel-text dmi-id/bios_release 255.2
verify keep-platform-records "$scenarios/keep-platform-records.json" \
  --expect-variable-writes none
expect keep-platform-records dmi-id/sys_vendor QEMU
verify localized-vendor "$source_dir/platforms/localized-vendor.json" --hii-language fr-FR \
  --expect-variable-writes none
expect localized-vendor dmi-id/modalias "$("$build_dir/bin/smbios-sim" \
  "$source_dir/platforms/localized-vendor.json" --chids | grep -A1 '^Linux modalias' | tail -1 |
  sed 's/^ *//')"
verify blank-uuid "$scenarios/blank-uuid.json" \
  --expect-uuid C2D8E4F1-5A6B-4C7D-8E9F-A0B1C2D3E4F5 --expect-variable-writes QV_MUD
filled blank-uuid
verify blank-uuid-second "$scenarios/blank-uuid.json" --continues "$work/blank-uuid.log" \
  --expect-uuid C2D8E4F1-5A6B-4C7D-8E9F-A0B1C2D3E4F5 --expect-variable-writes none
filled blank-uuid-second
verify provisioning "$scenarios/reference.json" --expect-variable-writes none
verify provisioning-second "$scenarios/reference.json" --continues "$work/provisioning.log" \
  --expect-variable-writes none
expect provisioning-second dmi-id/chassis_asset_tag IT-ASSET-004711
expect provisioning-second dmi-id/product_serial QV7420-2512-000999
expect provisioning-second dmi-id/chassis_serial QV7420-2512-000999

verify factory "$scenarios/reference.json" --expect-variable-writes none
expect factory factory/set.status 0
factory_said factory set.out "QV_MUD: written (serial \"QV7420-2512-004242\", uuid 5a1c9e3b"
factory_said factory set.out "QV_TAGS: written (asset-tag \"IT-ASSET-004242\")"
expect factory factory/refused.status 2
factory_said factory refused.out "is 82 characters; the field holds at most 81"
expect factory factory/not-root.status 2
factory_said factory not-root.out "needs root: run smbios-id as root"
left_as_set factory refused not-root
verify factory-second "$scenarios/reference.json" --continues "$work/factory.log" \
  --expect-uuid 5A1C9E3B-2D4F-4E6A-8B7C-9D0E1F2A3B4C --expect-variable-writes none
expect factory-second dmi-id/product_serial QV7420-2512-004242
expect factory-second dmi-id/chassis_serial QV7420-2512-004242
expect factory-second dmi-id/product_uuid 5a1c9e3b-2d4f-4e6a-8b7c-9d0e1f2a3b4c
expect factory-second dmi-id/chassis_asset_tag IT-ASSET-004242
expect factory-second factory/check.status 0
factory_said factory-second check.out "/sys/firmware/dmi/tables: 6 of the driver's 6 records match"
# With no description the tool takes what an OS cannot read from the reference platform it
# carries: the guest has no source tree.
expect factory-second factory/show.status 0
factory_said factory-second show.out '  SerialNumber       "QV7420-2512-004242" (at most 33 characters)'
factory_said factory-second show.out 'string 4: "QV7420-2512-004242"'

for name in reference ja-jp no-manufacturing-data kernel-text blank-uuid blank-uuid-second \
    provisioning provisioning-second localized-vendor factory-second; do
  machine $name 0 "$guest/$name/efivars" "dmi-tables: 6 of the driver's 6 records match"
done
machine keep-platform-records 1 "$guest/keep-platform-records/efivars" \
  "BIOS Information: the table holds 2 of this type" \
  "System Information: the table holds 2 of this type" \
  "Chassis Information: the table holds 2 of this type" "3 more than once" \
  "HardwareID-14 (Manufacturer): the table's is {" "15 of the 15 hardware IDs differ"
# The first provisioning boot's table, with its store as init left it: what the next boot is to
# show and this one's table does not yet.
mkdir -p "$work/provisioned-store"
cp "$guest/provisioning/efivars/"* "$work/provisioned-store/"
cp "$guest/provisioning/efivars-written/"* "$work/provisioned-store/"
machine provisioning 1 "$work/provisioned-store" \
  "System Information, Serial Number: the table has \"QV7420-2403-000187\", the driver" \
  "Chassis Information, Serial Number: the table has \"QV7420-2403-000187\", the driver" \
  "Chassis Information, Asset Tag: the table has \"QV-ASSET-000187\", the driver" \
  "4 of the driver's 6 records match: 3 fields differ, 0 missing, 0 more than once"

finish "OS boots"
