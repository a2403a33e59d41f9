# What the benchmark scripts that run windowless simulators share: the build
# folder, the check for what they need, starting a simulator and reading the
# endpoints it prints, POSTs that must all be answered with 200, and the end
# of the simulators still running when the script ends.
#
# Sourced, not run, right after the script has set `script` (the name its
# messages start with) and `here` (its own folder), with the script's
# arguments as they came: a leading --build DIR is taken off them. Sets
# `build` (that folder, else VAK_BUILD_DIR, else build/ beside this folder)
# and `simulator`, the windowless program in it. The script keeps in `pids`
# the simulators it has not waited for yet.

# The variables it sets are read, and those it reads set, by the script that
# sources it.
# shellcheck shell=bash disable=SC2034,SC2154

build=${VAK_BUILD_DIR:-$here/../build}
if [[ ${1:-} == --build ]]; then
  build=${2:?--build needs a folder}
  shift 2
fi
simulator=$build/SimuladorBombasQuendo-headless
pids=()
failed=0

need() { echo "$script: $*" >&2; exit 2; }

# fail MESSAGE: says MESSAGE, and the script goes on to fail in the end (it
# keeps its temporary folder). die MESSAGE: the same, and ends the script
# with 1 at once.
fail() {
  echo "$script: $*" >&2
  failed=1
}
die() {
  fail "$@"
  exit 1
}

# need_build PROGRAM...: each program in the build folder, curl, and the
# companion library the simulator looks for; else ends the script with 2,
# saying how to get them.
need_build() {
  local f
  for f in "$@"; do
    [[ -x $build/$f ]] || need "no $build/$f: build it first with the benchmarks on, e.g.
  cmake -S . -B build -G Ninja &&
  ninja -C build $*
or give the build folder with --build DIR or VAK_BUILD_DIR"
  done
  command -v curl >/dev/null || need "needs curl (scripts/install-deps.sh installs it)"
  [[ -e /usr/lib/Quendo.dll || -e /usr/lib32/Quendo.dll ]] ||
    need "needs the companion library in /usr/lib/Quendo.dll (scripts/run.sh installs it)"
}

# Whether a child still runs (an exited child stays a zombie until waited
# for, and kill -0 would still find it).
alive() {
  local stat
  [[ -r /proc/$1/stat ]] || return 1
  read -r stat </proc/"$1"/stat 2>/dev/null || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

# use_work_folder NAME: a new temporary folder NAME.XXXXXX in `work`, which
# goes when the script ends, and the simulators with it.
use_work_folder() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  trap cleanup EXIT
}

# On exit: every simulator in `pids` is asked to stop and killed when it has
# not within five seconds; the temporary folder goes, unless the run failed
# or KEEP=1.
cleanup() {
  local pid t
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for ((t = 0; t < 50; t++)); do alive "$pid" || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [[ $failed == 0 && ${KEEP:-0} != 1 ]]; then rm -rf "$work"; else echo "kept $work" >&2; fi
}

# start_simulator DIR OPTION...: the windowless simulator with OPTION... on
# free ports, its working folder DIR/work, its logs in DIR/log, its standard
# output and error in DIR/out and DIR/err. Its process id in `started`.
start_simulator() {
  local dir=$1
  shift
  mkdir -p "$dir/work" "$dir/log"
  "$simulator" --headless --port 0 --control 0 --workdir "$dir/work" --log-dir "$dir/log" "$@" \
    >"$dir/out" 2>"$dir/err" &
  started=$!
}

# await_endpoints DIR PID DEADLINE NAME: waits until the simulator PID
# started in DIR has printed where it serves, which it does once it serves;
# ends the script with 1, saying NAME did not start, when it ends first or
# SECONDS passes DEADLINE. Sets `api_url` (its control API) and
# `master_port` (its UDP port on 127.0.0.1).
await_endpoints() {
  local dir=$1 pid=$2 deadline=$3 name=$4
  until grep -q '^control: ' "$dir/out" 2>/dev/null; do
    if ! alive "$pid" || ((SECONDS > deadline)); then
      die "$name did not start: $(cat "$dir/err")"
    fi
    sleep 0.1
  done
  api_url=$(sed -n 's/^control: //p' "$dir/out")
  master_port=$(sed -n 's|^master: udp://127.0.0.1:||p' "$dir/out")
}

# post_all WHAT BODY URL...: one POST of BODY to each URL (WHAT names them in
# a failure, which ends the script with 1); every answer must be 200.
post_all() {
  local what=$1 body=$2 codes
  shift 2
  local urls=() url
  for url in "$@"; do urls+=(-o /dev/null "$url"); done
  codes=$(curl -s --max-time 30 -w '%{http_code} ' -H 'Content-Type: application/json' -d "$body" \
    "${urls[@]}") || true
  [[ $codes == "$(printf '200 %.0s' $(seq $#))" ]] || die "$what: answered $codes"
}
