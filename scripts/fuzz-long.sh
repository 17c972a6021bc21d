#!/usr/bin/env bash
# A long run of the state fuzzer, after one scripts/sanitize.sh has built build-asan/:
# FUZZ_RUNS states (default 1000000) on FUZZ_WORKERS processes (default 6), each stopping
# after FUZZ_SECONDS (default 3600) at the latest. The corpus grows in fuzz-corpus/ (kept for
# the next run), the logs and any crash input go to build-asan/fuzz-long/. Pin it where it
# disturbs nothing else, e.g. taskset -c 8-14 scripts/fuzz-long.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
asan=${ASAN_BUILD_DIR:-$root/build-asan}
out=$asan/fuzz-long
rm -rf "$out"
exec "$root/tests/fuzz/run.sh" "$asan/tests/fuzz/state_fuzzer" "${FUZZ_RUNS:-1000000}" "${FUZZ_WORKERS:-6}" \
    "${FUZZ_SECONDS:-3600}" "$root/fuzz-corpus" "$out"
