#!/usr/bin/env bash
# Where the .deb's dynamically linked program spends its time against the
# static one, for an information run on the shipped sample. Run by hand,
# never by the tests:   bash bench/linking.sh       (RUNS=3000 by default)
#
# Builds, each in build/bench-linking/<name>:
#   static-pie    the release preset: the hardened static PIE of the archive
#   static        the same linked as a plain static program (no PIE)
#   deb           the deb preset: the .deb's program, with Debian's flags
#   deb-lazy      the same bound lazily (-Wl,-z,lazy instead of -z now)
#   deb-static-libstdc++  libstdc++ and libgcc linked in, the rest shared
#                 (not what Debian does: it is here to show their share)
# and measures each side by side with hyperfine (-N, no shell; medians),
# and once each under valgrind's callgrind (instructions, and those in the
# dynamic loader), /usr/bin/time (minor page faults) and LD_DEBUG=statistics
# (relocations).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

bash .ci/install cmake ninja-build g++ libacl1-dev libattr1-dev libstb-dev dpkg-dev file hyperfine \
  valgrind time zlib1g-dev >/dev/null

runs="${RUNS:-3000}"
out="$root/build/bench-linking"
mkdir -p "$out"
log="$out/build.log"
: >"$log"
ldflags=$(dpkg-buildflags --get LDFLAGS)

# variant NAME PRESET [LDFLAGS] [CMAKE OPTION...]: builds the preset's
# program in build/bench-linking/NAME, with LDFLAGS for its link.
variant() {
  local name=$1 preset=$2 flags=${3:-} dir="$out/$1"
  shift 3 || shift $#
  if [ -n "$flags" ]; then
    LDFLAGS="$flags" cmake --preset "$preset" -B "$dir" --fresh "$@" >>"$log" 2>&1
  else
    (unset LDFLAGS; cmake --preset "$preset" -B "$dir" --fresh "$@" >>"$log" 2>&1)
  fi
  cmake --build "$dir" --target varnosk >>"$log" 2>&1 || { cat "$log"; exit 1; }
  strip -o "$out/$name.bin" "$dir/varnosk"
}
echo "== building (log: $log)"
variant static-pie release
variant static release "" -DVARNOSK_HARDENING=OFF
variant deb deb
variant deb-lazy deb "$ldflags -Wl,-z,lazy"
variant deb-static-libstdc++ deb "$ldflags -static-libstdc++ -static-libgcc"
names=(static-pie static deb deb-lazy deb-static-libstdc++)

work="$(mktemp -d "${TMPDIR:-/tmp}/varnosk-bench-linking-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp examples/hill01.tem "$work/info.tem"
cd "$work"

for name in "${names[@]}"; do
  printf '%-22s %s\n' "$name" "$(file -b "$out/$name.bin" | cut -d, -f1-2,4 | sed 's/ELF 64-bit LSB //')"
  readelf -dW "$out/$name.bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/    needs \1/p'
done

# The runs are made in rounds, each measuring every program in turn, so that
# a change in the machine's load meets all of them alike.
rounds=10
echo "== information run, $runs runs each, in $rounds rounds"
commands=()
for name in "${names[@]}"; do commands+=("$out/$name.bin info.tem"); done
for round in $(seq "$rounds"); do
  hyperfine -N --style none --warmup 20 --runs $((runs / rounds)) --export-json "times-$round.json" \
    "${commands[@]}" >/dev/null 2>&1
done

echo "== instructions (callgrind), page faults (minor), relocations (LD_DEBUG=statistics)"
for name in "${names[@]}"; do
  valgrind --tool=callgrind --callgrind-out-file="$name.callgrind" "$out/$name.bin" info.tem \
    >/dev/null 2>&1
  faults=$(/usr/bin/time -f %R "$out/$name.bin" info.tem 2>&1 >/dev/null | tail -n 1)
  relocations=$(LD_DEBUG=statistics "$out/$name.bin" info.tem 2>&1 >/dev/null |
    sed -n 's/.*final number of relocations: *//p' | head -n 1)
  echo "$name ${faults} ${relocations:-0}" >>counts.txt
done

python3 - "${names[@]}" <<'PY'
import glob, json, re, statistics, subprocess, sys

names = sys.argv[1:]
samples, cpu = {}, {}
for path in sorted(glob.glob("times-*.json")):
    for r in json.load(open(path))["results"]:
        name = r["command"].split()[0].rsplit("/", 1)[1][:-4]
        samples.setdefault(name, []).extend(r["times"])
        cpu.setdefault(name, []).append(r["user"] + r["system"])
times = {name: statistics.median(values) for name, values in samples.items()}
cpu = {name: statistics.median(values) for name, values in cpu.items()}
counts = {line.split()[0]: line.split()[1:] for line in open("counts.txt")}

def instructions(name):
    """All instructions of the run, and those of the dynamic loader's start
    (_dl_start with all it calls: loading, relocating, binding; the
    libraries' constructors run after it)."""
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", name + ".callgrind"],
                          capture_output=True, text=True).stdout
    total = int(re.search(r"([\d,]+) \(100.0%\)\s+PROGRAM TOTALS", text).group(1).replace(",", ""))
    loader = re.search(r"^\s*([\d,]+) \([^)]*\)\s+\S*:_dl_start \[", text, re.M)
    return total, int(loader.group(1).replace(",", "")) if loader else 0

base = times["static-pie"]
cpu_base = cpu["static-pie"]
print(f"{'':22s} {'median':>9s} {'x static PIE':>12s} {'cpu':>9s} {'x':>5s} {'instructions':>12s}"
      f" {'in ld.so':>9s} {'faults':>6s} {'relocs':>6s}")
for name in names:
    total, loader = instructions(name)
    faults, relocations = counts[name]
    print(f"{name:22s} {times[name]*1e3:6.3f} ms {times[name]/base:12.2f} {cpu[name]*1e3:6.3f} ms"
          f" {cpu[name]/cpu_base:5.2f} {total:12,d} {loader:9,d} {faults:>6s} {relocations:>6s}")
print("median: wall-clock time of a run; cpu: user and system time (medians of the rounds' means)")
PY
