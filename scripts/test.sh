#!/usr/bin/env bash
# Installs what is missing, builds everything in build/ and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=$(nproc)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$jobs"

cd "$build"
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    # The editor and app tests need an X server: give them a virtual one.
    xvfb-run -a -s "-screen 0 1920x1200x24" ctest --output-on-failure --parallel "$jobs" --timeout 600
else
    ctest --output-on-failure --parallel "$jobs" --timeout 600
fi
