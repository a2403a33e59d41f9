#!/usr/bin/env bash
# Whether the master is still served while the manual clock is advanced a
# whole day with every pump dispensing: the master's poll round trips during
# one `POST /api/v1/clock/advance {"ms": 86400000}` beside those without it,
# in one run.
#
#   benchmarks/advance_latency.sh [--build DIR] [RATE]
#
# Starts the windowless simulator with 16 modules and the manual clock on
# free ports in a temporary folder; through the control API switches every
# module on in automatic mode and lifts nozzle 1 of its four pumps; lets
# fleet_master read the authorisations while the clock moves three seconds,
# so that all 64 pumps dispense; then has advance_master poll the modules in
# turn, RATE polls a second in all (default 1000), for two seconds, ask for
# the day's advance and poll on until it is answered. Prints the polls'
# round trip p50, p99 and worst without the advance and during it, their
# ratios, how long the advance took, whether the p99 during it is under
# P99_LIMIT_MS (default 5), and how long the orderly stop (SIGTERM) takes
# when it is asked while another day's advance runs.
#
# Exits 1 when the simulator did not start, the pumps did not all dispense,
# the advance was not answered with 200, a reply was broken, no poll was
# answered during the advance, or the simulator did not exit with 0; 2 for
# bad arguments or a missing build. Its timings decide nothing.
#
# Builds nothing. Needs, in the build folder (--build DIR, or VAK_BUILD_DIR,
# default build/ beside this folder) configured with the benchmarks on:
# SimuladorBombasQuendo-headless, fleet_master and advance_master; and curl
# and the companion library the program looks for (scripts/run.sh installs
# it). KEEP=1 keeps the temporary folder (it is always kept after a failure).
set -euo pipefail

readonly script=advance_latency
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=simulator_lib.sh
source "$here/simulator_lib.sh"  # takes --build DIR off the arguments
rate=${1:-1000}
readonly modules=16 pumps=4 day_ms=86400000
readonly clock_start=2026-12-15T10:00:00
readonly settle_advances=3   # one-second advances while the master reads the authorisations
p99_limit_ms=${P99_LIMIT_MS:-5}
readonly start_timeout_s=30 exit_timeout_s=30
readonly stop_after_s=0.1   # the stop is asked this long after a second day's advance

usage() { echo "usage: $0 [--build DIR] [RATE]" >&2; exit 2; }
[[ $rate =~ ^[0-9]+([.][0-9]+)?$ ]] || usage
fleet=$build/fleet_master
master=$build/advance_master
need_build SimuladorBombasQuendo-headless fleet_master advance_master

use_work_folder advance-latency

echo "advance_latency: $modules modules, every pump dispensing, one advance of $day_ms ms," \
  "$rate polls/s"
echo "machine: $(nproc) cores;$(uptime | sed 's/.*load average/ load average/')"

# ---- start ----
start_simulator "$work" --modules $modules --manual-clock --clock-start $clock_start
sim_pid=$started
pids=("$sim_pid")
await_endpoints "$work" "$sim_pid" $((SECONDS + start_timeout_s)) "the simulator"
api=$api_url
port=$master_port

# ---- every module on, every pump's nozzle 1 lifted, every fill authorised ----
switches=() lifts=()
for ((m = 1; m <= modules; m++)); do
  switches+=("$api/modules/$m/switch")
  for ((p = 1; p <= pumps; p++)); do lifts+=("$api/modules/$m/pumps/$p/nozzles/1/lift"); done
done
post_all "switching the modules on" '{"on": true, "mode": "automatic"}' "${switches[@]}"
post_all "lifting the nozzles" '' "${lifts[@]}"
# In automatic mode each module authorises its lifted pumps by itself, and
# a pump dispenses once the master has read that report.
"$fleet" --rate 20 --modules $modules --seconds $((settle_advances + 1)) "$port" >"$work/settle" &
fleet_pid=$!
for ((k = 0; k < settle_advances; k++)); do
  sleep 0.5
  post_all "advancing the clock a second" '{"ms": 1000}' "$api/clock/advance"
done
wait $fleet_pid || die "fleet_master while settling: $(cat "$work/settle")"
dispensing=0
for ((m = 1; m <= modules; m++)); do
  n=$(curl -s --max-time 10 "$api/modules/$m" | grep -Eo '"phase": ?"dispensing"' | wc -l)
  dispensing=$((dispensing + n))
done
((dispensing == modules * pumps)) || die "only $dispensing of $((modules * pumps)) pumps dispense"
echo "pumps dispensing: $dispensing"

# ---- the day's advance under a polling master ----
rc=0
"$master" --rate "$rate" --modules $modules --before-s 2 --ms $day_ms "$port" "$api" \
  >"$work/master.txt" || rc=$?
cat "$work/master.txt"
((rc == 0)) || die "advance_master: exit code $rc"
awk -v limit="$p99_limit_ms" '$1 == "during" { p99 = $8 }
  END { printf "p99 during the advance under %s ms: %s\n", limit,
               (p99 + 0 < limit ? "yes" : "NO") }' "$work/master.txt"

# ---- the orderly stop, asked while another day's advance runs ----
curl -s -o /dev/null --max-time $exit_timeout_s -H 'Content-Type: application/json' \
  -d "{\"ms\": $day_ms}" "$api/clock/advance" &
curl_pid=$!
sleep $stop_after_s
stop_started=$EPOCHREALTIME
kill -TERM "$sim_pid"
deadline=$((SECONDS + exit_timeout_s))
while alive "$sim_pid" && ((SECONDS <= deadline)); do sleep 0.02; done
alive "$sim_pid" && die "the simulator did not stop within $exit_timeout_s s"
code=0
wait "$sim_pid" || code=$?
pids=()
stop_ended=$EPOCHREALTIME
wait $curl_pid || true
awk -v a="$stop_started" -v b="$stop_ended" -v s="$stop_after_s" \
  'BEGIN { printf "orderly stop asked %s s into a day'"'"'s advance: %.3f s\n", s, b - a }'
((code == 0)) || die "the simulator exited with $code: $(tail -n 3 "$work/err")"
