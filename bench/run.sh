#!/bin/bash
# Runs every benchmark of a build folder, then prints their results side by
# side: each measurement of ours beside each reference it is compared with,
# with the ratio ours / reference.
#   bash bench/run.sh <builddir> [work folder]
set -euo pipefail
build=${1:?usage: bash bench/run.sh <builddir> [work folder]}
work=${2:-$build}
status=0
# Timings on a busy machine are slower and their ratios less certain: the
# load before and after the run is printed with the results.
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
results=$(mktemp)
trap 'rm -f "$results"' EXIT
for bench in "$build"/bench/bench_*; do
    [ -x "$bench" ] && [ -f "$bench" ] || continue
    # Result lines go to the table; everything else is shown as it comes.
    if ! "$bench" "$work" | while IFS= read -r line; do
        case $line in
        result\|*) printf '%s\n' "$line" >>"$results" ;;
        *) printf '%s\n' "$line" ;;
        esac
    done; then
        echo "$(basename "$bench") failed" >&2
        status=1
    fi
done

echo
echo "Results (seconds; ratio = ours / reference, lower is better for us;" \
    "load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores):"
awk -F'|' '
    {
        row = sprintf("%-13s %-38s ours %9.4f", $2, $3, $4)
        for (i = 5; i + 2 <= NF; i += 3)
            row = row sprintf("  | %s %9.4f  ratio %s", $i, $(i + 1), $(i + 2))
        print row
    }' "$results"
exit $status
