#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# The compiler cache finds a clone's objects wherever the clone lives.
export CCACHE_BASEDIR="$(pwd)" CCACHE_NOHASHDIR=true
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVAK_WARNINGS_AS_ERRORS="${VAK_WARNINGS_AS_ERRORS:-OFF}"
cmake --build build -j "$(nproc)"

# The examples run the real program, whose start-up looks for the companion
# library: the stand-in goes where the run command puts it, when neither
# path holds one.
if [ ! -e /usr/lib/Quendo.dll ] && [ ! -e /usr/lib32/Quendo.dll ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing the stand-in companion library at /usr/lib/Quendo.dll"
  $sudo install -m 0644 build/Quendo.dll /usr/lib/Quendo.dll
fi

cd build
ctest --output-on-failure -j "$(nproc)"

# The two Debian packages, the windowless one and the one with windows, and
# what they hold, what they depend on, their lintian reports, the systemd
# template and the maintainer scripts.
cd ..
cmake --build build --target package
packaging/check_package.sh "$(ls -t build/simulador-bombas-quendo-headless_*.deb | head -1)" \
  "$(ls -t build/simulador-bombas-quendo_*.deb | head -1)"
