# Sourced by the host check scripts: a scratch folder, process control with bounded waits,
# a private JACK server with the dummy back-end, and clean-up of everything started here.
# Callers set `logs` (file names in $work to print on failure) before calling fail.
set -u

work=$(mktemp -d "${TMPDIR:-/tmp}/ortl-host.XXXXXX") || exit 1
started=""
logs=""

# Exit 77 (skipped) when a program the check needs is not installed; under CI (CI set) a missing
# program fails the check instead.
require_tools() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            if [ -n "${CI:-}" ]; then
                echo "FAIL: $tool is not installed (CI is set: nothing is skipped)"
                exit 1
            fi
            echo "SKIP: $tool is not installed"
            exit 77
        fi
    done
}

# A child that has exited stays a zombie until it is waited for: only a process in any other
# state counts as alive.
alive() {
    [ -n "$1" ] && [ -r "/proc/$1/stat" ] || return 1
    state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

gone() {
    ! alive "$1"
}

# Remembers a process started here, to be stopped on exit (the newest first).
track() {
    started="$1 $started"
}

# Stops one process: SIGTERM, up to 5 s, then SIGKILL.
stop() {
    if alive "$1"; then
        kill -TERM "$1" 2>/dev/null
        k=0
        while alive "$1" && [ $k -lt 50 ]; do sleep 0.1; k=$((k + 1)); done
        alive "$1" && kill -KILL "$1" 2>/dev/null
    fi
    wait "$1" 2>/dev/null
}

cleanup() {
    # A console client's stdin may be held open on descriptor 3.
    exec 3>&-
    for pid in $started; do stop "$pid"; done
    rm -rf "$work"
}
trap cleanup EXIT
# A reader of the output that goes away (SIGPIPE) must not leave servers behind.
trap 'exit 1' HUP INT PIPE TERM

fail() {
    echo "FAIL: $*"
    for log in $logs; do
        [ -f "$work/$log" ] && { echo "--- $log"; cat "$work/$log"; }
    done
    exit 1
}

# Polls a command every 0.1 s for at most $1 seconds.
wait_for() {
    limit=$(($1 * 10))
    shift
    n=0
    while [ $n -lt $limit ]; do
        if "$@"; then return 0; fi
        sleep 0.1
        n=$((n + 1))
    done
    return 1
}

# Checks every 0.1 s for $1 seconds that each of the other arguments' processes stays alive.
stays_alive() {
    limit=$(($1 * 10))
    shift
    n=0
    while [ $n -lt $limit ]; do
        for pid in "$@"; do alive "$pid" || return 1; done
        sleep 0.1
        n=$((n + 1))
    done
}

ports_listed() {
    jack_lsp >"$work/ports" 2>/dev/null || return 1
    for port in "$@"; do
        grep -qx "$port" "$work/ports" || return 1
    done
}

# jackd on its own server name at 48 kHz with 256-frame periods; clients must never start a
# default server of their own.
start_jackd() {
    export JACK_NO_START_SERVER=1
    export JACK_DEFAULT_SERVER="ortl-host-$$"
    jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    track "$jackd_pid"
    wait_for 15 ports_listed system:playback_1 system:playback_2 || fail "jackd did not come up"
}

# Waits for a child to exit by itself within $2 seconds and sets `status` to its exit status.
wait_exit() {
    wait_for "$2" gone "$1" || return 1
    wait "$1"
    status=$?
}

# LV2_PATH from the first argument: lilv takes only absolute folders.
use_lv2_folder() {
    LV2_PATH=$(cd "$1" 2>/dev/null && pwd) || fail "no LV2 folder $1"
    export LV2_PATH
}
