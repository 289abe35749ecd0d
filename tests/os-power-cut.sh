#!/usr/bin/env bash
# CTest labels: boot os
# Power cuts while a machine is provisioned: the OS boot of tests/os-boot.sh, with smbios-id (the
# static build in the initramfs) setting an identity through efivarfs, and QEMU killed (SIGKILL:
# the machine stops where it is, its variable store as the flash held it) in the middle; then
# the machine booted again on the same variable store. Two identities, A and B (a serial and a
# UUID in QV_MUD, an asset tag in QV_TAGS), each set from the other, so that every variable shows
# which one it holds. Cuts are made
#   at a chosen point: SMBIOS_ID_TEST_CUT_AT=K:pause stops the set just before its change K (the
#     journal written, a variable's immutable flag cleared, the variable written, its flag set,
#     the journal deleted) and QEMU is killed there;
#   at a random moment: the guest sets A and B in turn without end, and QEMU is killed a random
#     time after the first set began, inside a firmware write as often as not;
#   during DXE: the store's UUID blank, the boot is killed a random time (0 to 30 ms) after the
#     loader's first line, before, while or after the driver persists the UUID the platform
#     fills (on a store the test platform writes nothing to, the driver runs within about 20 ms
#     of that line).
# After each cut the next boot must reach the OS, publish in every variable the identity before
# the set or the one it sets (never a record of two, never the two variables apart unless the
# set's journal is pending), and its smbios-id show must read the store whole, say whether a set
# was cut short, and leave the identity whole: the set's when a journal was pending, else as it
# was. After a DXE cut the next boot publishes the filled UUID and its QV_MUD holds it. Each
# chain of boots ends with a boot that runs to init's end.
#
# Usage: bash tests/os-power-cut.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: the host CMake build)
# Environment: POWER_CUTS=quick (the default, for make test: 5 chosen points, 3 random moments,
# 2 DXE cuts) or full (make power-cut-test: all 9 points, POWER_CUT_RANDOM random moments,
# default 16, and 6 DXE cuts); POWER_CUT_SEED, the random moments' seed (default: the time). The
# figures go to BUILD_DIR/../os-power-cut/figures.txt; on a failure the serial logs are kept in
# BUILD_DIR/../os-power-cut/test-logs/.
set -euo pipefail

. "$(dirname "$0")/lib/boot-test.sh" os-power-cut "$@"
for program in cpio gzip od; do
  command -v "$program" >/dev/null || { echo "error: $program missing (make deps)" >&2; exit 1; }
done

mode=${POWER_CUTS:-quick}
seed=${POWER_CUT_SEED:-$(date +%s)}
case $mode in
  quick) points=(1 3 4 6 9) randoms=3 dxe=2 ;;
  full) points=(1 2 3 4 5 6 7 8 9) randoms=${POWER_CUT_RANDOM:-16} dxe=6 ;;
  *) echo "error: POWER_CUTS is quick or full, not $mode" >&2; exit 2 ;;
esac
[[ $randoms =~ ^[0-9]+$ ]] || { echo "error: POWER_CUT_RANDOM is a count" >&2; exit 2; }
RANDOM=$seed

make_images boot-images os-images "${os_smbios_id[@]}"
reference=$scenarios/reference.json

# The identities, as smbios-id sets them and as the kernel shows them.
declare -A serial=([A]=QV7420-CUT-00000A [B]=QV7420-CUT-00000B)
declare -A uuid=([A]=0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a [B]=0b0b0b0b-0b0b-4b0b-8b0b-0b0b0b0b0b0b)
declare -A tag=([A]=TAG-CUT-A [B]=TAG-CUT-B)
journal=SmbiosIdSet-5c1e7a4f-93d2-4b8e-a6f1-0d2c8b9e3a71
filled=c2d8e4f1-5a6b-4c7d-8e9f-a0b1c2d3e4f5

# factory_script ACTION: the commands of one boot. Every boot first says what it publishes and
# whether the set's journal is pending, then runs smbios-id show, which finishes a set cut short
# and reads the store (its variables' lines go to the console); then ACTION: "first [kills]" (sets
# A; with "kills", then the set killed at each of its changes, each followed by show, and A again),
# "point K" (a set paused at its change K), "random" (sets without end), "end" (nothing more),
# "blank" (the stored UUID made blank again).
factory_script() {
  cat <<EOF
say() { echo "cut: \$*" >/dev/console; }
id() { cat /sys/class/dmi/id/\$1 2>/dev/null || echo none; }
say "published \$(id product_serial) \$(id chassis_asset_tag) \$(id product_uuid)"
if [ -e /sys/firmware/efi/efivars/$journal ]; then say journal pending; else say no journal; fi
smbios-id show >show.out 2>&1
say "show status \$?"
sed -n '1,/^UUID:/p' show.out | sed 's/^/cut: show: /' >/dev/console
if [ -e /sys/firmware/efi/efivars/$journal ]; then say journal left; else say journal gone; fi
now=B other=A
grep -q '"${serial[A]}"' show.out && now=A other=B
args() {
  case \$1 in
    A) echo serial=${serial[A]} uuid=${uuid[A]} asset-tag=${tag[A]} ;;
    B) echo serial=${serial[B]} uuid=${uuid[B]} asset-tag=${tag[B]} ;;
  esac
}
EOF
  case $1 in
    first)
      echo 'smbios-id set $(args A) uuid-override=none >set.out 2>&1; say "first set status $?"'
      [ "${2:-}" != kills ] || cat <<EOF
# The set killed (SIGKILL) at each of its changes in turn, each followed by show.
smbios-id show >show.out 2>&1
for k in 1 2 3 4 5 6 7 8 9 10; do
  grep -q '"${serial[A]}"' show.out && now=A other=B || { now=B other=A; }
  SMBIOS_ID_TEST_CUT_AT=\$k smbios-id set \$(args \$other) >/dev/null 2>&1
  status=\$? pending=no
  [ -e /sys/firmware/efi/efivars/$journal ] && pending=yes
  smbios-id show >show.out 2>&1
  left=gone
  [ -e /sys/firmware/efi/efivars/$journal ] && left=left
  say "kill \$k: from \$now to \$other, status \$status, journal \$pending; after show" \\
    "\$(sed -n 's/^  SerialNumber *"\(.*\)".*/\\1/p' show.out)" \\
    "\$(sed -n 's/^  AssetTag *"\(.*\)".*/\\1/p' show.out)" \\
    "\$(sed -n 's/^  SystemUuid *\([^ ]*\).*/\\1/p' show.out), journal \$left"
done
smbios-id set \$(args A) >/dev/null 2>&1
EOF
      ;;
    point)
      echo 'say "set from $now to $other"'
      echo "SMBIOS_ID_TEST_CUT_AT=$2:pause smbios-id set \$(args \$other) >/dev/null 2>/dev/console"
      echo 'say "set not cut"' ;;
    random)
      echo 'say sets begin'
      echo 'while :; do say "set from $now to $other"; smbios-id set $(args $other) >/dev/null 2>&1'
      echo '  t=$now; now=$other; other=$t; done' ;;
    blank) echo 'smbios-id set uuid=blank >set.out 2>&1; say "blank set status $?"' ;;
    end) ;;
  esac
}

# cut_boot CHAIN INDEX DESCRIPTION ACTION [run-qemu options]: one boot of a chain on its store.
cut_boot() {
  local chain=$1 index=$2 description=$3 action=$4
  shift 4
  local dir=$work/$chain-$index
  mkdir -p "$dir"
  factory_script $action >"$dir/factory.sh"
  local store=(--continue)
  [ "$index" -gt 0 ] || store=()
  "$source_dir/boot/run-qemu.sh" --quiet --images "$boot_dir" --tool "$tool" \
    --log "$work/$chain-$index.log" --vars "$work/$chain.fd" "${store[@]}" --os "$boot_dir/os" \
    --factory "$dir" "$@" "$description" >"$work/$chain-$index.run" 2>&1
}

# filled_copies CHAIN: how many copies of the filled UUID's bytes the chain's store holds (the
# variable store keeps a replaced variable's old copy until it reclaims the space).
filled_copies() {
  od -An -tx1 -v "$work/$1.fd" | tr -d ' \n' |
    { grep -o f1e4d8c26b5a7d4c8e9fa0b1c2d3e4f5 || true; } | wc -l
}

# set_chain NAME KILLS STEP...: the first boot sets A (and with KILLS "kills", kills a set at
# each of its changes and has show finish it, before it sets A again); each STEP ("point K" or
# "random") is a boot cut so; a last boot runs to its end. A boot that fails stops the chain (its
# record says which).
set_chain() {
  local name=$1 kills=$2 index=0 step
  shift 2
  cut_boot "$name" 0 "$reference" "first $kills" ||
    { echo "$name-0 boot" >>"$work/$name.failed"; return 1; }
  for step in "$@"; do
    index=$((index + 1))
    set -- $step
    if [ "$1" = point ]; then
      cut_boot "$name" $index "$reference" "point $2" --cut "cut point $2: .*paused"
    else
      local delay
      # 0.05 s at least: the first set has begun (and said so) by then.
      delay=$(printf '%d.%03d' $((RANDOM % 2)) $((50 + RANDOM % 950)))
      echo "$delay" >"$work/$name-$index.delay"
      cut_boot "$name" $index "$reference" random --cut "cut: sets begin" --cut-delay "$delay"
    fi || { echo "$name-$index cut" >>"$work/$name.failed"; return 1; }
  done
  cut_boot "$name" $((index + 1)) "$reference" end ||
    echo "$name-$((index + 1)) boot" >>"$work/$name.failed"
}

# dxe_chain NAME COUNT: the blank-UUID platform's first boot (the driver fills and persists the
# UUID) blanks the stored UUID again; then COUNT times a boot cut during DXE and a boot that
# must publish the filled UUID, hold it in QV_MUD, and blank it again.
dxe_chain() {
  local name=$1 count=$2 index=0 round description=$scenarios/blank-uuid.json
  cut_boot "$name" 0 "$description" blank ||
    { echo "$name-0 boot" >>"$work/$name.failed"; return 1; }
  for ((round = 0; round < count; round++)); do
    local delay before
    delay=$(printf '0.%03d' $((RANDOM % 31)))
    before=$(filled_copies "$name")
    index=$((index + 1))
    echo "$delay" >"$work/$name-$index.delay"
    cut_boot "$name" $index "$description" end --cut '^@@LOADER' --cut-delay "$delay" ||
      { echo "$name-$index cut" >>"$work/$name.failed"; return 1; }
    [ "$(filled_copies "$name")" -gt "$before" ] && echo landed >"$work/$name-$index.fill" ||
      echo "not landed" >"$work/$name-$index.fill"
    index=$((index + 1))
    cut_boot "$name" $index "$description" blank ||
      { echo "$name-$index boot" >>"$work/$name.failed"; return 1; }
  done
}

# Spread the steps over two chains of set cuts, side by side with the DXE chain.
steps=()
for point in "${points[@]}"; do steps+=("point $point"); done
for ((n = 0; n < randoms; n++)); do steps+=(random); done
first=() second=()
for ((n = 0; n < ${#steps[@]}; n++)); do
  if ((n % 2 == 0)); then first+=("${steps[n]}"); else second+=("${steps[n]}"); fi
done
start_at=$SECONDS
start sets-1 set_chain sets-1 kills "${first[@]}"
start sets-2 set_chain sets-2 none "${second[@]}"
start dxe dxe_chain dxe "$dxe"
wait_boots
elapsed=$((SECONDS - start_at))
for chain in sets-1 sets-2 dxe; do
  if [ -s "$work/$chain.failed" ]; then
    echo "FAIL: $(cat "$work/$chain.failed") (run-qemu.sh: $(tail -3 "$work/$(cut -d' ' -f1 \
      "$work/$chain.failed").run" 2>/dev/null | tr '\n' ' '))"
    failed+=("$(cat "$work/$chain.failed")")
  fi
done

# line LOG PREFIX: the first line of LOG after "cut: PREFIX", without it.
line() {
  { grep -a -m1 "^cut: $2" "$1" 2>/dev/null || true; } | tr -d '\r' | sed "s/^cut: $2//"
}

# identity_of SERIAL TAG UUID: "MUD TAGS", each A, B, or "torn" (QV_MUD's serial and UUID of two).
identity_of() {
  local mud=torn tags=torn name
  for name in A B; do
    [ "$1" = "${serial[$name]}" ] && [ "$3" = "${uuid[$name]}" ] && mud=$name
    [ "$2" = "${tag[$name]}" ] && tags=$name
  done
  echo "$mud $tags"
}

bad() {
  echo "  FAIL: $1: $2"
  failed+=("$1")
}

cuts=0 up=0 old=0 new=0 finished=0 apart=0
declare -A at=()
for chain in sets-1 sets-2; do
  for log in "$work/$chain"-*.log; do
    index=${log##*-}
    index=${index%.log}
    name=$chain-$index
    [ "$index" -gt 0 ] || continue
    previous=$work/$chain-$((index - 1)).log
    # The set the cut stopped: the last one the cut boot began (the first boot's is no cut).
    from_to=$({ grep -a '^cut: set from' "$previous" || true; } | tail -1 | tr -d '\r' |
      sed 's/^cut: set from //')
    grep -aq '@@ os-begin' "$log" || { bad "$name" "did not reach the OS"; continue; }
    up=$((up + 1))
    [ "$index" -gt 1 ] || from_to="A A"  # after the first boot's uncut set
    set -- $from_to
    before=${1:-?} after=${3:-${2:-?}}
    [ "$index" -le 1 ] || cuts=$((cuts + 1))
    read -r mud tags <<<"$(identity_of $(line "$log" "published "))"
    pending=no
    grep -aq '^cut: journal pending' "$log" && pending=yes
    held=$({ grep -a '^cut: show:   SerialNumber' "$log" || true; } | tr -d '\r' |
      sed 's/.*"\(.*\)".*/\1/')
    held_tag=$({ grep -a '^cut: show:   AssetTag' "$log" || true; } | tr -d '\r' |
      sed 's/.*"\(.*\)".*/\1/')
    held_uuid=$({ grep -a '^cut: show:   SystemUuid' "$log" || true; } | tr -d '\r' |
      awk '{print $4}')
    read -r held_mud held_tags <<<"$(identity_of "$held" "$held_tag" "$held_uuid")"
    if [ "$index" -eq 1 ]; then
      echo "=== $name: after the first set, A (not cut); published QV_MUD $mud, QV_TAGS $tags"
    else
      echo "=== $name: cut in the set $before -> $after; published QV_MUD $mud, QV_TAGS $tags;" \
        "journal $pending; after show the store holds $held_mud/$held_tags"
    fi
    [ "$(line "$log" "show status ")" = 0 ] || bad "$name" "smbios-id show failed"
    grep -aq '^cut: show: QV_MUD: 390 bytes, attributes 0x7' "$log" &&
      grep -aq '^cut: show: QV_TAGS: [0-9]* bytes, attributes 0x7' "$log" ||
      bad "$name" "the store does not hold both records whole"
    grep -aq '^cut: journal gone' "$log" || bad "$name" "the journal is still there after show"
    for variable in "$mud" "$tags"; do
      [ "$variable" = "$before" ] || [ "$variable" = "$after" ] ||
        bad "$name" "a variable published neither the identity before the set nor the set's"
    done
    if [ "$pending" = yes ]; then
      grep -aq '^cut: show: A set cut short before its end' "$log" ||
        bad "$name" "show did not say that a set was cut short"
      [ "$held_mud $held_tags" = "$after $after" ] ||
        bad "$name" "after show the store is not the set's identity whole"
      finished=$((finished + 1))
      [ "$mud" = "$tags" ] || apart=$((apart + 1))
    else
      [ "$mud" = "$tags" ] || bad "$name" "the identity is two apart with no journal pending"
      [ "$held_mud $held_tags" = "$mud $tags" ] || bad "$name" "show changed the store"
      ! grep -aq '^cut: show: A set cut short' "$log" || bad "$name" "show saw a journal"
      [ "$index" -le 1 ] || { [ "$mud" = "$after" ] && new=$((new + 1)) || old=$((old + 1)); }
    fi
  done
  last=$(ls "$work/$chain"-*.log 2>/dev/null | sed 's/.*-\([0-9]*\)\.log$/\1/' | sort -n | tail -1)
  grep -aq '@@ os-end' "$work/$chain-$last.log" 2>/dev/null ||
    bad "$chain-$last" "the last boot of the chain did not reach init's end"
done

# The kills of sets-1's first boot: killed at changes 1 to 9 (status 137), whole at 10; before
# change 1 no journal, and show leaves the identity as it was; from change 2 on the journal is
# pending and show leaves the set's identity; the journal gone after each show.
kills=0
while read -r k _ from _ to _ status _ pending _ _ s t u _ left; do
  want=$to
  [ "$k" -ne 1 ] || want=$from
  expected_status=137 expected_pending=yes
  [ "$k" -ne 10 ] || expected_status=0 expected_pending=no
  [ "$k" -ne 1 ] || expected_pending=no
  if [ "$status $pending $(identity_of "$s" "$t" "$u") $left" = \
      "$expected_status $expected_pending $want $want gone" ]; then
    kills=$((kills + 1))
  else
    bad "sets-1-0 kill $k" "status $status, journal $pending, then $s $t $u, journal $left"
  fi
done < <({ grep -a '^cut: kill ' "$work/sets-1-0.log" || true; } | tr -d '\r' |
  sed -e 's/^cut: kill //' -e 's/[:,;]/ /g')
echo "=== sets-1-0: the set killed at each of its 9 changes and whole at the 10th: $kills of 10" \
  "as the rule says"
[ "$kills" -eq 10 ] || bad sets-1-0 "$kills of the 10 kills as the rule says"

dxe_cuts=0 dxe_up=0 landed=0
for fill in "$work"/dxe-*.fill; do
  [ -e "$fill" ] || continue
  index=${fill##*-}
  index=${index%.fill}
  name=dxe-$((index + 1))
  log=$work/$name.log
  dxe_cuts=$((dxe_cuts + 1))
  [ "$(cat "$fill")" = landed ] && landed=$((landed + 1))
  echo "=== dxe-$index: cut $(cat "$work/dxe-$index.delay") s after the loader's first line; the" \
    "filled UUID $(cat "$fill") in the store; then $name"
  grep -aq '@@ os-end' "$log" || { bad "$name" "did not reach the end of init"; continue; }
  dxe_up=$((dxe_up + 1))
  published=$(line "$log" "published " | awk '{print $3}')
  [ "$published" = "$filled" ] || bad "$name" "published the UUID $published, not the filled one"
  grep -aq "^cut: show:   SystemUuid  *$filled" "$log" ||
    bad "$name" "its QV_MUD does not hold the filled UUID"
done

{
  echo "Power cuts ($mode, seed $seed), $elapsed s:"
  echo "  kills in the guest: the set killed at each of its 9 changes on efivarfs, $kills of 10" \
    "runs as the rule says"
  echo "  set cuts: $cuts tried (${#points[@]} at chosen points, $randoms at random moments);" \
    "$up boots after a cut or the first set reached the OS"
  echo "  identity after the cut: $old old, $new new, $finished journal pending and finished" \
    "by the next boot's smbios-id ($apart of them published with QV_MUD and QV_TAGS apart)"
  echo "  DXE cuts: $dxe_cuts tried, $dxe_up next boots reached the end of init with the filled" \
    "UUID; the fill had reached the store before the cut in $landed, the next boot filled it in" \
    "$((dxe_cuts - landed))"
} | tee "$boot_dir/figures.txt"
[ "$cuts" -eq "${#steps[@]}" ] || bad cuts "$cuts of ${#steps[@]} set cuts were made"
[ "$dxe_cuts" -eq "$dxe" ] || bad cuts "$dxe_cuts of $dxe DXE cuts were made"

if [ ${#failed[@]} -ne 0 ]; then
  mkdir -p "$boot_dir/test-logs"
  cp "$work"/*.log "$work"/*.run "$boot_dir/test-logs/" 2>/dev/null || true
fi
finish "power-cut boots"
