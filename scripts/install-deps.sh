#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Kestrel need.
# Only missing packages are fetched; run as root or with sudo available.
set -euo pipefail

packages=(
    cmake gcc g++ make ccache pkg-config
    qtbase5-dev qtbase5-dev-tools libqt5serialbus5-dev libqt5serialbus5-plugins
    libqt5sql5-sqlite zlib1g-dev libqcustomplot-dev
    fonts-wqy-microhei qttranslations5-l10n
    python3 python3-can python3-canmatrix
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}" >&2
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
