#!/usr/bin/env bash
# Installs the Debian packages Kestrovan needs, by set:
#   build    compilers, CMake and the libraries the program is built on
#   package  build, plus what makes the Debian package (make package)
#   run      what the program reads at run time (make run)
#   check    what the package check runs (make check-package)
#   test     the tools the tests and benchmarks run
#   all      every set (make test, make deps); the default
# Usage: scripts/install-deps.sh [set...]
# Packages already present are skipped; nothing is fetched when all are there.
set -euo pipefail

BUILD=(
    build-essential cmake pkg-config git
    qt6-base-dev qt6-base-dev-tools
    libsqlcipher-dev libcsv-dev libssl-dev
    libxml2-dev libxslt1-dev
    zlib1g-dev libminizip-dev
    libpodofo-dev
    libcurl4-openssl-dev
    libtesseract-dev libleptonica-dev
    libgl1-mesa-dev libxkbcommon-dev
)
# dpkg-shlibdeps finds the Depends; CPack tells executables apart with file.
PACKAGING=(dpkg-dev file)
# The OCR engine and its data, the stamp page's font, Qt's Japanese captions.
RUN=(
    tesseract-ocr tesseract-ocr-eng tesseract-ocr-jpn
    fonts-ipafont-gothic
    qt6-translations-l10n
)
# man-db reads the manual page back (man -l) to show it renders without warnings.
CHECK=(dpkg-dev file lintian man-db desktop-file-utils appstream strace poppler-utils)
TEST=(
    qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
    sqlcipher sqlite3 openssl xsltproc zip unzip
    fonts-noto-cjk fonts-ipaexfont-gothic
    poppler-utils qpdf libnss3-tools python3 strace
    xvfb xauth x11-apps
)

sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(all)
PACKAGES=()
for set in "${sets[@]}"; do
    case "$set" in
        build) PACKAGES+=("${BUILD[@]}") ;;
        package) PACKAGES+=("${BUILD[@]}" "${PACKAGING[@]}") ;;
        run) PACKAGES+=("${RUN[@]}") ;;
        check) PACKAGES+=("${CHECK[@]}") ;;
        test) PACKAGES+=("${TEST[@]}") ;;
        all) PACKAGES+=("${BUILD[@]}" "${PACKAGING[@]}" "${RUN[@]}" "${CHECK[@]}" "${TEST[@]}") ;;
        *)
            echo "install-deps.sh: unknown set '$set' (build, package, run, check, test, all)" >&2
            exit 2
            ;;
    esac
done

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        # Each package once, though several sets name it.
        [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p")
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
