#!/usr/bin/env bash
# What a build tells runs that meet each other on one template: the Windows
# build under wine, or a Linux build as it is. Run by hand, never by the
# tests:
#   bash bench/loops.sh [VARNOSK [MAKE_TEMPLATE]]
#        (build/windows/varnosk.exe and build/windows/make_template.exe by
#        default; MAKE_TEMPLATE may be the Linux generator; RUNS=300 runs a
#        pass in all, PASSES=3 passes; WORK=FOLDER makes the passes' folders
#        there, such as a FUSE mount, where a Linux build puts its file in
#        two steps, as the portable build does everywhere)
#
# Each pass makes a template in a folder of its own and runs three loops on
# it at the same time, RUNS/3 runs each: two edit loops (-t), the first
# giving the twelve cells the types CCCCCCCCCCCC, the second HHHHHHHHHHHH,
# so that the edits alternate on the file, and a show loop (the template's
# name alone). It tallies every run by its outcome: a success whose output is
# the whole report (the one that a run alone prints, from any of the
# contents the file can have), else its exit status and its lines that are
# not the report: the error lines on standard output and every line on the
# error stream, with times and sizes in them left out.
#
# A run is wrong where it says that the template is not there, says that a
# run ended early (no run is ended here), or exits 0 with anything but a
# whole report and an empty error stream. A refusal because another
# program has the file open is a run's fair answer, and is counted. After
# each pass the template must hold what one of the two edits makes, byte
# for byte, and the folder nothing else but files that some run's line
# names. The script exits 1 where any pass has a wrong run or a wrong file.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

tool="$(realpath "${1:-$root/build/windows/varnosk.exe}")"
maker="$(realpath "${2:-$root/build/windows/make_template.exe}")"
runs="${RUNS:-300}"
passes="${PASSES:-3}"
per_loop=$((runs / 3))
[ "$per_loop" -ge 1 ] || { echo "RUNS must be 3 at least" >&2; exit 2; }

export WINEDEBUG=-all
# A Windows program runs under wine, a Linux one as it is.
run() {
  case "$1" in
    *.exe) env LC_ALL=C.UTF-8 /usr/lib/wine/wine64 "$@" ;;
    *) "$@" ;;
  esac
}
make_template() { run "$maker" "$@"; }

work="$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/varnosk-loops-XXXXXX")"
trap 'rm -rf "$work"' EXIT
first=CCCCCCCCCCCC
second=HHHHHHHHHHHH
start=HIIIHIHHIIHC

# The reports a run alone prints, and the files each edit makes: every
# command from every content the file can have.
mkdir "$work/expected"
for from in start first second; do
  for run in show first second; do
    folder="$work/expected/$from-$run"
    mkdir "$folder"
    (
      cd "$folder"
      make_template a.tem 4x3 "$start" >/dev/null
      [ "$from" = start ] || run "$tool" a.tem -t "${!from}" >/dev/null
      if [ "$run" = show ]; then
        run "$tool" a.tem >report
      else
        run "$tool" a.tem -t "${!run}" >report
        mv a.tem "$work/expected/$run.tem"
      fi
    )
  done
done

# loop NAME [ARGUMENT...]: runs the tool on a.tem per_loop times, each run's
# output, error stream and exit status in out/NAME.N.
loop() {
  local name=$1
  shift
  for i in $(seq "$per_loop"); do
    set +e
    run "$tool" a.tem "$@" >"../out/$name.$i.out" 2>"../out/$name.$i.err"
    echo $? >"../out/$name.$i.rc"
    set -e
  done
}

failed=0
for pass in $(seq "$passes"); do
  dir="$work/pass$pass"
  mkdir -p "$dir/folder" "$dir/out"
  cd "$dir/folder"
  make_template a.tem 4x3 "$start" >/dev/null
  loop first -t "$first" &
  loop second -t "$second" &
  loop show &
  wait
  cd "$root"
  echo "pass $pass: $((per_loop * 3)) runs"
  python3 - "$dir" "$work/expected" <<'PY' || failed=1
import collections, os, re, sys

pass_dir, expected = sys.argv[1], sys.argv[2]

def text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace").replace("\r\n", "\n")

reports = {text(os.path.join(expected, d, "report"))
           for d in os.listdir(expected) if os.path.isdir(os.path.join(expected, d))}
banner_and_info = set()
for report in reports:
    banner_and_info.update(report.split("\n"))

def plain(line):
    # The times and sizes of a file a line names differ from run to run.
    line = re.sub(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC", "<time>", line)
    return re.sub(r"\b\d+ bytes\b", "<n> bytes", line)

tally = collections.Counter()
wrong = collections.Counter()
named = set()
out_dir = os.path.join(pass_dir, "out")
for entry in sorted(os.listdir(out_dir)):
    if not entry.endswith(".rc"):
        continue
    base = os.path.join(out_dir, entry[:-3])
    loop_name = entry.split(".")[0]
    status = int(text(base + ".rc").strip())
    out, err = text(base + ".out"), text(base + ".err")
    for word in re.findall(r'"([^"]+)"', out + err):
        named.add(os.path.basename(word.replace("\\", "/")))
    if status == 0 and out in reports and err == "":
        tally[(loop_name, "ok")] += 1
        continue
    lines = [l for l in out.split("\n") if l and l not in banner_and_info]
    lines += [l for l in err.split("\n") if l]
    key = "exit %d: %s" % (status, " | ".join(plain(l) for l in lines) or "(the report only)")
    tally[(loop_name, key)] += 1
    said = (out + err).lower()
    if "not found" in said:
        wrong["says not found"] += 1
    elif "ended early" in said:
        wrong["says a run ended early"] += 1
    elif status == 0:
        wrong["exit 0 without the whole report alone"] += 1

for (loop_name, key), count in sorted(tally.items()):
    print("  %-6s %4d  %s" % (loop_name, count, key))

folder = os.path.join(pass_dir, "folder")
with open(os.path.join(folder, "a.tem"), "rb") as f:
    content = f.read()
made = []
for edit in ("first", "second"):
    with open(os.path.join(expected, edit + ".tem"), "rb") as f:
        if f.read() == content:
            made.append(edit)
print("  template: " + ("as the %s edit makes it" % made[0] if made
                         else "WRONG: as neither edit makes it"))
if not made:
    wrong["template as neither edit makes it"] += 1
for left in sorted(set(os.listdir(folder)) - {"a.tem"}):
    if left in named:
        print("  left in the folder, named by a run: %s" % left)
    else:
        print("  WRONG: left in the folder, named by no run: %s" % left)
        wrong["file left that no run names"] += 1
for what, count in sorted(wrong.items()):
    print("  WRONG %4d  %s" % (count, what))
sys.exit(1 if wrong else 0)
PY
done
exit "$failed"
