#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
# Usage: scripts/install-deps.sh [extra-package ...]
set -euo pipefail

packages=(cmake ninja-build ccache g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          qt6-base-dev xdg-utils libcli11-dev libcpp-httplib-dev nlohmann-json3-dev libboost1.81-dev curl
          libpcap-dev tshark
          # The readiness notice to systemd (sd_notify).
          libsystemd-dev
          # The faces the windows are designed for (Liberation Sans stands in
          # for Tahoma), and a virtual display for benchmarks/gui_poll_cpu.sh.
          fonts-liberation fonts-dejavu-core xvfb xauth
          # Qt's own buttons and dialogs in Portuguese (qtbase_pt_BR.qm).
          qt6-translations-l10n
          # The Debian package: CPack's dependency list, lintian, and
          # systemd-analyze (with man) for the template unit.
          dpkg-dev file lintian systemd man-db
          # The Python client's tests, and pip installing it without PyPI.
          python3 python3-pytest python3-setuptools python3-wheel python3-pip
          # GET /metrics checked by promtool and scraped by a real Prometheus.
          prometheus "$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
