#!/usr/bin/env bash
# Benchmarks the edit of a template inside a MIX archive. Run by hand, never
# by the tests, as root for the btrfs and XFS part (skipped otherwise):
#   bash bench/archive_edit.sh     (RUNS_SCALE=0.2 for a quick look;
#                                   VARNOSK=path to measure that binary)
#
# Builds a release of the tool (build/bench-archive-edit) and the
# generators, makes a template (4x3, 6988 bytes) and archives that hold it
# first and a large entry after it: 512 MiB with and without a checksum,
# and 1 MiB with and without one. Then measures, each comparison side by
# side in one hyperfine run (ratios of medians):
#   - the show of the template in the 512 MiB archive, which reads the
#     header, the index and that entry only, against an information run on
#     the loose template: the goal is within 1.5x;
#   - a same-size edit of the template in the 512 MiB archive on this
#     folder's file system (ext4 here) against `cp` of the archive followed
#     by `sync` of the copy: the goal is the copy and its flush (1.3x, the
#     limit the 1 GiB template's edit has in bench/run.sh), and, unmeasured
#     by a goal, a size-changing edit (`-t!` with four types more) of it;
#   - the same-size edit on btrfs and on XFS (loop-mounted images in a
#     private mount namespace), where the staged copy shares the archive's
#     extents, against an edit of the loose template on the same file
#     system: the goal is within 2x;
#   - the same-size edit of the checksummed 512 MiB archive against the
#     unchecksummed one: it adds one SHA-1 pass of the body, which the
#     listing of the checksummed archive against the plain one measures
#     (the goal: the edit's extra time within 1.25x of the listing's);
#   - the peak resident set (/usr/bin/time -f %M) of the show, the listing
#     and the edit of the 1 MiB and the 512 MiB archive: the goal is within
#     2 MiB of each other whatever the size.
# It prints the figures, the ratios and whether each goal is met.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

command -v hyperfine >/dev/null || bash .ci/install hyperfine
[ -x /usr/bin/time ] || bash .ci/install time

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

build_for bench-archive-edit varnosk make_template make_mix

work="$(mktemp -d "${TMPDIR:-/tmp}/varnosk-bench-archive-edit-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

types=HIIIHIHHIIHC
same=CCCCCCCCCCCC
grown=CCCCCCCCCCCCHHHH
"$build/make_template" TM004.TEM 4x3 "$types"
cp TM004.TEM LOOSE.TEM
head -c $((512 * 1024 * 1024)) /dev/zero >big.dat
"$build/make_mix" BIG.MIX TM004.TEM=TM004.TEM BIG.DAT=big.dat
"$build/make_mix" BIGSUM.MIX --checksum TM004.TEM=TM004.TEM BIG.DAT=big.dat
rm big.dat
head -c $((1024 * 1024 - 8192)) /dev/zero >small.dat
"$build/make_mix" SMALL.MIX TM004.TEM=TM004.TEM BIG.DAT=small.dat
"$build/make_mix" SMALLSUM.MIX --checksum TM004.TEM=TM004.TEM BIG.DAT=small.dat
rm small.dat
sync

echo "tool: $(file -b "$tool" | cut -d, -f1-5)"
echo "machine: $(nproc) cores, $(uname -r), this folder on $(df --output=fstype . | tail -n 1)"
echo "archives: $(stat -c '%n %s' BIG.MIX BIGSUM.MIX SMALL.MIX SMALLSUM.MIX | paste -sd, | sed 's/,/, /g')"
echo

# median NAME I: the median of command I of NAME.json, in seconds.
median() {
  python3 -c 'import json, statistics, sys
print(statistics.median(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["times"]))' \
    "$1.json" "$2"
}

# calc EXPRESSION: the value, to three places.
calc() { python3 -c "print(f'{$1:.3f}')"; }

goals=()
# goal TEXT VALUE LIMIT: VALUE must not pass LIMIT.
goal() {
  local verdict
  verdict=$(python3 -c "import sys; print('met' if float(sys.argv[1]) <= float(sys.argv[2]) else 'MISSED')" "$2" "$3")
  goals+=("$(printf '%-62s %10s  (limit %s)  %s' "$1" "$2" "$3" "$verdict")")
}

echo "== show of the template in the 512 MiB archive against an information run"
measure show "$(runs 300)" "$tool TM004.TEM" "$tool BIG.MIX::TM004.TEM" \
  "$tool BIGSUM.MIX::TM004.TEM"
report show
goal "show in 512 MiB / information run" "$(calc "$(median show 1) / $(median show 0)")" 1.5

echo "== one SHA-1 pass of the body: listing of the 512 MiB archive, plain and checksummed"
measure listing "$(runs 20)" "$tool BIG.MIX" "$tool BIGSUM.MIX"
report listing

echo "== edits of the 512 MiB archive on $(df --output=fstype . | tail -n 1): same size, size-changing, cp + sync"
# Each run starts from a fresh copy of the archive, flushed; the copy for
# `cp` is removed first, so that it makes a new file as `cp` to a new name.
fresh="cp BIG.MIX EDIT.MIX && rm -f copy.mix && sync"
measure edit "$(runs 8)" --prepare "sh -c '$fresh'" \
  "$tool EDIT.MIX::TM004.TEM -t $same" "sh -c 'cp EDIT.MIX copy.mix && sync copy.mix'" \
  "cp EDIT.MIX copy.mix" "$tool EDIT.MIX::TM004.TEM -t! $grown" "$tool LOOSE.TEM -t $same"
report edit
goal "same-size edit of 512 MiB / cp + sync" "$(calc "$(median edit 0) / $(median edit 1)")" 1.3
printf '  %-58s %8s\n' "size-changing edit / same-size edit" "$(calc "$(median edit 3) / $(median edit 0)")"
"$tool" EDIT.MIX | tail -n 1

echo "== edit of the checksummed 512 MiB archive against the unchecksummed one"
measure checksum "$(runs 8)" "$tool BIG.MIX::TM004.TEM -t $same" "$tool BIGSUM.MIX::TM004.TEM -t $same"
report checksum
pass=$(calc "$(median listing 1) - $(median listing 0)")
extra=$(calc "$(median checksum 1) - $(median checksum 0)")
printf '  %-58s %8s s\n' "one SHA-1 pass of the body (listing)" "$pass" \
  "what the checksum adds to the edit" "$extra"
goal "checksum's cost in the edit / one SHA-1 pass" "$(calc "$extra / $pass")" 1.25

# fs_edits FS: the same-size edit of the 512 MiB archive against an edit of
# the loose template, on a file system of type FS made in an image here and
# mounted in a private mount namespace. Results in FS.json.
fs_edits() {
  local fs=$1
  rm -f "$fs.img"
  truncate -s 2G "$fs.img"
  "mkfs.$fs" -q "$fs.img" >/dev/null 2>&1 || { echo "  cannot make $fs here: skipped"; return; }
  mkdir -p "m-$fs"
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare -m --propagation private bash -c '
    set -e
    fs=$1 tool=$2 count=$3 same=$4
    mount -o loop "$fs.img" "m-$fs"
    trap "umount m-$fs" EXIT
    cp BIG.MIX LOOSE.TEM "m-$fs/"
    sync
    hyperfine -N --style basic --warmup 1 --runs "$count" --export-json "$fs.json" \
      "$tool m-$fs/BIG.MIX::TM004.TEM -t $same" "$tool m-$fs/LOOSE.TEM -t $same" 2>&1 \
      | grep -E "^(Benchmark|  Time)" || true
    df -h "m-$fs" | tail -n 1
  ' fs_edits "$fs" "$tool" "$(runs 30)" "$same"
  rm -f "$fs.img"
}

for fs in btrfs xfs; do
  echo "== same-size edit of the 512 MiB archive on $fs (shared extents) against the loose template's"
  if [ "$(id -u)" -ne 0 ] || ! command -v "mkfs.$fs" >/dev/null; then
    echo "  needs root and mkfs.$fs: skipped"
    continue
  fi
  fs_edits "$fs"
  if [ -f "$fs.json" ]; then
    report "$fs"
    goal "edit of 512 MiB on $fs / edit of the loose template" \
      "$(calc "$(median "$fs" 0) / $(median "$fs" 1)")" 2
  fi
done

echo "== peak resident set (KiB) of the show, the listing and the edits"
# peak ARGUMENTS...: the highest maximum resident set of three runs.
peak() {
  local best=0 kib
  for _ in 1 2 3; do
    kib=$(/usr/bin/time -f %M "$tool" "$@" 2>&1 >/dev/null | tail -n 1)
    [ "$kib" -gt "$best" ] && best=$kib
  done
  echo "$best"
}
printf '  %-34s %10s %10s %10s\n' "run" "1 MiB" "512 MiB" "difference"
for run in "show:::TM004.TEM" "listing:" "same-size edit:::TM004.TEM -t $same" \
           "size-changing edit:::TM004.TEM -t! $grown"; do
  label=${run%%:*}
  suffix=${run#*:}
  for kind in "" SUM; do
    cp "SMALL$kind.MIX" SMALL.RUN.MIX
    cp "BIG$kind.MIX" BIG.RUN.MIX
    # shellcheck disable=SC2086
    small=$(peak SMALL.RUN.MIX$suffix)
    # shellcheck disable=SC2086
    big=$(peak BIG.RUN.MIX$suffix)
    apart=$((big > small ? big - small : small - big))
    printf '  %-34s %10s %10s %10s\n' "$label${kind:+, checksummed}" "$small" "$big" "$apart"
    goal "peak resident set, $label${kind:+, checksummed}: 512 MiB vs 1 MiB (KiB)" "$apart" 2048
  done
done
rm -f SMALL.RUN.MIX BIG.RUN.MIX

echo
echo "== goals"
printf '  %s\n' "${goals[@]}"
