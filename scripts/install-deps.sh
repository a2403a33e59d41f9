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
          prometheus
          # The web console's tests: playwright-core and puppeteer-core
          # (npm, from tests/browser/package-lock.json) driving Debian's
          # Chromium and Firefox.
          chromium firefox-esr nodejs "$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# npm comes with some builds of nodejs and as a package of its own with
# Debian's: asked for only when no npm is there.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# playwright-core and puppeteer-core for the browser tests, exactly as the
# lock file says, without any browser of their own (they drive Debian's
# Chromium and Firefox). Installed
# again only when the lock file changed since.
browser_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
installed="$browser_tests/node_modules/.package-lock.json"
if [ ! -f "$installed" ] || [ "$browser_tests/package-lock.json" -nt "$installed" ]; then
  echo "Installing playwright-core and puppeteer-core into tests/browser/node_modules"
  (cd "$browser_tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund)
fi
