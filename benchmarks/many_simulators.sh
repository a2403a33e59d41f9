#!/usr/bin/env bash
# Many windowless simulators side by side on this machine, each polled by its
# own master: how much memory and CPU each takes, and whether the masters
# still get their replies in time.
#
#   benchmarks/many_simulators.sh [--build DIR] [N] [SECONDS] [RATE]
#
# Starts N simulators (default 32) with 16 modules each, every one on its own
# UDP port, control port, working folder and log folder under a temporary
# folder; switches all their modules on through the control API; has
# fleet_master poll every module RATE times a second (default 20) for SECONDS
# (default 60), one master per simulator; meanwhile samples each simulator's
# resident memory every second and takes its CPU time before and after. Then
# stops them all with SIGTERM and checks each exits with 0 and leaves a
# DadosBombas.txt that loads whole (check_pump_data).
#
# Prints per simulator and in summary the resident memory (peak and at the
# end), the share of a core, the p99 and worst round trip, and whether every
# p99 is under P99_LIMIT_MS (default 5). Exits 1 when a simulator did not
# start, answered no poll or a broken reply, did not exit with 0 or left a
# pump data file that does not load; 2 for bad arguments or a missing build.
#
# Builds nothing. Needs, in the build folder (--build DIR, or VAK_BUILD_DIR,
# default build/ beside this folder) configured with the benchmarks on:
# SimuladorBombasQuendo-headless, fleet_master and check_pump_data; and curl
# and the companion library the program looks for (scripts/run.sh installs
# it). KEEP=1 keeps the temporary folder (it is always kept after a failure).
set -euo pipefail

readonly script=many_simulators
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=simulator_lib.sh
source "$here/simulator_lib.sh"  # takes --build DIR off the arguments
count=${1:-32}
seconds=${2:-60}
rate=${3:-20}
modules=16
p99_limit_ms=${P99_LIMIT_MS:-5}
start_timeout_s=60
exit_timeout_s=30

usage() { echo "usage: $0 [--build DIR] [N] [SECONDS] [RATE]" >&2; exit 2; }
[[ $count =~ ^[1-9][0-9]*$ && $seconds =~ ^[1-9][0-9]*$ && $rate =~ ^[0-9]+([.][0-9]+)?$ ]] || usage
fleet=$build/fleet_master
checker=$build/check_pump_data
need_build SimuladorBombasQuendo-headless fleet_master check_pump_data

use_work_folder many-simulators

# Without forking: a sampler that forked for each of 48 simulators every
# second would take the CPU it is there to measure.
rss_kb() {
  local key value rest
  while read -r key value rest; do
    if [[ $key == VmRSS: ]]; then echo "$value"; return; fi
  done </proc/"$1"/status 2>/dev/null
  echo 0
}
cpu_ticks() {
  local stat fields
  read -r stat </proc/"$1"/stat 2>/dev/null || { echo 0; return; }
  read -r -a fields <<<"${stat##*) }"
  echo $((fields[11] + fields[12]))  # utime and stime, fields 14 and 15 of the whole line
}
machine_ticks() {  # busy and total jiffies of all cores
  local user nice system idle iowait irq softirq steal rest
  read -r _ user nice system idle iowait irq softirq steal rest </proc/stat
  echo "$((user + nice + system + irq + softirq + steal)) $((user + nice + system + idle + iowait + irq + softirq + steal))"
}

echo "many_simulators: $count simulators x $modules modules, $rate polls/s per module, $seconds s"
echo "machine: $(nproc) cores; before the run:$(uptime | sed 's/.*load average/ load average/')"

# ---- start them all ----
declare -a api port
for ((i = 1; i <= count; i++)); do
  start_simulator "$work/sim$i" --modules $modules
  pids[i]=$started
done

# Each prints its endpoints once it serves them; then it must answer on its
# control API.
deadline=$((SECONDS + start_timeout_s))
for ((i = 1; i <= count; i++)); do
  await_endpoints "$work/sim$i" "${pids[i]}" $deadline "simulator $i"
  api[i]=$api_url
  port[i]=$master_port
  curl -sf -o /dev/null "${api[i]}/station" || die "simulator $i does not answer on ${api[i]}"
done

for ((i = 1; i <= count; i++)); do
  urls=()
  for ((m = 1; m <= modules; m++)); do urls+=("${api[i]}/modules/$m/switch"); done
  post_all "simulator $i switching its modules on" '{"on": true}' "${urls[@]}"
done
sleep 1

# ---- poll them all, sampling memory every second ----
declare -a cpu_before cpu_after rss_peak rss_end rss_sum
samples=0
for ((i = 1; i <= count; i++)); do
  cpu_before[i]=$(cpu_ticks "${pids[i]}")
  rss_peak[i]=0
  rss_sum[i]=0
done
read -r busy_before total_before < <(machine_ticks)
started=$EPOCHREALTIME
"$fleet" --seconds "$seconds" --rate "$rate" --modules $modules "${port[@]}" >"$work/fleet.txt" &
fleet_pid=$!
exec {idle}<> <(:)  # read -t on it sleeps without a fork
while alive $fleet_pid; do
  for ((i = 1; i <= count; i++)); do
    rss=$(rss_kb "${pids[i]}")
    ((rss > rss_peak[i])) && rss_peak[i]=$rss
    rss_sum[i]=$((rss_sum[i] + rss))
  done
  samples=$((samples + 1))
  # Every second, but the end of the run is seen within 0.1 s, so that the
  # CPU time is divided by the time it was taken in.
  for ((t = 0; t < 10; t++)); do
    alive $fleet_pid || break
    read -r -t 0.1 -u "$idle" || true
  done
done
fleet_rc=0
wait $fleet_pid || fleet_rc=$?
ended=$EPOCHREALTIME
read -r busy_after total_after < <(machine_ticks)
for ((i = 1; i <= count; i++)); do
  cpu_after[i]=$(cpu_ticks "${pids[i]}")
  rss_end[i]=$(rss_kb "${pids[i]}")
  ((rss_end[i] > rss_peak[i])) && rss_peak[i]=${rss_end[i]}
done
cat "$work/fleet.txt"
((fleet_rc == 0)) || fail "fleet_master: exit code $fleet_rc (a simulator answered nothing or a broken reply)"

# ---- stop them all, the orderly way ----
declare -a exit_code
for ((i = 1; i <= count; i++)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
deadline=$((SECONDS + exit_timeout_s))
for ((i = 1; i <= count; i++)); do
  while alive "${pids[i]}" && ((SECONDS <= deadline)); do sleep 0.1; done
  if alive "${pids[i]}"; then
    exit_code[i]=timeout
    kill -KILL "${pids[i]}" 2>/dev/null || true
  fi
  rc=0
  wait "${pids[i]}" || rc=$?
  exit_code[i]=${exit_code[i]:-$rc}
done
simulator_pids=("${pids[@]}")
pids=()

files=()
for ((i = 1; i <= count; i++)); do files+=("$work/sim$i/work/DadosBombas.txt"); done
loads=$("$checker" "${files[@]}" || true)

# ---- the figures ----
hz=$(getconf CLK_TCK)
{
  echo "elapsed $started $ended $hz $p99_limit_ms"
  echo "machine $busy_before $total_before $busy_after $total_after"
  for ((i = 1; i <= count; i++)); do
    load=$(grep -F -- "${files[i - 1]}: " <<<"$loads" | sed 's/.*: //')
    echo "sim $i ${simulator_pids[i - 1]} ${port[i]} $((rss_sum[i] / (samples > 0 ? samples : 1))) ${rss_peak[i]} ${rss_end[i]}" \
      "${cpu_before[i]} ${cpu_after[i]} ${exit_code[i]} ${load// /_}"
  done
  awk 'NF == 10 && $1 ~ /^[0-9]+$/ && $2 ~ /^[0-9]+$/ { print "fleet", $0 }' "$work/fleet.txt"
  sed -n 's/^master: \([0-9.]*\) s CPU.*/master \1/p' "$work/fleet.txt"
  awk '$1 == "total" { print "rate", $7 }' "$work/fleet.txt"
  echo "asked $rate"
} >"$work/figures.txt"

awk '
  $1 == "elapsed" { wall = $3 - $2; hz = $4; limit = $5 }
  $1 == "machine" { busy = $4 - $2; total = $5 - $3 }
  $1 == "sim" { n++; i = $2; port[i] = $4; mean[i] = $5; peak[i] = $6; end_[i] = $7
                cpu[i] = ($9 - $8) / hz / wall; code[i] = $10; load[i] = $11 }
  $1 == "fleet" { answered[$2] = $4; lost[$2] = $5; broken[$2] = $6; p99[$2] = $10; worst[$2] = $11 }
  $1 == "master" { master = $2 / wall }
  $1 == "rate" { kept = $2 }
  $1 == "asked" { asked = $2 }
  END {
    printf "\n%4s %6s %8s %8s %8s %7s %9s %9s %7s %5s %s\n", "sim", "port", "rss_mean", "rss_peak",
           "rss_end", "cpu", "p99", "worst", "lost", "exit", "pump data"
    printf "%4s %6s %8s %8s %8s %7s %9s %9s %7s %5s %s\n", "", "", "MiB", "MiB", "MiB", "% core", "ms",
           "ms", "", "", ""
    all_under = 1
    for (i = 1; i <= n; i++) {
      p = port[i]
      printf "%4d %6d %8.1f %8.1f %8.1f %7.2f %9.3f %9.3f %7d %5s %s\n", i, p, mean[i] / 1024, peak[i] / 1024,
             end_[i] / 1024, cpu[i] * 100, p99[p], worst[p], lost[p], code[i], load[i]
      rss_sum += mean[i]; if (peak[i] > rss_max) rss_max = peak[i]
      end_sum += end_[i]
      cpu_sum += cpu[i]; if (cpu[i] > cpu_max) cpu_max = cpu[i]
      if (p99[p] + 0 > p99_max) p99_max = p99[p]
      if (worst[p] + 0 > worst_max) worst_max = worst[p]
      if (!(p in p99) || answered[p] == 0 || p99[p] + 0 >= limit) all_under = 0
    }
    ncores = total / (wall * hz)
    printf "\nsummary of %d simulators over %.1f s:\n", n, wall
    printf "  resident memory: mean %.1f MiB, max %.1f MiB (peak); at the end mean %.1f MiB\n",
           rss_sum / n / 1024, rss_max / 1024, end_sum / n / 1024
    printf "  CPU: mean %.2f %%, max %.2f %% of a core; all simulators %.2f cores, the master %.2f cores\n",
           cpu_sum / n * 100, cpu_max * 100, cpu_sum, master
    printf "  machine: %.2f of %.0f cores busy (others: %.2f cores)\n", busy / total * ncores, ncores,
           busy / total * ncores - cpu_sum - master
    printf "  polls sent: %.2f a second per module of the %s asked (%.1f %%)\n", kept, asked,
           (asked > 0 ? kept / asked * 100 : 0)
    printf "  round trip: worst p99 %.3f ms, worst %.3f ms\n", p99_max, worst_max
    printf "  every p99 under %s ms: %s\n", limit, all_under ? "yes" : "NO"
  }' "$work/figures.txt"

for ((i = 1; i <= count; i++)); do
  [[ ${exit_code[i]} == 0 ]] || fail "simulator $i exit code ${exit_code[i]}: $(tail -n 3 "$work/sim$i/err")"
done
grep -q 'does not load' <<<"$loads" && fail "pump data that does not load:
$(grep 'does not load' <<<"$loads")"
exit $failed
