# What the benchmark scripts share; sourced, with the project's folder as
# the working folder and `root` set to it.
#
#   runs N               N scaled by RUNS_SCALE (1 by default), 3 at least
#   build_for NAME T...  builds the targets T with the release preset in
#                        build/NAME (the static archive's program) and sets
#                        `build`, and `tool` to the program, or to VARNOSK
#                        where that names a tool built elsewhere
#   measure NAME RUNS COMMAND...
#                        hyperfine without a shell, after `warmup` runs (1
#                        unless the script sets it), JSON in NAME.json
#   report NAME          the median and mean of each command of NAME.json,
#                        and the ratio of its median to the first one's

scale="${RUNS_SCALE:-1}"
runs() { python3 -c "import sys; print(max(3, int(float(sys.argv[1]) * float(sys.argv[2]))))" "$1" "$scale"; }

build_for() {
  local name=$1
  shift
  build="$root/build/$name"
  local log="${TMPDIR:-/tmp}/varnosk-$name-build.log"
  cmake --preset release -B "$build" >"$log" 2>&1 && cmake --build "$build" --target "$@" >>"$log" 2>&1 ||
    { cat "$log"; exit 1; }
  if [ -n "${VARNOSK:-}" ]; then
    tool="$(realpath "$VARNOSK")"
  else
    tool="$build/varnosk"
  fi
}

measure() {
  local name="$1" count="$2"
  shift 2
  hyperfine -N --style basic --warmup "${warmup:-1}" --runs "$count" --export-json "$name.json" "$@" \
    2>&1 | grep -E '^(Benchmark|  Time)' || true
}

report() {
  python3 - "$1.json" <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
base = statistics.median(results[0]["times"])
for r in results:
    median = statistics.median(r["times"])
    print(f"  {r['command'][:64]:64s} median {median*1e3:9.3f} ms  mean {r['mean']*1e3:9.3f} ms  "
          f"x{median/base:6.3f}")
PY
}
