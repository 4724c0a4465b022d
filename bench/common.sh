# What the benchmark scripts share; sourced, with the project's folder as
# the working folder and `root` set to it.
#
#   runs N               N scaled by RUNS_SCALE (1 by default), 3 at least
#   build_for NAME T...  builds the targets T with the release preset in
#                        build/NAME (the static archive's program) and sets
#                        `build`, and `tool` to the program, or to VARNOSK
#                        where that names a tool built elsewhere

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
