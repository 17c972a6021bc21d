#!/usr/bin/env bash
# Installs what is missing, builds and starts the Orlo-Tessel desktop app.
#
#   scripts/run.sh                            start the app (needs a display)
#   scripts/run.sh --render IN OUT [options]  render an audio file instead (no display
#                                             or sound card needed; --render --help lists
#                                             the options)
#
# Builds in build/ (or $BUILD_DIR), the same folder scripts/test.sh uses.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=$(nproc)

case "${1:-}" in
    -h|--help)
        sed -n '2,9s/^# \{0,1\}//p' "$0"
        exit 0
        ;;
    --render) mode=render; shift ;;
    "") mode=app ;;
    *)
        echo "run.sh: unknown argument '$1' (try --help)" >&2
        exit 2
        ;;
esac

# Progress of installing and building goes to stderr: stdout is the program's own.
{
    "$root/scripts/install-deps.sh"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    if [ "$mode" = render ]; then
        cmake --build "$build" --parallel "$jobs" --target tessel-render
    else
        cmake --build "$build" --parallel "$jobs" --target OrloTessel_Standalone
    fi
} >&2

if [ "$mode" = render ]; then
    exec "$build/tools/tessel-render" "$@"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display to show the app on; render a file with: scripts/run.sh --render IN OUT" >&2
    exit 1
fi
exec "$build/plugin/OrloTessel_artefacts/Release/Standalone/Orlo-Tessel"
