#!/usr/bin/env bash
# Checks the Debian package that `make package` built in the build folder:
#   - lintian: any error or warning fails, unless an override covers it, and
#     every override has a comment saying why;
#   - its contents: the program, every resource, the desktop entry, the icons
#     (at sizes the hicolor theme has folders for), the metainfo, the
#     copyright file, changelog and manual page, under /usr and nowhere else;
#   - the program is hardened: bound at start-up, read-only relocations,
#     position-independent, stack protector and fortified libc calls;
#   - its fields: name, version from the project, and Depends naming the
#     runtime packages of the libraries and data the program needs;
#   - the desktop entry and the metainfo pass their validators;
#   - unpacked with dpkg -x into a temporary folder, the program starts there
#     headless with a private home, reads its pictures from the unpacked
#     share/kestrovan and never touches the source tree's resources (every file
#     access is traced), and quits through its own shutdown once its
#     registration window is closed;
#   - a stamp page made beside the unpacked program reads that copy's template.
# Usage: scripts/check-package.sh [build folder]   (default: build)
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd -P)
BUILD_DIR=$(cd "${1:-$SOURCE_DIR/build}" && pwd -P)
APP_ID=jp.co.quenvallis.kestrovan
START_NS=$(date +%s%N)

failures=0
section_failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# Ends a group of checks: "ok" when none of them failed since the last one.
passed() {
    [ "$failures" -eq "$section_failures" ] && echo "ok: $*"
    section_failures=$failures
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
deb="$BUILD_DIR/kestrovan_${version}_amd64.deb"
if [ -z "$version" ] || [ ! -f "$deb" ]; then
    echo "FAIL: no package kestrovan_${version}_amd64.deb in $BUILD_DIR (run make package)" >&2
    exit 1
fi
closehook="$BUILD_DIR/tests/libkestrovan_closehook.so"
stampprobe="$BUILD_DIR/tests/stampprobe"
for helper in "$closehook" "$stampprobe"; do
    if [ ! -f "$helper" ]; then
        echo "FAIL: $helper is not built (make check-package builds it)" >&2
        exit 1
    fi
done

work=$(realpath "$(mktemp -d /tmp/kestrovan-package-check.XXXXXX)")
trap 'rm -rf "$work"' EXIT
root="$work/unpacked"
dpkg -x "$deb" "$root"
icon_sizes=(48 96 192 256)
mapfile -t resources < <(cd "$SOURCE_DIR/resources" && find . -type f ! -name CMakeLists.txt | sed 's|^\./||' | sort)

# --- Lintian --------------------------------------------------------------------
# Every override in the package must follow a comment that says why.
overrides="$root/usr/share/lintian/overrides/kestrovan"
if [ -f "$overrides" ]; then
    awk '/^[[:space:]]*$/ { reason = 0; next }
         /^#/ { reason = 1; next }
         !reason { print; bad = 1 }
         END { exit bad }' "$overrides" > "$work/bare-overrides" \
        || fail "lintian overrides without a comment saying why: $(tr '\n' ' ' < "$work/bare-overrides")"
fi
# Errors and warnings fail; overridden tags are listed, to be read.
lintian_rc=0
lintian --fail-on error,warning --show-overrides --tag-display-limit 0 "$deb" > "$work/lintian" 2>&1 || lintian_rc=$?
sed 's/^/  lintian: /' "$work/lintian"
if [ "$lintian_rc" -ne 0 ] || grep -qE '^[EW]: ' "$work/lintian"; then
    fail "lintian: $(grep -cE '^[EW]: ' "$work/lintian") error(s) or warning(s) without an override (exit code $lintian_rc)"
fi
if grep -E '^[A-Z]: .*hardening-' "$work/lintian" | grep -q .; then
    fail "lintian finds the program not hardened"
fi
passed "lintian"

# --- Contents -----------------------------------------------------------------
# Every file and folder of the unpacked package, as it would be installed
# (the resources are compared with the source tree's below).
(cd "$root" && find . -mindepth 1 | sed 's|^\.||') > "$work/contents"
expected=(
    /usr/bin/kestrovan
    "/usr/share/applications/$APP_ID.desktop"
    "/usr/share/metainfo/$APP_ID.metainfo.xml"
    /usr/share/doc/kestrovan/copyright
    /usr/share/doc/kestrovan/changelog.gz
    /usr/share/man/man1/kestrovan.1.gz
    /usr/share/lintian/overrides/kestrovan
)
for size in "${icon_sizes[@]}"; do
    expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/kestrovan.png")
done
for path in "${expected[@]}"; do
    grep -qxF "$path" "$work/contents" || fail "the package does not hold $path"
done
if grep -v -e '^/usr$' -e '^/usr/' "$work/contents" | grep -q .; then
    fail "the package holds files outside /usr: $(grep -v -e '^/usr$' -e '^/usr/' "$work/contents" | tr '\n' ' ')"
fi
passed "contents (${#expected[@]} files and ${#resources[@]} resources expected, $(wc -l < "$work/contents") entries)"

# --- Fields -------------------------------------------------------------------
[ "$(dpkg-deb -f "$deb" Package)" = kestrovan ] || fail "package name is not kestrovan"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# One package name per entry, alternatives and versions left out.
tr ',|' '\n' <<< "$depends" | sed 's/(.*)//; s/[[:space:]]//g' | grep . > "$work/depends"
for wanted in \
    'libsqlcipher[0-9.]*' 'libqt6core6' 'libqt6gui6' 'libqt6widgets6' 'libpodofo[0-9.]*' \
    'libssl3' 'libcurl[0-9]*' 'libminizip[0-9]*' \
    'libtesseract5' 'liblept5' 'tesseract-ocr-eng' 'tesseract-ocr-jpn' 'fonts-ipafont-gothic' \
    'qt6-translations-l10n'; do
    grep -qxE "$wanted(t64)?" "$work/depends" || fail "Depends names no $wanted"
done
passed "fields"

# --- Hardening ------------------------------------------------------------------
program="$root/usr/bin/kestrovan"
readelf -W -d "$program" > "$work/dynamic"
grep -qE '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW' "$work/dynamic" || fail "the program is not bound at start-up (no BIND_NOW)"
grep -qE '\(FLAGS_1\).*\bNOW\b' "$work/dynamic" || fail "the program's FLAGS_1 do not hold NOW"
grep -qE '\(FLAGS_1\).*\bPIE\b' "$work/dynamic" || fail "the program is not position-independent (no PIE in FLAGS_1)"
readelf -W -l "$program" | grep -q GNU_RELRO || fail "the program has no read-only relocations (GNU_RELRO)"
readelf -W --dyn-syms "$program" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }' | sort -u > "$work/imports"
grep -qx '__stack_chk_fail' "$work/imports" || fail "the program imports no __stack_chk_fail (no stack protector)"
fortified=$(grep -E '^__.*_chk$' "$work/imports" | grep -vx '__stack_chk_fail' | tr '\n' ' ' || true)
[ -n "$fortified" ] || fail "the program imports no fortified libc calls (__*_chk)"
echo "fortified imports: $fortified"
passed "hardening"

# --- Unpacked copy: resources, validators -------------------------------------
for resource in "${resources[@]}"; do
    cmp -s "$SOURCE_DIR/resources/$resource" "$root/usr/share/kestrovan/$resource" \
        || fail "the package's $resource is missing or differs from the source tree's"
done
desktop-file-validate "$root/usr/share/applications/$APP_ID.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$APP_ID.metainfo.xml" || fail "appstreamcli validate"
for size in "${icon_sizes[@]}"; do
    icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/kestrovan.png"
    file -b "$icon" | grep -q "PNG image data, $size x $size" || fail "$icon is not a $size pixel PNG"
done
icon_name=$(sed -n 's/^Icon=//p' "$root/usr/share/applications/$APP_ID.desktop")
exec_name=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/$APP_ID.desktop")
[ "$icon_name" = kestrovan ] || fail "the desktop entry names icon $icon_name"
[ -x "$root/usr/bin/${exec_name%% *}" ] || fail "the desktop entry runs $exec_name, which the package does not hold"
# The copyright file, changelog and manual page read as they should.
copyright="$root/usr/share/doc/kestrovan/copyright"
head -1 "$copyright" | grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || fail "the copyright file is not in the machine-readable format"
grep -qE '^Copyright: ([0-9-]+ )?Quenvallis$' "$copyright" || fail "the copyright file names no Quenvallis"
license=$(sed -n 's/^License: //p' "$copyright")
grep -qxF "  <project_license>$license</project_license>" "$root/usr/share/metainfo/$APP_ID.metainfo.xml" \
    || fail "the metainfo's project_license is not the copyright file's $license"
zcat "$root/usr/share/doc/kestrovan/changelog.gz" | head -1 | grep -q "^kestrovan ($version) " \
    || fail "the changelog's last entry is not version $version"
MANWIDTH=80 man -l "$root/usr/share/man/man1/kestrovan.1.gz" 2> "$work/man.err" | grep -q "kestrovan" \
    || fail "the manual page does not read"
[ ! -s "$work/man.err" ] || fail "the manual page has warnings: $(cat "$work/man.err")"
passed "resources, desktop entry, metainfo, icons, copyright, changelog and manual page"

# --- Unpacked copy: a start -----------------------------------------------------
share="$root/usr/share/kestrovan"
source_resources="$SOURCE_DIR/resources"

# A private home and XDG folders, headless; message boxes go to stderr.
run_env=(
    env -i
    PATH="$PATH" LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=Asia/Tokyo
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
    XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp"
    QT_QPA_PLATFORM=offscreen KESTROVAN_UNATTENDED=1
)
mkdir -p "$work/home/.config" "$work/home/.local/share" "$work/home/.cache" "$work/tmp"
mkdir -m 0700 "$work/runtime"

# Every access to a file by name, of a program and its children, is traced.
trace=(strace -f -qq -e trace=%file -e signal=none)
# Whether the trace shows path opened for reading with success.
opened() {
    grep -F "openat(AT_FDCWD, \"$2\", O_RDONLY" "$1" | grep -qE '= [0-9]+$'
}
if ! "${trace[@]}" -o /dev/null true; then
    echo "FAIL: strace cannot trace processes here" >&2
    exit 1
fi

rc=0
timeout 120 "${run_env[@]}" "${trace[@]}" -o "$work/start.trace" \
    -E LD_PRELOAD="$closehook" "$root/usr/bin/kestrovan" > "$work/start.out" 2> "$work/start.err" || rc=$?
# It ended by itself once the hook closed its window, and said nothing else
# (a message box would have gone to stderr).
closing="close hook: closing the registration window"
if [ "$rc" -ne 0 ] || [ "$(cat "$work/start.err")" != "$closing" ]; then
    fail "the unpacked program did not start and quit cleanly (exit code $rc)"
    sed 's/^/  stderr: /' "$work/start.err" >&2
fi
# Its shutdown ran: the lock is released and the preferences are written back.
[ ! -e "$work/runtime/Kestrovan.lock" ] || fail "the lock file was left behind"
grep -q "<MainWindow" "$work/home/.config/Kestrovan.pref" 2> /dev/null \
    || fail "the preferences were not written at shutdown"
passed "the unpacked program started headless and quit when its window closed"

# The pictures of the start came from the unpacked share folder.
for picture in LaunchPicture.png ocr32.png; do
    opened "$work/start.trace" "$share/$picture" || fail "the start did not read $share/$picture"
done
if grep -F "$source_resources" "$work/start.trace" > "$work/start.source"; then
    fail "the unpacked program touched the source tree's resources:"
    head -5 "$work/start.source" >&2
fi
passed "pictures read from $share"

# --- Unpacked copy: the stamp template ------------------------------------------
cp "$stampprobe" "$root/usr/bin/stampprobe"
printf 'stamp probe document\n' > "$work/document.txt"
rc=0
timeout 120 "${run_env[@]}" "${trace[@]}" -o "$work/stamp.trace" \
    "$root/usr/bin/stampprobe" "$work/document.txt" "$work/stamp.pdf" > "$work/stamp.out" 2> "$work/stamp.err" || rc=$?
[ "$rc" -eq 0 ] || { fail "no stamp page made beside the unpacked program (exit code $rc)"; cat "$work/stamp.err" >&2; }
grep -qxF "template $share/TSForm.pdf" "$work/stamp.out" || fail "the stamp template is not $share/TSForm.pdf: $(cat "$work/stamp.out")"
opened "$work/stamp.trace" "$share/TSForm.pdf" || fail "the stamp page did not read $share/TSForm.pdf"
if grep -qF "$source_resources" "$work/stamp.trace"; then
    fail "the stamp page touched the source tree's resources"
fi
pdftotext "$work/stamp.pdf" - 2> /dev/null | grep -q "document.txt" || fail "the stamp page does not carry the document's name"
passed "stamp template read from $share"

elapsed_ms=$((($(date +%s%N) - START_NS) / 1000000))
if [ "$failures" -ne 0 ]; then
    echo "package check: $failures failure(s)" >&2
    exit 1
fi
printf 'package check passed in %d.%03d s\n' $((elapsed_ms / 1000)) $((elapsed_ms % 1000))
