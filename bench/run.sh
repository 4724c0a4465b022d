#!/usr/bin/env bash
# Benchmarks Varnosk against the floor for its work. Run by hand, never by
# the tests:   bash bench/run.sh            (RUNS_SCALE=0.2 for a quick look;
#                                            VARNOSK=path to measure that binary)
#
# Builds a release of the tool (build/bench) and the floor program
# bench/floor.c, which makes only the system calls an information run or an
# edit needs, then measures side by side in one run, with hyperfine:
#   - an information run on the shipped sample's size of template against
#     the floor and against `cat` of the same file;
#   - an edit of it against the floor and against bench/edit.py;
#   - a batch of 1,000 templates edited one run each, tool against floor;
#   - an information run and an edit on a 1 GiB template (made in a
#     temporary directory by bench/make_big_template.cc, removed at the end)
#     against the small one and against `cp` of the big file;
#   - a picture (-p, with the sample palette) of a 255-cell template against
#     the information run of the same template, its peak memory and the
#     picture file's size; the same for art of 256 colours (an RGB picture);
#   - peak memory (maximum resident set, /usr/bin/time -f %M) of each kind
#     of run, small and big.
# It prints the figures, the ratios and whether each goal is met.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

export DEBIAN_FRONTEND=noninteractive
missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
[ -x /usr/bin/time ] || missing+=(time)
command -v gcc >/dev/null || missing+=(gcc)
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

# The tool as the release preset builds it (the static archive's program);
# VARNOSK=path measures a tool built elsewhere instead. The generator is
# built here either way.
build_for bench varnosk make_template
maker="$build/make_template"

work="$(mktemp -d "${TMPDIR:-/tmp}/varnosk-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

# The floor is linked like the tool, statically where the C library allows.
gcc -O2 -static -o floor "$root/bench/floor.c" 2>/dev/null || gcc -O2 -o floor "$root/bench/floor.c"
g++ -std=c++20 -O2 -I "$root/tests" -o make_big "$root/bench/make_big_template.cc" \
  "$root/tests/support/template_builder.cc"
types=HIIIHIHHIIHC
for name in info edit floor python; do cp "$root/examples/hill01.tem" "$name.tem"; done
./make_big small.tem 1024
# The interpreter itself, not a version manager's shim in front of it.
python=/usr/bin/python3
[ -x "$python" ] || python="$(command -v python3)"

echo "tool:  $(file -b "$tool" | cut -d, -f1-5)"
echo "floor: $(file -b floor | cut -d, -f1-5)"
echo "template: $(stat -c %s info.tem) bytes, $(nproc) cores, $(uname -r)"
echo

warmup="$(runs 20)"

# ratio NAME I J: median of command I over median of command J.
ratio() {
  python3 - "$1.json" "$2" "$3" <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
medians = [statistics.median(r["times"]) for r in results]
print(f"{medians[int(sys.argv[2])] / medians[int(sys.argv[3])]:.3f}")
PY
}

goals=()
# goal TEXT VALUE LIMIT: VALUE must stay below LIMIT.
goal() {
  local verdict
  verdict=$(python3 -c "import sys; print('met' if float(sys.argv[1]) < float(sys.argv[2]) else 'MISSED')" "$2" "$3")
  goals+=("$(printf '%-58s %10s  (limit %s)  %s' "$1" "$2" "$3" "$verdict")")
}

echo "== information run, $(stat -c %s info.tem)-byte template"
measure info "$(runs 3000)" "$tool info.tem" "./floor info info.tem" "cat info.tem"
report info
goal "info run / floor" "$(ratio info 0 1)" 1.25
goal "info run / cat of the same file" "$(ratio info 0 2)" 1.0

echo "== edit run (staged copy, fsync, rename, directory fsync)"
measure edit "$(runs 300)" "$tool edit.tem -t $types" "./floor edit floor.tem $types" \
  "$python $root/bench/edit.py python.tem $types"
report edit
goal "edit run / floor" "$(ratio edit 0 1)" 1.25
cmp -s edit.tem "$root/examples/hill01.tem" || { echo "the edit changed the template's bytes"; exit 1; }

echo "== picture of a 255-cell template (15x17) against its information run"
"$maker" picture.tem 15x17 "$(python3 -c "print(('HIIICBRWVX' * 26)[:255])")"
measure picture "$(runs 300)" "$tool picture.tem" \
  "$tool picture.tem -p picture.png -c $root/examples/sample.pal"
report picture
goal "picture run / information run, 255 cells" "$(ratio picture 1 0)" 5
picturekib=$(/usr/bin/time -f %M "$tool" picture.tem -p picture.png -c "$root/examples/sample.pal" \
  2>&1 >/dev/null | tail -n 1)
printf '  %-40s %6s KiB\n' "peak resident set of the picture run" "$picturekib"
printf '  %-40s %6s bytes\n' "picture file ($(file -b picture.png | cut -d, -f2-3))" "$(stat -c %s picture.png)"
goal "peak resident set of the picture run (KiB)" "$picturekib" 2049
# Art of 256 colours: the same template with every image's bytes 0, 1, 2,
# ... 575 (mod 256), without a palette, is an RGB picture.
python3 - <<'PY_RGB'
import struct
b = bytearray(open('picture.tem', 'rb').read())
count, images = struct.unpack_from('<I', b, 4)[0], struct.unpack_from('<I', b, 16)[0]
for n in range(count):
    b[images + n * 576:images + (n + 1) * 576] = bytes(j % 256 for j in range(576))
open('rgb.tem', 'wb').write(b)
PY_RGB
measure rgb "$(runs 300)" "$tool picture.tem" "$tool rgb.tem -p rgb.png"
report rgb
goal "RGB picture run / information run (before: 7.5-9.1)" "$(ratio rgb 1 0)" 9.1
rgbkib=$(/usr/bin/time -f %M "$tool" rgb.tem -p rgb.png 2>&1 >/dev/null | tail -n 1)
printf '  %-40s %6s KiB\n' "peak resident set of the RGB picture run" "$rgbkib"
printf '  %-40s %6s bytes\n' "picture file ($(file -b rgb.png | cut -d, -f2-3))" "$(stat -c %s rgb.png)"
goal "peak resident set of the RGB picture run (KiB, before: 3.8-4.2 MiB)" "$rgbkib" 3892

echo "== batch: 1,000 templates, one edit run each"
mkdir tool-batch floor-batch
for i in $(seq -w 0 999); do
  cp "$root/examples/hill01.tem" "tool-batch/t$i.tem"
  cp "$root/examples/hill01.tem" "floor-batch/t$i.tem"
done
sync
measure batch "$(runs 3)" \
  "bash -c 'for f in tool-batch/*.tem; do $tool \$f -t $types >/dev/null; done'" \
  "bash -c 'for f in floor-batch/*.tem; do ./floor edit \$f $types >/dev/null; done'"
report batch
goal "batch of 1,000 edits / floor" "$(ratio batch 0 1)" 1.25

echo "== 1 GiB template (bulk before the type table) against a 1 KiB one"
./make_big big.tem 1073741824
sync
measure big-info "$(runs 1000)" "$tool small.tem" "$tool big.tem"
report big-info
goal "info run on 1 GiB / on 1 KiB" "$(ratio big-info 1 0)" 1.2
# Each edit copies the whole file, flushes the copy and frees the old
# content; cp only copies into the page cache, so it is also shown flushed.
measure big-edit "$(runs 5)" --prepare "rm -f big.copy; sync" \
  "$tool big.tem -t $types" "cp big.tem big.copy" "bash -c 'cp big.tem big.copy && sync big.copy'" \
  "$tool small.tem -t $types"
report big-edit
goal "edit of 1 GiB / cp of it" "$(ratio big-edit 0 1)" 1.3
goal "edit of 1 GiB / cp of it flushed to disk" "$(ratio big-edit 0 2)" 1.3
rm -f big.copy

echo "== peak memory (maximum resident set, KiB)"
peak=0
for run in "small.tem" "info.tem" "edit.tem -t $types" "big.tem" "big.tem -t $types" "-h" "-l" "-x"; do
  # shellcheck disable=SC2086
  kib=$(/usr/bin/time -f %M "$tool" $run 2>&1 >/dev/null | tail -n 1)
  printf '  %-40s %6s KiB\n' "varnosk $run" "$kib"
  [ "$kib" -gt "$peak" ] && peak="$kib"
done
floorkib=$(/usr/bin/time -f %M ./floor info info.tem 2>&1 >/dev/null | tail -n 1)
printf '  %-40s %6s KiB\n' "floor info" "$floorkib"
goal "peak resident set of any run (KiB)" "$peak" 1024
rm -f big.tem

echo
echo "== goals"
printf '  %s\n' "${goals[@]}"
