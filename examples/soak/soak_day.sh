#!/usr/bin/env bash
# Soaks a master: the simulator runs 16 modules without windows on the
# manual clock from noon of the last day of the year, the autopilot's busy
# customers come and go, and the example master (soak_master) polls,
# authorises, books every sale, posts its books and passes or fails on the
# simulator's verdict. The run crosses midnight, the month's and the year's
# end; two modules send duplicate replies.
#
#   examples/soak/soak_day.sh [--hours 24] [--seed 7] [--twice] [--keep DIR]
#
#   --twice   runs the same day twice, side by side, and compares the two
#             sales ledgers byte for byte: the same seed and the same master
#             give the same ledger.
#   --keep    leaves the working folders (ledgers, books, logs) in DIR.
#
# SIMULATOR and SOAK_MASTER name the programs; without them, those of
# build/ in this tree. Exits 0 when every run passed.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
simulator=${SIMULATOR:-$here/../../build/SimuladorBombasQuendo-headless}
master=${SOAK_MASTER:-$here/../../build/soak_master}
hours=24 seed=7 twice=0 keep=''
while (($#)); do
  case $1 in
    --hours) hours=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --twice) twice=1; shift ;;
    --keep) keep=$2; shift 2 ;;
    *) echo "usage: $0 [--hours H] [--seed S] [--twice] [--keep DIR]" >&2; exit 2 ;;
  esac
done

work=${keep:-$(mktemp -d "${TMPDIR:-/tmp}/soak.XXXXXX")} || exit 1
mkdir -p "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  wait 2>/dev/null
  if [[ -z $keep ]]; then rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# One run in folder $1: the simulator, the master, the shutdown.
run() {
  local dir=$1
  mkdir -p "$dir"
  "$simulator" --headless --modules 16 --port 0 --control 0 --manual-clock \
    --clock-start 2026-12-31T12:00:00 --workdir "$dir" --log-dir "$dir" \
    --ledger "$dir/ledger.jsonl" --ready-file "$dir/ready.json" >"$dir/simulator.out" 2>"$dir/simulator.err" &
  local sim=$!
  for ((i = 0; i < 100; i++)); do [[ -s $dir/ready.json ]] && break; sleep 0.1; done
  if [[ ! -s $dir/ready.json ]]; then
    echo "$dir: the simulator did not start:" >&2
    cat "$dir/simulator.err" >&2
    return 1
  fi
  local port control
  port=$(sed -n 's/.*"master_port": *\([0-9]*\).*/\1/p' "$dir/ready.json")
  control=$(sed -n 's/.*"control_url": *"\([^"]*\)".*/\1/p' "$dir/ready.json")
  "$master" --control "$control" --port "$port" --hours "$hours" --seed "$seed" --books "$dir/books.json" \
    >"$dir/master.out" 2>&1
  local verdict=$?
  curl -s -X POST "$control/shutdown" >/dev/null
  wait "$sim"
  local exit_code=$?
  cat "$dir/master.out"
  if ((exit_code != 0)); then
    echo "$dir: the simulator ended with $exit_code" >&2
    return 1
  fi
  return $verdict
}

started=$(date +%s%N)
status=0
if ((twice)); then
  run "$work/first" >"$work/first.txt" 2>&1 &
  first=$!
  run "$work/second" >"$work/second.txt" 2>&1 &
  second=$!
  wait $first || status=1
  wait $second || status=1
  echo "== first run"; cat "$work/first.txt"
  echo "== second run"; cat "$work/second.txt"
  if cmp -s "$work/first/ledger.jsonl" "$work/second/ledger.jsonl"; then
    echo "the two ledgers are the same, byte for byte ($(wc -l <"$work/first/ledger.jsonl") records)"
  else
    echo "the two ledgers differ:" >&2
    diff "$work/first/ledger.jsonl" "$work/second/ledger.jsonl" | head -20 >&2
    status=1
  fi
  dirs=("$work/first" "$work/second")
else
  run "$work/day" || status=1
  dirs=("$work/day")
fi

# A day from noon crosses midnight into the new year: the traffic log
# changes its name with the date.
if awk -v h="$hours" 'BEGIN { exit !(h >= 12) }'; then
  for dir in "${dirs[@]}"; do
    for log in simuladorlog_Quendo_311226.txt simuladorlog_Quendo_010127.txt; do
      if [[ ! -s $dir/$log ]]; then
        echo "$dir: no daily log $log" >&2
        status=1
      fi
    done
  done
fi
echo "soak of $hours simulated hours: $( ((status == 0)) && echo passed || echo FAILED) in $(( ($(date +%s%N) - started) / 1000000000 )) s"
exit $status
