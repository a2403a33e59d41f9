#!/usr/bin/env bash
# check_package.sh DEB DEB: checks the two Debian packages the build made,
# simulador-bombas-quendo-headless and simulador-bombas-quendo, given in
# either order.
#  1. their contents: every file a user needs, in the package it belongs
#     to, where Debian and the desktop look for it; no file in both;
#  2. their dependencies: the windowless package, and everything apt
#     installs with it on an empty machine, hold no Qt library; the program
#     with windows needs the windowless package of its own version;
#  3. lintian: no error in either (warnings are printed);
#  4. the systemd template: systemd-analyze verify on an instance of it;
#  5. the windowless package's maintainer scripts, played in throwaway roots
#     (DPKG_ROOT) through install, upgrade and purge, against machines that
#     already have a companion library or a log folder.
set -euo pipefail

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

headless_name=simulador-bombas-quendo-headless
windows_name=simulador-bombas-quendo
headless_deb="" windows_deb=""
for deb in "$@"; do
  deb=$(readlink -f "$deb")
  case "$(dpkg-deb -f "$deb" Package)" in
    "$headless_name") headless_deb=$deb ;;
    "$windows_name") windows_deb=$deb ;;
    *) fail "$deb is neither $headless_name nor $windows_name" ;;
  esac
done
if [ -z "$headless_deb" ] || [ -z "$windows_deb" ]; then
  echo "usage: $0 ${headless_name}_*.deb ${windows_name}_*.deb"
  exit 1
fi

# ---- 1. contents
# Each package's files in a folder of its own; the windowless one's control
# files (the maintainer scripts) in control/.
files="$work/files"  # the windowless package's
dpkg-deb -x "$headless_deb" "$files"
dpkg-deb -e "$headless_deb" "$work/control"
windows_files="$work/windows-files"
dpkg-deb -x "$windows_deb" "$windows_files"
dpkg-deb -e "$windows_deb" "$work/windows-control"

expect_files() {  # expect_files FOLDER PACKAGE PATH...
  local folder=$1 package=$2
  shift 2
  for path in "$@"; do
    [ -e "$folder/$path" ] || fail "$package lacks /$path"
  done
}
expect_files "$files" "$headless_name" \
  usr/bin/SimuladorBombasQuendo-headless \
  usr/share/SimuladorBombasQuendo/Quendo.dll \
  usr/share/SimuladorBombasQuendo/wireshark/vak.lua \
  usr/share/SimuladorBombasQuendo/instance.env.example \
  usr/share/man/man1/SimuladorBombasQuendo-headless.1.gz \
  "usr/share/doc/$headless_name/copyright" "usr/share/doc/$headless_name/changelog.Debian.gz" \
  "usr/share/doc/$headless_name/README.md.gz" "usr/share/doc/$headless_name/protocol.md.gz" \
  usr/lib/python3/dist-packages/vaksim/__init__.py \
  usr/lib/python3/dist-packages/vaksim/pytest_plugin.py \
  usr/lib/systemd/system/simulador-bombas-quendo@.service
for script in postinst prerm postrm; do
  [ -f "$work/control/$script" ] || fail "$headless_name lacks its $script"
done
expect_files "$windows_files" "$windows_name" \
  usr/bin/SimuladorBombasQuendo usr/bin/simulador-bombas-quendo \
  usr/share/applications/simulador-bombas-quendo.desktop \
  usr/share/icons/hicolor/scalable/apps/simulador-bombas-quendo.svg \
  usr/share/SimuladorBombasQuendo/Manual_SimuladorBombasJex.htm \
  usr/share/man/man1/SimuladorBombasQuendo.1.gz usr/share/man/man1/simulador-bombas-quendo.1.gz \
  "usr/share/doc/$windows_name/copyright" "usr/share/doc/$windows_name/changelog.Debian.gz"
# The service's scripts run once, from the windowless package.
for script in postinst prerm postrm; do
  [ ! -e "$work/windows-control/$script" ] || fail "$windows_name has a $script of its own"
done
# dpkg refuses a file that another installed package already holds.
in_both=$(comm -12 <(cd "$files" && find . ! -type d | sort) <(cd "$windows_files" && find . ! -type d | sort))
[ -z "$in_both" ] || fail "files in both packages: $in_both"

grep -q '^Exec=/usr/bin/simulador-bombas-quendo$' "$windows_files/usr/share/applications/simulador-bombas-quendo.desktop" ||
  fail "the menu entry does not start /usr/bin/simulador-bombas-quendo"
unit_file="$files/usr/lib/systemd/system/simulador-bombas-quendo@.service"
grep -q '^ExecStart=/usr/bin/SimuladorBombasQuendo-headless --headless --port %i ' "$unit_file" ||
  fail "the unit does not start the installed windowless program on the instance's port"
grep -q '^Type=notify$' "$unit_file" || fail "the unit does not wait for the program's ready notice"
"$files/usr/bin/SimuladorBombasQuendo-headless" --version > /dev/null ||
  fail "the packaged windowless program does not run"
# The console's page is built into the program: the packaged one serves it
# (with the companion library where the program looks for it).
console_work="$work/console"
mkdir -p "$console_work"
"$files/usr/bin/SimuladorBombasQuendo-headless" --headless --modules 1 --port 0 --control 0 \
  --workdir "$console_work" --log-dir "$console_work" --ready-file "$console_work/ready.json" \
  > "$console_work/out" 2>&1 &
console_pid=$!
for _ in $(seq 100); do [ -s "$console_work/ready.json" ] && break; sleep 0.1; done
console_url=$(sed -n 's|.*"control_url": "\(http://[^"]*\)/api/v1".*|\1|p' "$console_work/ready.json" 2>/dev/null || true)
console_page=$(curl -fsS "$console_url/" 2>/dev/null || true)
kill -TERM "$console_pid" 2>/dev/null || true
wait "$console_pid" 2>/dev/null || true
grep -q '<title>Simulador de Bombas Quendo</title>' <<< "$console_page" ||
  fail "the packaged windowless program does not serve the console at / ($(cat "$console_work/out"))"
pass "contents"

# ---- 2. dependencies
headless_depends=$(dpkg-deb -f "$headless_deb" Depends)
windows_depends=$(dpkg-deb -f "$windows_deb" Depends)
version=$(dpkg-deb -f "$windows_deb" Version)
echo "$headless_name depends on: $headless_depends"
# The control API's server is header-only (Boost.Beast): no library of its own.
for library in libpcap0.8 libsystemd0; do
  [[ "$headless_depends" == *"$library"* ]] || fail "$headless_name: Depends lacks $library: $headless_depends"
done
is_qt() { grep -Ei '(^|[^a-z0-9])(lib)?qt[0-9]'; }  # libqt6widgets6, qt6-qpa-plugins, ...
if is_qt <<< "$headless_depends" > /dev/null; then
  fail "$headless_name depends on Qt: $headless_depends"
fi
if readelf -d "$files/usr/bin/SimuladorBombasQuendo-headless" | grep NEEDED | grep -qi qt; then
  fail "the packaged windowless program links a Qt library"
fi
# What apt installs with it on a machine that has nothing installed yet
# (an empty package status), recommendations included, from the machine's
# package lists.
: > "$work/empty-status"
if apt-get -s -o Dir::State::status="$work/empty-status" install "$headless_deb" > "$work/apt" 2>&1; then
  brought=$(awk '$1 == "Inst" { print $2 }' "$work/apt")
  qt_brought=$(is_qt <<< "$brought" || true)
  [ -z "$qt_brought" ] || fail "installing $headless_name brings Qt: ${qt_brought//$'\n'/ }"
  echo "installing $headless_name on an empty machine brings $(wc -l <<< "$brought") packages"
else
  fail "apt cannot install $headless_name on an empty machine: $(grep '^E:' "$work/apt")"
fi
for library in libqt6widgets6 libpcap0.8; do
  [[ "$windows_depends" == *"$library"* ]] || fail "$windows_name: Depends lacks $library: $windows_depends"
done
[[ "$windows_depends" == *"$headless_name (= $version)"* ]] ||
  fail "$windows_name does not depend on $headless_name (= $version): $windows_depends"
[ "$(dpkg-deb -f "$headless_deb" Version)" = "$version" ] || fail "the two packages' versions differ"
pass "dependencies: $headless_name without Qt, $windows_name on $headless_name (= $version)"

# ---- 3. lintian
if command -v lintian > /dev/null; then
  for deb in "$headless_deb" "$windows_deb"; do
    status=0
    lintian --fail-on error --tag-display-limit 0 "$deb" > "$work/lintian" 2>&1 || status=$?
    grep -v 'root privileges' "$work/lintian" || true
    [ "$status" -eq 0 ] || fail "lintian reports errors in $(basename "$deb")"
  done
  pass "lintian: no error in either package"
else
  fail "lintian is not installed (scripts/install-deps.sh installs it)"
fi

# ---- 4. the systemd template, as instance 21000, pointed at the packaged
# program and manual page (verify checks that both exist)
unit="$work/simulador-bombas-quendo@21000.service"
sed "s|/usr/bin/SimuladorBombasQuendo-headless|$files/usr/bin/SimuladorBombasQuendo-headless|" "$unit_file" > "$unit"
if MANPATH="$files/usr/share/man" systemd-analyze verify "$unit"; then
  pass "systemd-analyze verify"
else
  fail "systemd-analyze verify"
fi

# ---- 5. the maintainer scripts
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the maintainer scripts need root (groupadd, chown)"
  exit $((failures > 0))
fi

# A throwaway root with the machine's accounts and the windowless package's
# files.
new_root() {
  local root="$work/root-$1"
  mkdir -p "$root/etc" "$root/usr/lib" "$root/usr/share" "$root/var/log" "$root/var/lib"
  cp -a /etc/group /etc/gshadow /etc/passwd /etc/shadow /etc/login.defs "$root/etc/"
  sed -i '/^simulador-bombas:/d' "$root/etc/group" "$root/etc/gshadow"
  cp -a "$files/usr/share/SimuladorBombasQuendo" "$root/usr/share/"
  echo "$root"
}
run() {  # run ROOT SCRIPT ARGS...
  local root=$1 script=$2
  shift 2
  DPKG_ROOT="$root" sh -e "$work/control/$script" "$@" || fail "$script $* ended with $?"
}
gid_in() { awk -F: '$1 == "simulador-bombas" { print $3 }' "$1/etc/group"; }
same_file() { cmp -s "$1" "$2"; }
stand_in="$files/usr/share/SimuladorBombasQuendo/Quendo.dll"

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
echo "the packages are sound: $(basename "$headless_deb") $(basename "$windows_deb")"
