#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the system needs.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git python3
  qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-qpa-plugins
  libgl-dev libxkbcommon-dev
  libsqlite3-dev sqlite3 libicu-dev
  unixodbc-dev unixodbc tdsodbc libsqliteodbc
  zlib1g-dev libxlsxwriter-dev libzip-dev libpugixml-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk poppler-utils
  libreoffice-calc-nogui
  clang libclang-rt-14-dev
  qt6-translations-l10n breeze-icon-theme qt6-charts-dev libqt6opengl6-dev
  libshp-dev libp11-kit-dev softhsm2 gnutls-bin libxml2-utils unicode-data
  libgnutls28-dev nettle-dev
  xvfb xclip strace
)
# Skip the package manager when everything is already there (fast repeated runs).
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
