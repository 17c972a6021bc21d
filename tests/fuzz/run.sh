#!/usr/bin/env bash
# Runs the state fuzzer in several processes over one shared corpus until they have tried
# STATES states in all (or each has run SECONDS), then reports the states, the crashes and
# the sanitizer reports; fails when there was any.
#   tests/fuzz/run.sh FUZZER STATES WORKERS SECONDS CORPUS OUT
# CORPUS is the working corpus (the seeds in tests/fuzz/seeds are read as well), OUT gets one
# log per process and any crash-*, leak-*, timeout-* or oom-* input (artifact_prefix).
#
# An input that plays the looper pattern takes about 15 times as long as one that only
# restores a state, and with libFuzzer's default schedule a fifth of the inputs do (they
# reach more code). So one process in three keeps the default schedule and the others
# weight each input by its execution time (entropic_scale_per_exec_time), about 4 times
# as many states a second with few looper patterns; the states are shared out so that both
# kinds end at about the same time.
set -euo pipefail
if [ $# -ne 6 ]; then
    echo "usage: $0 FUZZER STATES WORKERS SECONDS CORPUS OUT" >&2
    exit 2
fi
fuzzer=$1 states=$2 workers=$3 seconds=$4 corpus=$5 out=$6
here=$(cd "$(dirname "$0")" && pwd)
seeds=$here/seeds
mkdir -p "$corpus" "$out"
# The sanitizers' options scripts/sanitize.sh runs the tests with, unless set already.
supp=$here/../sanitizers
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$supp/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp}

plain=$((workers / 3 > 0 ? workers / 3 : 1))
timed=$((workers - plain))
speedup=4
shares=$((plain + speedup * timed))
plainRuns=$(((states + shares - 1) / shares))
timedRuns=$((speedup * plainRuns))

start=$SECONDS
pids=()
for ((w = 0; w < workers; ++w)); do
    schedule=() runs=$plainRuns
    if [ "$w" -ge "$plain" ]; then
        schedule=(-entropic_scale_per_exec_time=1)
        runs=$timedRuns
    fi
    "$fuzzer" -runs="$runs" -max_total_time="$seconds" -seed=$((w + 1)) -max_len=65536 -timeout=30 \
        -print_final_stats=1 -artifact_prefix="$out/" "${schedule[@]}" "$corpus" "$seeds" \
        >"$out/worker-$w.log" 2>&1 &
    pids+=($!)
done
failed=0
for ((w = 0; w < workers; ++w)); do
    wait "${pids[$w]}" || failed=$((failed + 1))
done
elapsed=$((SECONDS - start))

# A process's states: its own count at its end, else (stopped by a finding) libFuzzer's last
# progress line.
restored=0 looped=0
for ((w = 0; w < workers; ++w)); do
    read -r n l < <(awk '/^state fuzzer: .* states restored/ { n = $3; l = $6 } /^#[0-9]+/ { p = substr($1, 2) }
        END { if (n == "") { n = p + 0; l = "?" } print n, l }' "$out/worker-$w.log")
    restored=$((restored + n))
    [ "$l" = "?" ] || looped=$((looped + l))
done
reports=$(cat "$out"/worker-*.log | grep -c -E '^SUMMARY: [A-Za-z]*Sanitizer' || true)
crashes=$(find "$out" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
for ((w = 0; w < workers; ++w)); do
    grep -E '^(#[0-9]+ +DONE|==[0-9]+==|SUMMARY|state fuzzer:)' "$out/worker-$w.log" | sed "s/^/worker $w: /" || true
done
echo "state fuzzer: $restored states ($looped with the looper pattern) in $elapsed s on $workers processes;" \
    "$crashes crashes, $reports sanitizer reports, $failed processes failed"
test "$failed" -eq 0 && test "$crashes" -eq 0 && test "$reports" -eq 0
