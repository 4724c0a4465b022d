#!/usr/bin/env bash
# Benchmarks the check of an OpenRA tileset over a whole theater against
# information runs. Run by hand, never by the tests:
#   bash bench/openra_check.sh        (RUNS_SCALE=0.2 for a quick look;
#                                      VARNOSK=path to measure that binary)
#
# Builds a release of the tool (build/bench-openra), the template generator
# and the archive generator, makes a theater of 300 templates in a temporary directory (a
# mix of sizes as a Red Alert theater has them: 1x1-multiples of 20 icons,
# 1x1, 2x2, 3x2, 4x3, 5x4 and 6x6, some with empty cells), and its tileset
# from the tool's own printed blocks (--openra-block, one per template), so
# that every template agrees. Then measures, side by side in one hyperfine
# run:
#   - one run of "varnosk --check-openra theater.yaml THEATER", which reads
#     the tileset and all 300 templates;
#   - the same over the theater as an archive with a checksum and an
#     encrypted index inside another, MAIN.MIX::THEATER.MIX, as the game
#     keeps one;
#   - 30 information runs, one after another, each on a template of the
#     theater (the shell loop that runs them is measured with them).
# The goal: each check takes less time than the 30 information runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

command -v hyperfine >/dev/null || bash .ci/install hyperfine

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

build_for bench-openra varnosk make_template make_mix
maker="$build/make_template"

work="$(mktemp -d "${TMPDIR:-/tmp}/varnosk-bench-openra-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir theater

# The sizes of the theater, in turn; the code letters of a template are its
# size's pattern repeated.
shapes=("1x1 CCCCCCCCCCCCCCCCCCCC" "1x1 C" "2x2 IIHC" "3x2 IIIHCC" "4x3 HIIIHIHHIIHC"
        "5x4 IIIIIHHIIHCCRRCWWVVB" "6x6 IIIIIIHHHHHHCCCCCCRRRRRRWWWWWWVVVVVV")
echo "Templates:" >theater.yaml
for ((i = 0; i < 300; i++)); do
  read -r size codes <<<"${shapes[i % ${#shapes[@]}]}"
  name="$(printf 'tm%03d.tem' "$i")"
  empty=()
  # Every third template of more than one cell has an empty cell.
  if [ "${#codes}" -gt 1 ] && [ $((i % 3)) -eq 0 ]; then empty=(--empty 1); fi
  "$maker" "theater/$name" "$size" "$codes" "${empty[@]}"
  "$tool" --openra-block "theater/$name" "$i" Terrain >>theater.yaml
done
"$tool" --check-openra theater.yaml theater | tail -n 1
members=()
for file in theater/*; do members+=("$(basename "$file")=$file"); done
"$build/make_mix" THEATER.MIX --checksum --encrypted "${members[@]}"
"$build/make_mix" MAIN.MIX THEATER.MIX=THEATER.MIX
"$tool" --check-openra theater.yaml MAIN.MIX::THEATER.MIX | tail -n 1

# The 30 information runs, one after another, as a script of their own
# that hyperfine runs without a shell of its own in front.
{
  echo '#!/bin/sh'
  for ((i = 0; i < 30; i++)); do printf '"%s" theater/tm%03d.tem >/dev/null\n' "$tool" "$i"; done
} >info30.sh
chmod +x info30.sh

echo "tool: $(file -b "$tool" | cut -d, -f1-5)"
echo "theater: 300 templates, $(du -sk theater | cut -f1) KiB; tileset $(stat -c %s theater.yaml) bytes, $(nproc) cores, $(uname -r)"
hyperfine -N --style basic --warmup "$(runs 5)" --runs "$(runs 100)" --export-json check.json \
  "$tool --check-openra theater.yaml theater" "$tool --check-openra theater.yaml MAIN.MIX::THEATER.MIX" \
  "./info30.sh" | grep -E '^(Benchmark|  Time)' || true

python3 - check.json <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
check, archived, info = (statistics.median(r["times"]) for r in results)
print(f"check of 300 templates:     median {check * 1e3:.3f} ms")
print(f"the same in an archive:     median {archived * 1e3:.3f} ms")
print(f"30 information runs:        median {info * 1e3:.3f} ms")
for name, time in (("check", check), ("archive's check", archived)):
    ratio = time / info
    print(f"{name} / 30 info runs: {ratio:.3f} (limit 1.0) {'met' if ratio < 1 else 'MISSED'}")
PY
