#!/usr/bin/env bash
# One fill from start to finish with nobody at the screen. The simulator runs
# without windows on free ports with the manual clock; curl plays the
# operator through the control API and a few lines of Python play the
# station master over UDP. Ends with "unattended fill: OK", or says what went
# wrong and exits 1.
#
#   SIMULATOR=path/to/SimuladorBombasQuendo examples/unattended_fill.sh
#
# Without SIMULATOR it runs build/SimuladorBombasQuendo of this tree.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
simulator=${SIMULATOR:-$here/../build/SimuladorBombasQuendo}
readonly start_time=2026-12-15T10:00:00
readonly log_name=simuladorlog_Quendo_151226.txt
readonly wait_steps=100   # tenths of a second: no wait lasts more than 10 s

work=$(mktemp -d "${TMPDIR:-/tmp}/unattended-fill.XXXXXX") || exit 1
sim_pid='' helper_pid=''

cleanup() {
  if [[ -n $sim_pid ]] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null
    for ((i = 0; i < 20; i++)); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  fi
  if [[ -n $helper_pid ]]; then kill "$helper_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

step() { echo "- $*"; }

fail() {
  echo "unattended fill: FAILED: $*" >&2
  if [[ -s $work/stderr ]]; then sed 's/^/  simulator: /' "$work/stderr" >&2; fi
  exit 1
}

expect() {  # expect WHAT ACTUAL EXPECTED
  [[ $2 == "$3" ]] || fail "$1 is '$2', expected '$3'"
}

[[ -x $simulator ]] || fail "no simulator at $simulator (build it, or set SIMULATOR)"

# The master, and a reader of the control API's answers, in one Python
# process that takes a request a line and answers on one line.
cat >"$work/helper.py" <<'EOF'
import json, socket, sys

def framed(body):
    frame = b"\x02" + body + b"\xf0"
    lrc = 0
    for b in frame:
        lrc ^= b
    return frame + b"%02X" % lrc

def decode(reply):
    # STX, address, body, 0xF0, two LRC digits, ETX.
    if len(reply) < 6 or reply[:2] != b"\x021" or reply[-1] != 3 or framed(reply[1:-4]) != reply[:-1]:
        return "bad-frame " + reply.hex()
    body = reply[2:-4]
    if body == b"\xf601\xf43100":
        return "none"
    if body == b"\xf612\x06":
        return "ack"
    if body[:3] == b"\xf602" and len(body) == 9 and body[6] == 0xF8:
        return "status %c %d" % (body[4], int(body[7:9]))
    if body[:4] == b"\xf609\xfe" and len(reply) == 100:
        r = reply  # volume with its decimals digit, start and end totalizers, price, hhmmss, ddmmyy
        volume = int(r[13:19]) * (1 if r[19:20] == b"3" else 10)
        return "sale %c %c %d %d %d %d %s %s" % (r[10], r[11], volume, int(r[21:29]), int(r[31:39]),
                                                 int(r[41:47]), r[48:54].decode(), r[54:60].decode())
    return "other " + reply.hex()

def field(keys):
    value = json.load(open(answers))
    for key in keys:
        value = value[int(key)] if isinstance(value, list) else value[key]
    return str(value).lower() if isinstance(value, bool) else str(value)

port, answers = int(sys.argv[1]), sys.argv[2]
master = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
master.settimeout(2.0)
for line in sys.stdin:
    words = line.split()
    if words[0] == "field":
        try:
            print(field(words[1:]))
        except (KeyError, IndexError, ValueError):
            print("missing")
    elif words[0] == "authorise":  # "10", pump and nozzle after 0xF7: answered by a later poll
        master.sendto(framed(b"1010\xf7" + words[1].encode() + words[2].encode()), ("127.0.0.1", port))
        print("sent")
    else:  # a status poll; the acknowledgement is a poll with ACK (0x06) at raw byte 5
        master.sendto(framed(b"1001\x06" if words[0] == "acknowledge" else b"1001"), ("127.0.0.1", port))
        try:
            print(decode(master.recvfrom(512)[0]))
        except socket.timeout:
            print("silence")
    sys.stdout.flush()
EOF

# ask REQUEST...: the helper's answer in $reply.
ask() {
  echo "$*" >&"${helper[1]}" || fail "the helper has ended"
  IFS= read -r -t 10 reply <&"${helper[0]}" || fail "no answer from the helper to '$*'"
}

# Polls until the module has nothing more to report; the reports in $reports.
poll_all() {
  reports=
  for ((n = 0; n < 20; n++)); do
    ask poll
    [[ $reply == none ]] && return 0
    reports+=${reports:+, }$reply
  done
  fail "module 1 never ran out of reports: $reports"
}

# api METHOD PATH [BODY]: the answer goes to $work/body; anything but 200 fails.
api() {
  local method=$1 path=$2 body=${3:-'{}'} status
  local args=(-sS --max-time 10 -o "$work/body" -w '%{http_code}' -X "$method")
  if [[ $method == POST ]]; then args+=(-H 'Content-Type: application/json' -d "$body"); fi
  status=$(curl "${args[@]}" "$control$path") || fail "$method $path: no answer"
  [[ $status == 200 ]] || fail "$method $path answered $status: $(cat "$work/body")"
}

# field KEY...: a value of the last answer, by keys and indexes, in $reply.
field() { ask field "$@"; }

advance() {
  api POST /clock/advance "{\"ms\": $1}"
  field now
  step "clock advanced $1 ms to $reply"
}

# --- Start-up: the two endpoints are announced on standard output. The
# files exist before the simulator starts: its background job opens them
# itself, and on a busy machine that may come after the loop's first read.
: >"$work/stdout"
: >"$work/stderr"
"$simulator" --headless --modules 1 --port 0 --control 0 --manual-clock \
  --clock-start "$start_time" --workdir "$work" --log-dir "$work" \
  >"$work/stdout" 2>"$work/stderr" &
sim_pid=$!
master_port='' control=''
for ((i = 0; i < wait_steps; i++)); do
  master_port=$(sed -n 's|^master: udp://127\.0\.0\.1:\([0-9]*\)$|\1|p' "$work/stdout")
  control=$(sed -n 's|^control: \(http://127\.0\.0\.1:[0-9]*/api/v1\)$|\1|p' "$work/stdout")
  [[ -n $master_port && -n $control ]] && break
  kill -0 "$sim_pid" 2>/dev/null || fail "the simulator ended at start-up"
  sleep 0.1
done
[[ -n $master_port && -n $control ]] || fail "the simulator did not announce its endpoints"
step "simulator up: master on udp port $master_port, control at $control"
coproc helper { exec python3 -u "$work/helper.py" "$master_port" "$work/body"; }
# shellcheck disable=SC2154 # helper_PID is set by coproc
helper_pid=$helper_PID

# --- Module 1 on, software authorisation; its first main tick reports the pumps idle.
api POST /modules/1/switch '{"on": true, "mode": "software"}'
field mode
expect "module 1 mode" "$reply" software
advance 1000
poll_all
expect "the reports after switch-on" "$reports" "status 1 12, status 2 12, status 3 12, status 4 12"
step "module 1 on in software mode; the master sees its 4 pumps idle"

api GET /modules/1/pumps/1
field nozzles 0 totalizer_ml
totalizer_before=$reply
field nozzles 0 price_per_litre
price_before=$reply

# --- The lift waits for the master's authorisation.
api POST /modules/1/pumps/1/nozzles/1/lift
field phase
expect "pump 1 phase after the lift" "$reply" lifted
advance 1000
poll_all
expect "the reports after the lift" "$reports" "status 1 3"
ask authorise 1 1
ask poll
expect "the reply to the poll after authorising" "$reply" "status 1 4"
step "nozzle 1 of pump 1 lifted; the master read 3 (awaiting) and authorised it: 4"

# --- Fuel runs from the next main tick, 122 ml per 100 ms pump tick: the
# ticks of 10:00:03.0 through 10:00:05.0 are 21.
advance 3000
poll_all
expect "the reports during the fill" "$reports" "status 1 6"
api GET /modules/1/pumps/1
field phase
expect "pump 1 phase" "$reply" dispensing
field volume_ml
expect "volume run" "$reply" 2562
step "fuel runs: $reply ml so far"

api POST /modules/1/pumps/1/nozzles/1/hang-up
advance 1000
api GET /modules/1/pumps/1
field report_code
expect "pump 1 report after the hang-up" "$reply" 7
field sale_volume_ml
volume=$reply
field nozzles 0 totalizer_ml
totalizer=$reply
expect "sale volume" "$volume" 2562
expect "totalizer after the fill" "$totalizer" $((totalizer_before + volume))
step "nozzle hung up: a sale of $volume ml waits; the totalizer is $totalizer ml"

# --- The master reads the sale report and acknowledges it.
ask poll
read -r kind pump nozzle sale_ml start_cl end_cl price hhmmss ddmmyy <<<"$reply"
expect "the reply to the poll after the hang-up" "$kind" sale
expect "sale pump/nozzle" "$pump/$nozzle" 1/1
expect "sale volume in the report (ml)" "$sale_ml" "$volume"
# Totalizers go out in hundredths of a litre, half up.
expect "start totalizer in the report" "$start_cl" $(((totalizer_before + 5) / 10))
expect "end totalizer in the report" "$end_cl" $(((totalizer + 5) / 10))
expect "price in the report" "$price" "$price_before"
expect "time and date of the report" "$hhmmss $ddmmyy" "100006 151226"
step "the master read the sale: $sale_ml ml, totalizer $start_cl -> $end_cl hundredths of a litre"
ask acknowledge
expect "the reply to the acknowledgement" "$reply" ack
step "the master acknowledged it"

# --- Orderly shutdown through the API; the new totalizer is on file.
api POST /shutdown
rc=''
for ((i = 0; i < wait_steps; i++)); do
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    wait "$sim_pid"
    rc=$?
    break
  fi
  sleep 0.1
done
[[ -n $rc ]] || fail "the simulator did not end after the shutdown request"
sim_pid=
expect "the simulator's exit code" "$rc" 0

data=$work/DadosBombas.txt
[[ -f $data ]] || fail "DadosBombas.txt was not written"
mapfile -t lines < <(tr -d '\r' <"$data")
expect "lines in DadosBombas.txt" "${#lines[@]}" 848
expect "the first nozzle's section" "${lines[*]:0:4}" "[VAK 1] [BOMBA 1] [BICO 1] Tot:"$'\t'"$totalizer"
grep -q -- "------------ FIM DO LOG ---------------" "$work/$log_name" ||
  fail "the log has no end line"
step "shut down (exit 0); DadosBombas.txt holds the totalizer, $totalizer ml"

echo "unattended fill: OK"
