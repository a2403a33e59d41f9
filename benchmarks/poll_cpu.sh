#!/usr/bin/env bash
# CPU per answered poll while a master polls 16 modules RATE times a second
# each (default 40, so 640 polls a second) for SECONDS (default 20):
#   (0) the machine's floor: udp_echo_floor, a bare blocking receive and a
#       fixed reply, under the same master; what waking a blocked receive
#       and two system calls cost here, which no program avoids,
#   (a) the core exchange alone (bench_exchange --cpu-only),
#   (b) the windowless simulator,
#   (c) the simulator with its windows shown under Xvfb and the traffic
#       analysis window open.
# All in one run, with the ratios of (c) to (b) and of (b) to (0) and the
# share of one core each takes.
#
#   benchmarks/poll_cpu.sh [BUILD_DIR] [SECONDS] [RATE]
#
# Needs the build (programs, bench_exchange and udp_echo_floor), Xvfb and
# xdotool (the script installs them through scripts/install-deps.sh),
# python3, curl and the companion library the program looks for
# (scripts/run.sh installs it).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build}
seconds=${2:-20}
rate=${3:-40}
modules=16

die() { echo "poll_cpu: $*" >&2; exit 1; }
"$here/../scripts/install-deps.sh" xvfb xauth xdotool >/dev/null
for f in SimuladorBombasQuendo SimuladorBombasQuendo-headless bench_exchange udp_echo_floor; do
  [[ -x $build/$f ]] || die "no $build/$f (build with benchmarks on)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/poll-cpu.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  sleep 1
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

cat > "$work/master.py" <<'PY'
import socket, sys, time
port, modules, rate, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
def frame(module):
    body = bytes([0x02, 0x31 + module]) + b"001\xf0"
    lrc = 0
    for c in body: lrc ^= c
    return body + b"%02X" % lrc
frames = [frame(m) for m in range(modules)]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.5)
period = 1.0 / (rate * modules)
answered, worst, start = 0, 0.0, time.monotonic()
k = 0
while True:
    due = start + k * period
    now = time.monotonic()
    if due - start >= seconds: break
    if due > now: time.sleep(due - now)
    sent = time.monotonic()
    s.sendto(frames[k % modules], ("127.0.0.1", port))
    try:
        s.recv(200)
        answered += 1
        worst = max(worst, time.monotonic() - sent)
    except socket.timeout:
        pass
    k += 1
print(answered, k, "%.3f" % (worst * 1000))
PY

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Polls the program PID on PORT, prints
# "<cpu us per poll> <share of a core %> <answered>/<sent> <worst ms>".
poll() {
  local pid=$1 port=$2
  local hz before after result
  hz=$(getconf CLK_TCK)
  before=$(cpu_ticks "$pid")
  result=$(python3 "$work/master.py" "$port" $modules "$rate" "$seconds")
  after=$(cpu_ticks "$pid")
  read -r answered sent worst <<<"$result"
  awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" -v a="$answered" -v n="$sent" -v w="$worst" \
    'BEGIN { cpu = t / hz * 1e6; printf "%.1f %.2f %d/%d %s\n", (a > 0 ? cpu / a : 0), cpu / (s * 1e6) * 100, a, n, w }'
}

# Starts a program, switches every module on, polls (see poll).
measure() {
  local name=$1; shift
  local out="$work/$name.out"
  mkdir -p "$work/$name"
  "$@" --modules $modules --port 0 --control 0 --workdir "$work/$name" --log-dir "$work/$name" \
    >"$out" 2>"$work/$name.err" &
  local pid=$!
  pids+=("$pid")
  for ((i = 0; i < 100; i++)); do grep -q '^control: ' "$out" 2>/dev/null && break; sleep 0.1; done
  local api port
  api=$(sed -n 's/^control: //p' "$out")
  port=$(sed -n 's|^master: udp://127.0.0.1:||p' "$out")
  [[ -n $api && -n $port ]] || die "$name did not start: $(cat "$work/$name.err")"
  # Opened first: the module windows that switching on shows would cover the menu.
  if [[ $name == windows ]]; then open_traffic_window; fi
  for ((m = 1; m <= modules; m++)); do curl -s -o /dev/null -d '{"on": true}' "$api/modules/$m/switch"; done
  sleep 1
  poll "$pid" "$port"
  curl -s -o /dev/null -d '' "$api/shutdown" || true
}

# The bare echo under the same master (see poll), stopped afterwards.
measure_floor() {
  local out="$work/floor.out"
  "$build/udp_echo_floor" 0 >"$out" 2>"$work/floor.err" &
  local pid=$!
  pids+=("$pid")
  for ((i = 0; i < 100; i++)); do grep -q '^master: ' "$out" 2>/dev/null && break; sleep 0.1; done
  local port
  port=$(sed -n 's|^master: udp://127.0.0.1:||p' "$out")
  [[ -n $port ]] || die "udp_echo_floor did not start: $(cat "$work/floor.err")"
  sleep 1
  poll "$pid" "$port"
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# The traffic window, from the main window's menu: Ferramentas, then its
# third item.
open_traffic_window() {
  local window
  for ((i = 0; i < 50; i++)); do
    window=$(xdotool search --name "Simulador de Bombas" 2>/dev/null | head -n1) && [[ -n $window ]] && break
    sleep 0.2
  done
  [[ -n ${window:-} ]] || die "the main window did not show"
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  xdotool mousemove --window "$window" 90 10 click 1
  sleep 0.5
  xdotool key Down Down Down Return
  for ((i = 0; i < 25; i++)); do
    xdotool search --name "Análise de Tráfego" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  echo "poll_cpu: warning: the traffic window did not open" >&2
}

core=$("$build/bench_exchange" --cpu-only | sed -n 's/.*CPU per answered poll \([0-9.]*\) us/\1/p')
floor=$(measure_floor)
headless=$(measure headless "$build/SimuladorBombasQuendo-headless" --headless)

Xvfb -displayfd 3 -screen 0 1600x1200x24 -dpi 96 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=("$!")
for ((i = 0; i < 100; i++)); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
windows=$(measure windows "$build/SimuladorBombasQuendo")

rate_total=$((rate * modules))
printf '%d modules x %d polls/s = %d polls/s for %d s\n' $modules "$rate" $rate_total "$seconds"
read -r fus fpct fans fworst <<<"$floor"
read -r hus hpct hans hworst <<<"$headless"
read -r wus wpct wans wworst <<<"$windows"
printf '(0) bare UDP echo:          %6.1f us CPU per answered poll, %5.2f %% of a core, answered %s, worst round trip %s ms\n' \
  "$fus" "$fpct" "$fans" "$fworst"
printf '(a) core exchange:          %6.2f us CPU per answered poll (%.2f %% of a core at %d polls/s)\n' \
  "$core" "$(awk -v c="$core" -v r=$rate_total 'BEGIN { print c * r / 1e4 }')" $rate_total
printf '(b) windowless simulator:   %6.1f us CPU per answered poll, %5.2f %% of a core, answered %s, worst round trip %s ms\n' \
  "$hus" "$hpct" "$hans" "$hworst"
printf '(c) windows + traffic view: %6.1f us CPU per answered poll, %5.2f %% of a core, answered %s, worst round trip %s ms\n' \
  "$wus" "$wpct" "$wans" "$wworst"
awk -v b="$hus" -v c="$wus" 'BEGIN { printf "(c)/(b): %.2f  (goal: within 2x, and (c) under 3 %% of a core)\n", (b > 0 ? c / b : 0) }'
awk -v f="$fus" -v b="$hus" 'BEGIN { printf "(b)/(0): %.2f  (the simulator against the bare wake-up and reply of this machine)\n", (f > 0 ? b / f : 0) }'
