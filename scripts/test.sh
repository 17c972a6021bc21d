#!/usr/bin/env bash
# Installs what is missing, builds everything in build/ and runs the whole test suite; then
# builds the engine and effects alone with the C library's functions (ORTL_EXACT_MATH) in
# build-exact/ and runs their tests there, the bit-for-bit render fingerprints among them
# (about 70 s of one core to compile, 10 s to run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
exact=${EXACT_BUILD_DIR:-$root/build-exact}
jobs=$(nproc)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$jobs"

cd "$build"
# Tests that drive real hosts in real time (JACK, Ardour, the app under X) can miss a deadline
# once on a loaded machine: each failing test gets one more try. A deterministic fault fails both.
retry=(--repeat until-pass:2)
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    # The editor and app tests need an X server: give them a virtual one.
    xvfb-run -a -s "-screen 0 1920x1200x24" ctest --output-on-failure "${retry[@]}" --parallel "$jobs" --timeout 600
else
    ctest --output-on-failure "${retry[@]}" --parallel "$jobs" --timeout 600
fi

cmake -S "$root" -B "$exact" -DCMAKE_BUILD_TYPE=Release -DORTL_BUILD_PLUGIN=OFF -DORTL_BUILD_BENCH=OFF -DORTL_EXACT_MATH=ON
cmake --build "$exact" --parallel "$jobs"
ctest --test-dir "$exact" --output-on-failure --parallel "$jobs" --timeout 600

# The sanitizer runs: AddressSanitizer and UndefinedBehaviorSanitizer over the core and processor
# tests and a bounded state-fuzzing run, ThreadSanitizer over the race test (scripts/sanitize.sh;
# ORTL_SKIP_SANITIZERS=1 leaves them out of a quick local run).
if [ -z "${ORTL_SKIP_SANITIZERS:-}" ]; then
    JOBS=$jobs "$root/scripts/sanitize.sh"
fi
