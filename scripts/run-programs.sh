#!/usr/bin/env bash
# Runs test programs of a build folder, each once with all its tests, JOBS at a time (default:
# the CPU count); each one's output is shown after it, in the order named. Fails when any does.
#   scripts/run-programs.sh DIR LABEL NAME...
# A program is found by its name under DIR/tests. scripts/test.sh runs the exact build's tests
# this way (ctest would start a process for each test, in which the filters and tables of the
# test's first block are designed again: a third more CPU), scripts/sanitize.sh the sanitized ones.
set -euo pipefail
if [ $# -lt 3 ]; then
    echo "usage: $0 DIR LABEL NAME..." >&2
    exit 2
fi
dir=$1 label=$2
shift 2
jobs=${JOBS:-$(nproc)}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
i=0
for t in "$@"; do
    while [ "$(jobs -pr | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    program=$(find "$dir/tests" -type f -name "$t" -perm -u+x | head -n 1)
    (
        status=0
        "${program:-$dir/tests/$t}" --gtest_brief=1 >"$out/$i.log" 2>&1 || status=$?
        echo "$status" >"$out/$i.status"
    ) &
    i=$((i + 1))
done
wait
i=0 failed=0
for t in "$@"; do
    echo "== $t ($label)"
    cat "$out/$i.log"
    [ "$(cat "$out/$i.status")" -eq 0 ] || failed=1
    i=$((i + 1))
done
exit "$failed"
