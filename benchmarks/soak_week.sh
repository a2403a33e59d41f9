#!/usr/bin/env bash
# A simulated week of the busy profile on 16 modules with the example master
# (examples/soak/soak_master.cpp), as fast as the two can go on the manual
# clock: prints simulated hours per wall second, the customers served, and
# the simulator's CPU time and resident memory at the start of each simulated
# day, so that growth shows (the sales ledger keeps at most 100 000 records;
# a busy week makes about 80 000).
#
#   benchmarks/soak_week.sh [--days 7] [--seed 7] [--no-master]
#
# --no-master: no master at all; the modules in automatic mode serve the
# customers by themselves (going off-line after 50 s of silence, their sales
# stored in the ring and overwritten unread), and the clock is advanced a day
# at a time: the simulator's memory over the week at the least cost.
#
# SIMULATOR and SOAK_MASTER name the programs; without them, those of
# build/ in this tree.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
simulator=${SIMULATOR:-$here/../build/SimuladorBombasQuendo-headless}
master=${SOAK_MASTER:-$here/../build/soak_master}
days=7 seed=7 master_runs=1
while (($#)); do
  case $1 in
    --days) days=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --no-master) master_runs=0; shift ;;
    *) echo "usage: $0 [--days D] [--seed S] [--no-master]" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/soak-week.XXXXXX") || exit 1
sim=''
cleanup() {
  [[ -n $sim ]] && kill -TERM "$sim" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$simulator" --headless --modules 16 --port 0 --control 0 --manual-clock --clock-start 2026-12-28T00:00:00 \
  --workdir "$work" --log-dir "$work" --ready-file "$work/ready.json" >"$work/simulator.out" 2>"$work/simulator.err" &
sim=$!
for ((i = 0; i < 100; i++)); do [[ -s $work/ready.json ]] && break; sleep 0.1; done
port=$(sed -n 's/.*"master_port": *\([0-9]*\).*/\1/p' "$work/ready.json")
control=$(sed -n 's/.*"control_url": *"\([^"]*\)".*/\1/p' "$work/ready.json")

ticks=$(getconf CLK_TCK)
# CPU seconds (user + system) and resident KiB of the simulator.
cpu() { awk -v t="$ticks" '{ printf "%.1f", ($14 + $15) / t }' "/proc/$sim/stat"; }
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$sim/status"; }

echo "day  wall_s  sim_cpu_s  rss_kib  served"
start=$(date +%s%N)
elapsed() { awk -v n="$(date +%s%N)" -v s="$start" 'BEGIN { printf "%.1f", (n - s) / 1e9 }'; }
printf "%3d  %6.1f  %9s  %7s  %s\n" 0 0 "$(cpu)" "$(rss)" 0
if ((master_runs == 0)); then
  for ((m = 1; m <= 16; m++)); do
    curl -s -X POST "$control/modules/$m/switch" -d '{"on": true, "mode": "automatic"}' >/dev/null
  done
  curl -s -X POST "$control/autopilot" -d "{\"name\": \"busy\", \"seed\": $seed}" >/dev/null
  for ((d = 1; d <= days; d++)); do
    curl -s -X POST "$control/clock/advance" -d '{"ms": 86400000}' >/dev/null
    served=$(curl -s "$control/autopilot" | sed -n 's/.*"served":\([0-9]*\).*/\1/p')
    printf "%3d  %6.1f  %9s  %7s  %s\n" "$d" "$(elapsed)" "$(cpu)" "$(rss)" "$served"
  done
  echo "simulated hours per wall second: $(awk -v d="$days" -v w="$(elapsed)" 'BEGIN { printf "%.1f", d * 24 / w }')"
  curl -s -X POST "$control/shutdown" >/dev/null
  wait "$sim"
  sim=''
  exit 0
fi

# The master prints a line every simulated hour; at every 24th the
# simulator is measured.
"$master" --control "$control" --port "$port" --hours $((days * 24)) --seed "$seed" 2>&1 |
  while IFS= read -r line; do
    echo "$line" >>"$work/master.out"
    if [[ $line =~ ^hour\ ([0-9]+):\ ([0-9]+)\ served ]] && ((BASH_REMATCH[1] % 24 == 0)); then
      printf "%3d  %6.1f  %9s  %7s  %s\n" $((BASH_REMATCH[1] / 24)) "$(elapsed)" \
        "$(cpu)" "$(rss)" "${BASH_REMATCH[2]}"
    fi
  done
wall=$(elapsed)
echo
grep -E "^(simulated|customers|master|verdict)" "$work/master.out"
echo "simulated hours per wall second: $(awk -v d="$days" -v w="$wall" 'BEGIN { printf "%.1f", d * 24 / w }')"
echo "simulator CPU: $(cpu) s over $(printf '%.1f' "$wall") s of wall time; resident memory at the end: $(rss) KiB"
curl -s -X POST "$control/shutdown" >/dev/null
wait "$sim"
sim=''
