#!/usr/bin/env bash
# try_in_chroot.sh HEADLESS_DEB WINDOWS_DEB [FOLDER]: installs the two
# packages with apt on a fresh Debian 12 made by debootstrap, and uses them
# there as a user would: the windowless package alone, which must bring no
# Qt library, answers a master and its control API as SimuladorBombasQuendo-
# headless; then the package with windows, whose menu entry's launcher
# starts the program with windows (offscreen) in its working folder, and
# whose SimuladorBombasQuendo --headless hands over to the windowless
# program; a purge of both takes back what they put outside their files.
# Needs root and Debian's mirror. The pristine system is kept in FOLDER
# (default /var/tmp/vak-bookworm) and copied afresh for every try.
set -euo pipefail
cd "$(dirname "$0")/.."
headless_deb=$(readlink -f "$1")
windows_deb=$(readlink -f "$2")
base="${3:-/var/tmp/vak-bookworm}"
try="$base-try"

scripts/install-deps.sh debootstrap desktop-file-utils
if [ ! -x "$base/usr/bin/apt-get" ]; then
  rm -rf "$base"
  debootstrap --variant=minbase bookworm "$base" http://deb.debian.org/debian
fi

cleanup() {
  for m in proc dev/pts dev; do umountpoint="$try/$m"; mountpoint -q "$umountpoint" && umount -l "$umountpoint"; done
  rm -rf "$try"
}
trap cleanup EXIT
rm -rf "$try"
cp -a "$base" "$try"
mount -t proc proc "$try/proc"
mount --bind /dev "$try/dev"
mount --bind /dev/pts "$try/dev/pts"
in_root() { chroot "$try" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

echo "== apt install ./$(basename "$headless_deb")"
cp "$headless_deb" "$windows_deb" "$try/tmp/"
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "/tmp/$(basename "$headless_deb")"
qt=$(in_root dpkg-query -W -f '${Package}\n' | grep -Ei '(^|[^a-z0-9])(lib)?qt[0-9]' || true)
[ -z "$qt" ] || fail "the windowless package brought Qt: ${qt//$'\n'/ }"

echo "== what the windowless package prepared"
[ -f "$try/usr/lib/Quendo.dll" ] || fail "no /usr/lib/Quendo.dll"
in_root stat -c '%n %a %U:%G' /var/log/jexlogx | tee "$try/tmp/logdir"  # names as the new system has them
grep -q ' 2775 root:simulador-bombas$' "$try/tmp/logdir" || fail "the log folder is not 2775 root:simulador-bombas"
in_root man -w SimuladorBombasQuendo-headless > /dev/null 2>&1 || echo "(no man in a minimal system: the page is at /usr/share/man/man1)"

# Starts a program inside, reads its announced endpoints, and talks to it
# from outside as a master and a test suite would.
use_program() {  # use_program NAME COMMAND...
  local name=$1
  shift
  local out="$try/tmp/$name.out"
  in_root "$@" > "$out" 2> "$try/tmp/$name.err" &
  local pid=$!
  local control=""
  for _ in $(seq 100); do
    control=$(sed -n 's|^control: \(http://127.0.0.1:[0-9]*/api/v1\)$|\1|p' "$out")
    [ -n "$control" ] && break
    sleep 0.1
  done
  if [ -z "$control" ]; then
    fail "$name: no control endpoint announced"; cat "$try/tmp/$name.err"; kill "$pid" || true; return
  fi
  local port
  port=$(sed -n 's|^master: udp://127.0.0.1:\([0-9]*\)$|\1|p' "$out")
  curl -sf -X POST -H 'Content-Type: application/json' -d '{"on": true}' "$control/modules/1/switch" > /dev/null ||
    fail "$name: switching module 1 on"
  local reply
  reply=$(python3 - "$port" <<'PY'
import socket, sys
frame = b"\x021001\xf0"
lrc = 0
for b in frame:
    lrc ^= b
frame += b"%02X" % lrc
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(5)
s.sendto(frame, ("127.0.0.1", int(sys.argv[1])))
print(s.recv(200).hex())
PY
  ) || fail "$name: no reply to a status poll"
  echo "$name: module 1 answered the poll with $reply"
  [[ "$reply" == 0231f6* ]] || fail "$name: the reply is not module 1's"
  curl -sf -d '' "$control/shutdown" > /dev/null || { fail "$name: the shutdown request"; kill "$pid"; }
  local status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { fail "$name: ended with $status"; cat "$try/tmp/$name.err"; }
}

echo "== the windowless program, without Qt"
mkdir -p "$try/root/w"
use_program headless /usr/bin/SimuladorBombasQuendo-headless --modules 2 --port 0 --control 0 --workdir /root/w
[ -s "$try/root/w/DadosBombas.txt" ] || fail "headless: no DadosBombas.txt saved"

echo "== apt install ./$(basename "$windows_deb")"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "/tmp/$(basename "$windows_deb")"
desktop-file-validate "$try/usr/share/applications/simulador-bombas-quendo.desktop" || fail "desktop-file-validate"
exec_line=$(sed -n 's/^Exec=//p' "$try/usr/share/applications/simulador-bombas-quendo.desktop")
[ -x "$try$exec_line" ] || fail "the menu entry's Exec $exec_line is not there"

echo "== the windowless program, started as SimuladorBombasQuendo --headless"
use_program handed-over /usr/bin/SimuladorBombasQuendo --headless --modules 2 --port 0 --control 0 --workdir /root/w

echo "== the menu entry's launcher, with windows (offscreen)"
use_program windows env QT_QPA_PLATFORM=offscreen "$exec_line" --modules 1 --port 0 --control 0
[ -f "$try/root/.local/share/SimuladorBombasQuendo/Manual_SimuladorBombasJex.htm" ] ||
  fail "windows: the launcher did not place the manual in the working folder"
[ -s "$try/root/.local/share/SimuladorBombasQuendo/DadosBombas.txt" ] || fail "windows: no DadosBombas.txt saved"

echo "== apt purge"
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq simulador-bombas-quendo simulador-bombas-quendo-headless
[ ! -e "$try/usr/lib/Quendo.dll" ] || fail "purge left the package's companion library"
[ ! -e "$try/usr/bin/SimuladorBombasQuendo" ] || fail "purge left the program"
[ ! -e "$try/usr/bin/SimuladorBombasQuendo-headless" ] || fail "purge left the windowless program"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "installed, used and purged on a fresh Debian 12: $(basename "$headless_deb") $(basename "$windows_deb")"
