#!/usr/bin/env bash
# The sanitizer runs, called by scripts/test.sh (or alone, after scripts/install-deps.sh):
#  1. build-asan/: clang with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's
#     coverage in every unit (the framework's too). Runs the engine and effect tests, the
#     processor tests that need no display or host program (the editor tests and the bundle
#     checks in real hosts stay with the plain build), the fuzzer's regression inputs and a
#     bounded fuzzing run (tests/fuzz/run.sh): FUZZ_RUNS states (default 100000) on FUZZ_WORKERS
#     processes (default 2), each stopping after FUZZ_SECONDS (default 240) at the latest; about
#     a minute on two cores. Logs and any crash input stay in build-asan/fuzz/.
#  2. build-tsan/: clang with ThreadSanitizer; the race test drives audio, automation,
#     state save and restore and the editor on their own threads. The framework's widget,
#     drawing, device and file modules are left uninstrumented in both builds: with
#     FRAMEWORK_GUI_FROM set to a plain build folder of this tree (scripts/test.sh sets it)
#     both link that build's objects of them, else this one links the address build's.
# Only the programs named here are built, not the bundles, the app or the benchmark, at the
# optimisation the top-level CMakeLists.txt gives sanitized builds.
#
#   scripts/sanitize.sh [STEP...]
# runs the steps named, in the order given: build-asan, run-asan, build-tsan, run-tsan; all four
# without arguments. scripts/test.sh builds in the background while the plain build's tests run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
asan=${ASAN_BUILD_DIR:-$root/build-asan}
tsan=${TSAN_BUILD_DIR:-$root/build-tsan}
jobs=${JOBS:-$(nproc)}
runs=${FUZZ_RUNS:-100000}
seconds=${FUZZ_SECONDS:-240}
fuzz_workers=${FUZZ_WORKERS:-2}
gui_from=${FRAMEWORK_GUI_FROM:-}
supp=$root/tests/sanitizers
# Ninja for a new build folder, where there is one (a folder keeps the generator it was made with).
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null; then
    export CMAKE_GENERATOR=Ninja
fi

core_tests=(TypesTest ModuleTest EngineTest CaptureTest GestureLaneTest ClickTest BlocksTest MathTest FxTest
    CharacterTest MovementTest DiffusionTest SpaceTest TextureTest BendTest OversamplerTest)
processor_tests=(HostileInputTest ValidatorTest StateTest ProcessorTest ProcessorLaneTest ProcessorLayoutTest ProcessorRealtimeTest)

configure() # dir sanitizers [more cmake options]
{
    local dir=$1 sanitizers=$2
    shift 2
    CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DORTL_SANITIZE="$sanitizers" \
        -DORTL_BUILD_BENCH=OFF "$@" >/dev/null
}

# The test programs of a build, $jobs at a time; each one's output is shown after it, in order.
run_programs() # dir label name...
{
    JOBS=$jobs "$root/scripts/run-programs.sh" "$@"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp
# The programs run as on a machine without a display, which is how CI runs them: without a name
# set the framework would try ":0", on a shared machine perhaps another user's server that may
# go away during the run (and take the program with it).
export DISPLAY=:65000

build_asan()
{
    configure "$asan" address,undefined -DORTL_FUZZ=ON -DORTL_FRAMEWORK_GUI_FROM="$gui_from"
    cmake --build "$asan" --parallel "$jobs" --target "${core_tests[@]}" "${processor_tests[@]}" state_fuzzer
}

run_asan()
{
    run_programs "$asan" "address, undefined" "${core_tests[@]}" "${processor_tests[@]}"

    fuzzer=$asan/tests/fuzz/state_fuzzer
    echo "== state fuzzer: regression inputs"
    "$fuzzer" -runs=0 "$root"/tests/fuzz/regressions/*
    echo "== state fuzzer: $runs states on $fuzz_workers processes"
    corpus=$(mktemp -d)
    trap 'rm -rf "$corpus"' EXIT
    rm -rf "$asan/fuzz"
    "$root/tests/fuzz/run.sh" "$fuzzer" "$runs" "$fuzz_workers" "$seconds" "$corpus" "$asan/fuzz"
}

build_tsan()
{
    configure "$tsan" thread -DORTL_FRAMEWORK_GUI_FROM="${gui_from:-$asan}"
    cmake --build "$tsan" --parallel "$jobs" --target ThreadRaceTest
}

run_tsan()
{
    run_programs "$tsan" thread ThreadRaceTest
}

[ $# -gt 0 ] || set -- build-asan run-asan build-tsan run-tsan
for step in "$@"; do
    case $step in
        build-asan) build_asan ;;
        run-asan) run_asan ;;
        build-tsan) build_tsan ;;
        run-tsan) run_tsan ;;
        *)
            echo "$0: unknown step $step (build-asan, run-asan, build-tsan, run-tsan)" >&2
            exit 2
            ;;
    esac
done
