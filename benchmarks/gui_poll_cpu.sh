#!/usr/bin/env bash
# The program with its windows under a master that polls hard: the CPU it
# takes while a master polls module 1 RATE times a second for SECONDS.
#
#   benchmarks/gui_poll_cpu.sh [PROGRAM] [SECONDS] [RATE]
#
# PROGRAM defaults to build/SimuladorBombasQuendo of this tree, SECONDS to
# 20, RATE to 640. The program runs on a private X server (Xvfb, 96 dpi)
# with its main window shown, on a free master port (--port 0) in a
# temporary working and log folder; its control API (--control 0) switches
# module 1 on, whose window then shows as it does for the operator. A small
# Python master sends status polls of module 1 on a fixed schedule and counts
# the replies; the program's CPU is its user plus system time from
# /proc/PID/stat over the polling interval, as a share of one core.
# Needs Xvfb (package xvfb, installed by scripts/install-deps.sh), python3,
# curl, and the companion library the program looks for at start-up
# (/usr/lib/Quendo.dll or /usr/lib32/Quendo.dll, as scripts/run.sh installs).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program=${1:-$here/../build/SimuladorBombasQuendo}
seconds=${2:-20}
rate=${3:-640}

die() { echo "gui_poll_cpu: $*" >&2; exit 1; }
[[ -x $program ]] || die "no program at $program (build it first, or name it)"
command -v Xvfb >/dev/null || die "Xvfb is missing (scripts/install-deps.sh installs it)"
command -v python3 >/dev/null || die "python3 is missing"
command -v curl >/dev/null || die "curl is missing"

work=$(mktemp -d "${TMPDIR:-/tmp}/gui-poll-cpu.XXXXXX")
xvfb_pid='' sim_pid=''
cleanup() {
  if [[ -n $sim_pid ]] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    for ((i = 0; i < 50; i++)); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$sim_pid" 2>/dev/null || true
  fi
  if [[ -n $sim_pid ]]; then wait "$sim_pid" 2>/dev/null || true; fi
  if [[ -n $xvfb_pid ]]; then
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# A private X server on a free display number; it writes the number once it
# takes connections.
Xvfb -displayfd 3 -screen 0 1600x1200x24 -dpi 96 -nolisten tcp \
  3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for ((i = 0; i < 100; i++)); do
  [[ -s $work/display ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || die "Xvfb ended: $(cat "$work/xvfb.log")"
  sleep 0.1
done
[[ -s $work/display ]] || die "Xvfb did not start"
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY QT_QPA_PLATFORM=xcb

"$program" --modules 1 --port 0 --control 0 --workdir "$work" --log-dir "$work" \
  >"$work/stdout" 2>"$work/stderr" &
sim_pid=$!
port='' control=''
for ((i = 0; i < 100; i++)); do
  port=$(sed -n 's|^master: udp://127\.0\.0\.1:\([0-9]*\)$|\1|p' "$work/stdout")
  control=$(sed -n 's|^control: \(http://127\.0\.0\.1:[0-9]*/api/v1\)$|\1|p' "$work/stdout")
  [[ -n $port && -n $control ]] && break
  kill -0 "$sim_pid" 2>/dev/null || die "the program ended at start-up: $(cat "$work/stderr")"
  sleep 0.1
done
[[ -n $port && -n $control ]] || die "the program did not announce its endpoints"

status=$(curl -sS --max-time 10 -o "$work/switch" -w '%{http_code}' \
  -H 'Content-Type: application/json' -d '{"on": true}' "$control/modules/1/switch")
[[ $status == 200 ]] || die "switching module 1 on answered $status: $(cat "$work/switch")"
sleep 1.5  # the module's window shows on the next main tick

python3 - "$port" "$sim_pid" "$seconds" "$rate" <<'EOF'
import os, select, socket, sys, time

port, pid, seconds, rate = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])

def framed(body):
    frame = b"\x02" + body + b"\xf0"
    lrc = 0
    for b in frame:
        lrc ^= b
    return frame + b"%02X" % lrc

def cpu_seconds():
    # utime and stime are fields 14 and 15; the name in parentheses may hold blanks.
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

poll = framed(b"1001")  # a status poll of module 1
master = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
master.bind(("127.0.0.1", 0))
master.setblocking(False)
target = ("127.0.0.1", port)

sent = replies = 0
cpu_start, start = cpu_seconds(), time.monotonic()
end = start + seconds
next_send = start
while True:
    now = time.monotonic()
    if now >= end:
        break
    if now >= next_send:
        master.sendto(poll, target)
        sent += 1
        next_send = start + sent / rate
        continue
    ready, _, _ = select.select([master], [], [], min(next_send, end) - now)
    while ready:
        try:
            master.recvfrom(512)
            replies += 1
        except BlockingIOError:
            break
cpu_end, elapsed = cpu_seconds(), time.monotonic() - start
# The replies to the last polls, still on their way.
deadline = time.monotonic() + 0.5
while time.monotonic() < deadline:
    ready, _, _ = select.select([master], [], [], deadline - time.monotonic())
    if not ready:
        continue
    try:
        master.recvfrom(512)
        replies += 1
    except BlockingIOError:
        pass

print("polls sent:     %d in %.1f s (%.0f a second)" % (sent, elapsed, sent / elapsed))
print("replies:        %d" % replies)
print("program CPU:    %.1f %% of one core (%.2f s of %.1f s)"
      % (100.0 * (cpu_end - cpu_start) / elapsed, cpu_end - cpu_start, elapsed))
EOF
