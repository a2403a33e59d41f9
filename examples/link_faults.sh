#!/usr/bin/env bash
# A master against a bad line: module 1 drops about a quarter of its replies
# and sends a tenth with a wrong LRC, from seed 7. The master polls 80
# times and notes what came back; a second simulator with the same seed
# gives the very same line; the traffic marks exactly the struck replies.
# Ends with "link faults: OK", or says what went wrong and exits 1.
#
#   SIMULATOR=path/to/SimuladorBombasQuendo examples/link_faults.sh
#
# Without SIMULATOR it runs build/SimuladorBombasQuendo of this tree.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
simulator=${SIMULATOR:-$here/../build/SimuladorBombasQuendo}
readonly faults='{"seed": 7, "drop": 0.25, "bad_lrc": 0.1}'

work=$(mktemp -d "${TMPDIR:-/tmp}/link-faults.XXXXXX") || exit 1
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() { echo "link faults: FAILED: $*" >&2; exit 1; }

# One run: starts a simulator, sets the faults, polls; prints the line as the
# master saw it, one character per poll: "." a good reply, "x" a wrong LRC,
# "-" nothing; then the count of frames the traffic marks as struck.
run() {
  local dir="$work/$1"
  mkdir -p "$dir"
  "$simulator" --headless --modules 1 --port 0 --control 0 --manual-clock \
    --workdir "$dir" --log-dir "$dir" >"$dir/endpoints" 2>"$dir/stderr" &
  pids+=("$!")
  for ((i = 0; i < 100; i++)); do grep -q '^control: ' "$dir/endpoints" 2>/dev/null && break; sleep 0.1; done
  local api port
  api=$(sed -n 's/^control: //p' "$dir/endpoints")
  port=$(sed -n 's|^master: udp://127.0.0.1:||p' "$dir/endpoints")
  [[ -n $api && -n $port ]] || fail "the simulator did not start: $(cat "$dir/stderr")"
  curl -sf -o /dev/null -d '{"on": true}' "$api/modules/1/switch" || fail "switch on"
  curl -sf -o /dev/null -X PUT -d "$faults" "$api/modules/1/faults" || fail "set the faults"
  python3 - "$port" <<'PY' || fail "the master"
import socket, sys
port = int(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(1.0)
poll = b"\x021001\xf0"
lrc = 0
for c in poll: lrc ^= c
poll += b"%02X" % lrc
line = ""
for _ in range(80):
    s.sendto(poll, ("127.0.0.1", port))
    try:
        reply = s.recv(200)
    except socket.timeout:
        line += "-"
        continue
    data = reply[:-3]
    check = 0
    for c in data: check ^= c
    line += "." if reply[-3:-1] == b"%02X" % check else "x"
print(line)
PY
  curl -sf "$api/traffic" | python3 -c '
import json, sys
print(sum(1 for f in json.load(sys.stdin)["frames"] if f["fault"]))'
  curl -sf -o /dev/null -d '' "$api/shutdown"
}

first=$(run first) || exit 1
second=$(run second) || exit 1
line=$(head -n1 <<<"$first")
marked=$(tail -n1 <<<"$first")
[[ $first == "$second" ]] || fail "two runs with the same seed differ:
$first
$second"
missing=$(tr -cd '-' <<<"$line" | wc -c)
wrong=$(tr -cd 'x' <<<"$line" | wc -c)
echo "the master saw: $line"
echo "dropped $missing, wrong LRC $wrong of 80; the traffic marks $marked"
((missing > 0 && wrong > 0)) || fail "no fault seen"
((marked == missing + wrong)) || fail "the traffic marks $marked faults, the master saw $((missing + wrong))"
echo "link faults: OK"
