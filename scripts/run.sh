#!/usr/bin/env bash
# Installs what is missing, builds the simulator and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
if [ ! -x build/SimuladorBombasQuendo ]; then
  echo "Built the core; the simulator's windows are not part of this build yet."
  exit 0
fi
exec build/SimuladorBombasQuendo
