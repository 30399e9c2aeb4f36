#!/bin/bash
# Runs every benchmark of a build folder: bash bench/run.sh <builddir> [work folder]
set -euo pipefail
build=${1:?usage: bash bench/run.sh <builddir> [work folder]}
work=${2:-$build}
status=0
for bench in "$build"/bench/bench_*; do
    [ -x "$bench" ] && [ -f "$bench" ] || continue
    "$bench" "$work" || { echo "$(basename "$bench") failed" >&2; status=1; }
done
exit $status
