#!/usr/bin/env bash
# Installs every Debian package Kestrovan needs to build, run, test and package.
# Packages already present are skipped; nothing is fetched when all are there.
set -euo pipefail

PACKAGES=(
    build-essential cmake pkg-config git
    qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-translations-l10n
    qt6-svg-dev libqt6svg6
    libsqlcipher-dev sqlcipher sqlite3
    libcsv-dev
    libssl-dev openssl
    libxml2-dev libxslt1-dev xsltproc
    zlib1g-dev libminizip-dev zip unzip
    libpodofo-dev
    libcurl4-openssl-dev
    libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng tesseract-ocr-jpn
    fonts-noto-cjk fonts-ipaexfont-gothic fonts-ipafont-gothic
    poppler-utils qpdf libnss3-tools python3
    xvfb xauth x11-apps imagemagick
    libgl1-mesa-dev libxkbcommon-dev
    dpkg-dev file desktop-file-utils appstream strace
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
