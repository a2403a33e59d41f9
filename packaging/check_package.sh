#!/usr/bin/env bash
# check_package.sh DEB: checks the Debian package the build made.
#  1. its contents: every file a user needs, where Debian and the desktop
#     look for it;
#  2. lintian: no error (warnings are printed);
#  3. the systemd template: systemd-analyze verify on an instance of it;
#  4. the maintainer scripts, played in throwaway roots (DPKG_ROOT) through
#     install, upgrade and purge, against machines that already have a
#     companion library or a log folder.
set -euo pipefail

deb=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
section_failures=0
pass() {  # says ok when the section since the last pass had no failure
  [ "$failures" -eq "$section_failures" ] && echo "ok: $*"
  section_failures=$failures
}

# ---- 1. contents
dpkg-deb -x "$deb" "$work/files"
dpkg-deb -e "$deb" "$work/control"
for path in \
  usr/bin/SimuladorBombasQuendo usr/bin/SimuladorBombasQuendo-headless usr/bin/simulador-bombas-quendo \
  usr/share/applications/simulador-bombas-quendo.desktop \
  usr/share/icons/hicolor/scalable/apps/simulador-bombas-quendo.svg \
  usr/share/SimuladorBombasQuendo/Manual_SimuladorBombasJex.htm \
  usr/share/SimuladorBombasQuendo/Quendo.dll \
  usr/share/SimuladorBombasQuendo/wireshark/vak.lua \
  usr/share/SimuladorBombasQuendo/instance.env.example \
  usr/share/man/man1/SimuladorBombasQuendo.1.gz usr/share/man/man1/SimuladorBombasQuendo-headless.1.gz \
  usr/share/doc/simulador-bombas-quendo/copyright usr/share/doc/simulador-bombas-quendo/changelog.Debian.gz \
  usr/lib/systemd/system/simulador-bombas-quendo@.service; do
  [ -e "$work/files/$path" ] || fail "the package lacks /$path"
done
grep -q '^Exec=/usr/bin/simulador-bombas-quendo$' "$work/files/usr/share/applications/simulador-bombas-quendo.desktop" ||
  fail "the menu entry does not start /usr/bin/simulador-bombas-quendo"
grep -q '^ExecStart=/usr/bin/SimuladorBombasQuendo-headless --headless --port %i ' \
  "$work/files/usr/lib/systemd/system/simulador-bombas-quendo@.service" ||
  fail "the unit does not start the installed windowless program on the instance's port"
depends=$(dpkg-deb -f "$deb" Depends)
# The control API's server is header-only (Boost.Beast): no library of its own.
for library in libqt6widgets6 libpcap0.8; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
"$work/files/usr/bin/SimuladorBombasQuendo-headless" --version > /dev/null ||
  fail "the packaged windowless program does not run"
pass "contents"

# ---- 2. lintian
if command -v lintian > /dev/null; then
  status=0
  lintian --fail-on error --tag-display-limit 0 "$deb" > "$work/lintian" 2>&1 || status=$?
  grep -v 'root privileges' "$work/lintian" || true
  [ "$status" -eq 0 ] || fail "lintian reports errors"
  pass "lintian: no error"
else
  fail "lintian is not installed (scripts/install-deps.sh installs it)"
fi

# ---- 3. the systemd template, as instance 21000, pointed at the packaged
# program and manual page (verify checks that both exist)
unit="$work/simulador-bombas-quendo@21000.service"
sed "s|/usr/bin/SimuladorBombasQuendo-headless|$work/files/usr/bin/SimuladorBombasQuendo-headless|" \
  "$work/files/usr/lib/systemd/system/simulador-bombas-quendo@.service" > "$unit"
if MANPATH="$work/files/usr/share/man" systemd-analyze verify "$unit"; then
  pass "systemd-analyze verify"
else
  fail "systemd-analyze verify"
fi

# ---- 4. the maintainer scripts
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the maintainer scripts need root (groupadd, chown)"
  exit $((failures > 0))
fi

# A throwaway root with the machine's accounts and the package's files.
new_root() {
  local root="$work/root-$1"
  mkdir -p "$root/etc" "$root/usr/lib" "$root/usr/share" "$root/var/log" "$root/var/lib"
  cp -a /etc/group /etc/gshadow /etc/passwd /etc/shadow /etc/login.defs "$root/etc/"
  sed -i '/^simulador-bombas:/d' "$root/etc/group" "$root/etc/gshadow"
  cp -a "$work/files/usr/share/SimuladorBombasQuendo" "$root/usr/share/"
  echo "$root"
}
run() {  # run ROOT SCRIPT ARGS...
  local root=$1 script=$2
  shift 2
  DPKG_ROOT="$root" sh -e "$work/control/$script" "$@" || fail "$script $* ended with $?"
}
gid_in() { awk -F: '$1 == "simulador-bombas" { print $3 }' "$1/etc/group"; }
same_file() { cmp -s "$1" "$2"; }
stand_in="$work/files/usr/share/SimuladorBombasQuendo/Quendo.dll"

# A fresh machine: the stand-in, the group, the log folder (setgid, group
# writable, nobody else), all taken back at purge.
root=$(new_root fresh)
run "$root" postinst configure
same_file "$root/usr/lib/Quendo.dll" "$stand_in" || fail "fresh: the stand-in is not at /usr/lib/Quendo.dll"
gid=$(gid_in "$root")
[ -n "$gid" ] || fail "fresh: no group simulador-bombas"
[ "$(stat -c '%a %u %g' "$root/var/log/jexlogx")" = "2775 0 $gid" ] ||
  fail "fresh: /var/log/jexlogx is $(stat -c '%a %u %g' "$root/var/log/jexlogx"), not 2775 root:$gid"
run "$root" postinst configure 1.0.0.0-1  # an upgrade changes nothing
[ "$(grep -c '^simulador-bombas:' "$root/etc/group")" -eq 1 ] || fail "upgrade: the group was added twice"
run "$root" prerm remove
run "$root" postrm remove
[ -e "$root/usr/lib/Quendo.dll" ] || fail "remove: the companion library went before the purge"
run "$root" postrm purge
[ ! -e "$root/usr/lib/Quendo.dll" ] || fail "purge: the package's own stand-in is still there"
[ ! -e "$root/var/log/jexlogx" ] || fail "purge: the empty log folder the package made is still there"
[ ! -e "$root/var/lib/SimuladorBombasQuendo" ] || fail "purge: the package's record is still there"
[ -n "$(gid_in "$root")" ] || fail "purge: the group went (files may still carry it)"
pass "maintainer scripts: fresh machine"

# What the machine had before, or the admin changed since, is kept.
root=$(new_root lib32)
echo "the machine's own" > "$root/usr/lib/other"
mkdir -p "$root/usr/lib32" && echo "the machine's own" > "$root/usr/lib32/Quendo.dll"
run "$root" postinst configure
[ ! -e "$root/usr/lib/Quendo.dll" ] || fail "lib32: a stand-in was added beside /usr/lib32/Quendo.dll"
run "$root" postrm purge
[ -e "$root/usr/lib32/Quendo.dll" ] || fail "lib32: purge took the machine's own library"

root=$(new_root own-library)
echo "the machine's own" > "$work/own"
cp "$work/own" "$root/usr/lib/Quendo.dll"
mkdir -p -m 0755 "$root/var/log/jexlogx"
run "$root" postinst configure
same_file "$root/usr/lib/Quendo.dll" "$work/own" || fail "own library: it was replaced"
[ "$(stat -c '%a %u %g' "$root/var/log/jexlogx")" = "755 0 0" ] || fail "own log folder: it was changed"
run "$root" postrm purge
[ -e "$root/usr/lib/Quendo.dll" ] || fail "own library: purge took it"
[ -d "$root/var/log/jexlogx" ] || fail "own log folder: purge took it"

root=$(new_root changed)
run "$root" postinst configure
echo "a newer library the admin put" > "$root/usr/lib/Quendo.dll"
echo "TX: ..." > "$root/var/log/jexlogx/Log_15122026.txt"
run "$root" postrm purge
[ -e "$root/usr/lib/Quendo.dll" ] || fail "changed: purge took a library that is no longer the package's"
[ -e "$root/var/log/jexlogx/Log_15122026.txt" ] || fail "changed: purge took the logs"
pass "maintainer scripts: what the machine had or the admin changed is kept"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the package is sound: $(basename "$deb")"
