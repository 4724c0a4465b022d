#!/usr/bin/env bash
# Benchmarks the listing of MIX archives against information runs. Run by
# hand, never by the tests:
#   bash bench/archive_listing.sh     (RUNS_SCALE=0.2 for a quick look;
#                                      VARNOSK=path to measure that binary)
#
# Builds a release of the tool (build/bench-archive) and the generators,
# makes a theater archive of 300 templates (sizes as a theater has them)
# with an encrypted index, and a 512 MiB archive that holds one template
# and a large entry, each with and without a checksum. Then measures, side
# by side in one hyperfine run:
#   - one information run on a loose template of the theater;
#   - the listing of the theater archive, which reads its index and the
#     start of each of its 300 entries: the goal is within 3x the
#     information run;
#   - the listing of the 512 MiB archive without a checksum, which reads its
#     header, its index and the entries' starts only: about the information
#     run, whatever the archive's size;
#   - the same with a checksum, which adds one SHA-1 pass of its body.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

command -v hyperfine >/dev/null || bash .ci/install hyperfine

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

build_for bench-archive varnosk make_template make_mix

work="$(mktemp -d "${TMPDIR:-/tmp}/varnosk-bench-archive-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

shapes=("1x1 CCCCCCCCCCCCCCCCCCCC" "1x1 C" "2x2 IIHC" "3x2 IIIHCC" "4x3 HIIIHIHHIIHC"
        "5x4 IIIIIHHIIHCCRRCWWVVB" "6x6 IIIIIIHHHHHHCCCCCCRRRRRRWWWWWWVVVVVV")
files=()
for ((i = 0; i < 300; i++)); do
  read -r size codes <<<"${shapes[i % ${#shapes[@]}]}"
  name="$(printf 'TM%03d.TEM' "$i")"
  "$build/make_template" "$name" "$size" "$codes"
  files+=("$name=$name")
done
"$build/make_mix" THEATER.MIX --encrypted --names "${files[@]}"
head -c $((512 * 1024 * 1024)) /dev/zero >big.dat
"$build/make_mix" BIG.MIX TM004.TEM=TM004.TEM BIG.DAT=big.dat
"$build/make_mix" BIGSUM.MIX --checksum TM004.TEM=TM004.TEM BIG.DAT=big.dat
rm big.dat
"$tool" THEATER.MIX | tail -n 1

hyperfine --warmup 3 --runs "$(runs 30)" -N \
  -n "info run" "$tool TM004.TEM" \
  -n "listing of 300 templates" "$tool THEATER.MIX" \
  -n "listing of 512 MiB" "$tool BIG.MIX" \
  -n "listing of 512 MiB with a checksum" "$tool BIGSUM.MIX"
