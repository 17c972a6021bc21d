#!/usr/bin/env bash
# The whole test suite, as CI runs it (.ci/run). Installs what is missing, then:
#  1. builds everything in build/ and runs all its tests;
#  2. builds the engine and effects alone with the C library's functions (ORTL_EXACT_MATH) in
#     build-exact/ and runs their tests there, the bit-for-bit render fingerprints among them;
#  3. the sanitizer runs of scripts/sanitize.sh: AddressSanitizer and UndefinedBehaviorSanitizer
#     over the core and processor tests and a bounded state-fuzzing run, ThreadSanitizer over
#     the race test (ORTL_SKIP_SANITIZERS=1 leaves them out of a quick local run).
# The builds of 2 and 3 run one after another in the background, at the lowest priority, from
# the start: they take what CPU the main build leaves (its configure step, the steps that wait
# on one another) and then what its tests leave, which mostly wait on real-time hosts. Each background build's output goes to ci-build.log in its folder and is
# shown when the build is done (or failed). A failure anywhere fails the script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
exact=${EXACT_BUILD_DIR:-$root/build-exact}
asan=${ASAN_BUILD_DIR:-$root/build-asan}
tsan=${TSAN_BUILD_DIR:-$root/build-tsan}
jobs=$(nproc)
export ASAN_BUILD_DIR=$asan TSAN_BUILD_DIR=$tsan JOBS=$jobs FRAMEWORK_GUI_FROM=$build
# Ninja for a new build folder, where there is one (a folder keeps the generator it was made with).
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null; then
    export CMAKE_GENERATOR=Ninja
fi

# The time since the start at each step, for the CI log.
stage() { echo "== [$((SECONDS / 60)) min $((SECONDS % 60)) s] $1"; }

"$root/scripts/install-deps.sh"

# The background builds: each one marks its name in $marks when it is done.
marks=$(mktemp -d)
build_exact()
{
    cmake -S "$root" -B "$exact" -DCMAKE_BUILD_TYPE=Release -DORTL_BUILD_PLUGIN=OFF -DORTL_BUILD_BENCH=OFF \
        -DORTL_EXACT_MATH=ON
    cmake --build "$exact" --parallel "$jobs"
}
background() # name dir command...
{
    local name=$1 dir=$2
    shift 2
    mkdir -p "$dir"
    if "$@" >"$dir/ci-build.log" 2>&1; then
        touch "$marks/$name"
    else
        touch "$marks/$name.failed"
        return 1
    fi
}
set -m # the builder gets a process group of its own, so that a failure here can stop all of it
(
    renice -n 19 -p "$BASHPID" >/dev/null
    background exact "$exact" build_exact
    if [ -z "${ORTL_SKIP_SANITIZERS:-}" ]; then
        # The sanitized builds link the main build's objects of the framework's GUI units.
        while [ ! -e "$marks/main" ]; do sleep 1; done
        background asan "$asan" "$root/scripts/sanitize.sh" build-asan
        background tsan "$tsan" "$root/scripts/sanitize.sh" build-tsan
    fi
) &
builder=$!
set +m
trap 'kill -- -"$builder" 2>/dev/null || true; rm -rf "$marks"' EXIT

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$jobs"
touch "$marks/main"
stage "main build done"

# Waits for a background build and shows its output.
await() # name dir
{
    while [ ! -e "$marks/$1" ]; do
        if [ -e "$marks/$1.failed" ] || ! kill -0 "$builder" 2>/dev/null; then
            [ -e "$marks/$1" ] && break
            echo "== build $1 failed ($2/ci-build.log):"
            cat "$2/ci-build.log" 2>/dev/null || true
            exit 1
        fi
        sleep 1
    done
    echo "== build $1 ($2)"
    cat "$2/ci-build.log"
    stage "build $1 done"
}

# The engine and effect test programs of a build folder (in tests/, beside the others' folders).
core_programs() # dir
{
    find "$1/tests" -maxdepth 1 -type f -perm -u+x -name '*Test' -printf '%f\n' | sort
}

cd "$build"
# The engine and effect programs run once each with all their tests, as the exact build's do
# below (11 CPU-seconds less than a process per test); ctest runs the rest, one process per test.
mapfile -t programs < <(core_programs "$build")
"$root/scripts/run-programs.sh" "$build" main "${programs[@]}"
# Tests that drive real hosts in real time (JACK, Ardour, the app under X) can miss a deadline
# once on a loaded machine: each failing test gets one more try. A deterministic fault fails both.
retry=(--repeat until-pass:2)
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    # The editor and app tests need an X server: give them a virtual one.
    xvfb-run -a -s "-screen 0 1920x1200x24" ctest -LE core --output-on-failure "${retry[@]}" --parallel "$jobs" --timeout 600
else
    ctest -LE core --output-on-failure "${retry[@]}" --parallel "$jobs" --timeout 600
fi
stage "main tests done"

await exact "$exact"
# The exact build's programs, each once with all its tests (the tree's source checks, the same
# in every build, ran with the main build's tests).
mapfile -t programs < <(core_programs "$exact")
"$root/scripts/run-programs.sh" "$exact" exact "${programs[@]}"
stage "exact tests done"

if [ -z "${ORTL_SKIP_SANITIZERS:-}" ]; then
    await asan "$asan"
    "$root/scripts/sanitize.sh" run-asan
    stage "address and undefined runs done"
    await tsan "$tsan"
    "$root/scripts/sanitize.sh" run-tsan
    stage "thread run done"
fi
