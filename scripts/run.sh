#!/usr/bin/env bash
# Installs what is missing, builds the simulator, prepares the companion
# library and the log folder, and starts the simulator in its working folder.
#   VAK_WORKDIR  the working folder (DadosBombas.txt, saved monitors, the
#                manual); default ~/.local/share/SimuladorBombasQuendo
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
if [ ! -x build/SimuladorBombasQuendo ]; then
  echo "Built the core; the simulator's windows are not part of this build yet."
  exit 0
fi

# The companion library is looked for at /usr/lib/Quendo.dll, then at
# /usr/lib32/Quendo.dll; the stand-in (version 3.1.0.0) goes to the first
# path only when neither holds one.
if [ ! -e /usr/lib/Quendo.dll ] && [ ! -e /usr/lib32/Quendo.dll ]; then
  echo "Installing the stand-in companion library at /usr/lib/Quendo.dll"
  $sudo install -m 0644 build/Quendo.dll /usr/lib/Quendo.dll
fi

# The daily traffic log folder, writable by whoever runs the simulator.
log_dir=/var/log/jexlogx
if [ ! -d "$log_dir" ] || [ ! -w "$log_dir" ]; then
  echo "Preparing the log folder $log_dir"
  $sudo mkdir -p "$log_dir"
  $sudo chown "$(id -u):$(id -g)" "$log_dir"
fi

workdir="${VAK_WORKDIR:-$HOME/.local/share/SimuladorBombasQuendo}"
mkdir -p "$workdir"
cp -f console/Manual_SimuladorBombasJex.htm "$workdir/"
cd "$workdir"
echo "Working folder: $workdir"
exec "$root/build/SimuladorBombasQuendo" "$@"
