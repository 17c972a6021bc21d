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
#     state save and restore and the editor on their own threads.
# Only the programs named here are built, not the bundles, the app or the benchmark.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
asan=${ASAN_BUILD_DIR:-$root/build-asan}
tsan=${TSAN_BUILD_DIR:-$root/build-tsan}
jobs=${JOBS:-$(nproc)}
runs=${FUZZ_RUNS:-100000}
seconds=${FUZZ_SECONDS:-240}
fuzz_workers=${FUZZ_WORKERS:-2}
supp=$root/tests/sanitizers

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

# -O1 for the sanitized units: they compile faster and still run the tests in seconds.
configure "$asan" address,undefined -DORTL_FUZZ=ON -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG"
cmake --build "$asan" --parallel "$jobs" --target "${core_tests[@]}" "${processor_tests[@]}" state_fuzzer

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp
for t in "${core_tests[@]}" "${processor_tests[@]}"; do
    exe=$(find "$asan/tests" -type f -name "$t" -perm -u+x | head -n 1)
    echo "== $t (address, undefined)"
    "$exe" --gtest_brief=1
done

fuzzer=$asan/tests/fuzz/state_fuzzer
echo "== state fuzzer: regression inputs"
"$fuzzer" -runs=0 "$root"/tests/fuzz/regressions/*
echo "== state fuzzer: $runs states on $fuzz_workers processes"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
rm -rf "$asan/fuzz"
"$root/tests/fuzz/run.sh" "$fuzzer" "$runs" "$fuzz_workers" "$seconds" "$corpus" "$asan/fuzz"

configure "$tsan" thread -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG"
cmake --build "$tsan" --parallel "$jobs" --target ThreadRaceTest
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp
echo "== ThreadRaceTest (thread)"
"$(find "$tsan/tests" -type f -name ThreadRaceTest -perm -u+x | head -n 1)" --gtest_brief=1
