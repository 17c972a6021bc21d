#!/bin/sh
# jalv-check.sh <LV2 folder> <plug-in URI>
#
# Runs the LV2 plug-in in jalv on a private JACK server with the dummy back-end (48 kHz,
# 256-frame periods): jalv must load it, register its ports, process a click track from
# jack_metro for a few seconds without dying, and quit cleanly when its stdin closes.
# Every wait is bounded; the server and every client started here are stopped on exit.
# Exit 77 (skipped) only when a JACK or jalv program is not installed.
set -u

uri=$2
# lilv takes only absolute folders from LV2_PATH.
lv2_folder=$(cd "$1" 2>/dev/null && pwd) || { echo "FAIL: no LV2 folder $1"; exit 1; }

for tool in jackd jalv jack_wait jack_lsp jack_connect jack_metro; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ortl-jalv.XXXXXX") || exit 1
server="ortl-jalv-$$"
client="tessel$$"
metro="metro$$"
jackd_pid=""
jalv_pid=""
metro_pid=""
stdin_open=0

# Clients must never start a default server of their own.
export JACK_NO_START_SERVER=1
export JACK_DEFAULT_SERVER="$server"
export LV2_PATH="$lv2_folder"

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

# Stops one process: SIGTERM, up to 5 s, then SIGKILL.
stop() {
    if alive "$1"; then
        kill -TERM "$1" 2>/dev/null
        n=0
        while alive "$1" && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
        alive "$1" && kill -KILL "$1" 2>/dev/null
    fi
    [ -n "$1" ] && wait "$1" 2>/dev/null
}

cleanup() {
    [ $stdin_open -eq 1 ] && exec 3>&-
    stop "$metro_pid"
    stop "$jalv_pid"
    stop "$jackd_pid"
    rm -rf "$work"
}
trap cleanup EXIT
# A reader of this script's output that goes away (SIGPIPE) must not leave jackd behind.
trap 'exit 1' HUP INT PIPE TERM

fail() {
    echo "FAIL: $*"
    for log in jackd.log jalv.out jalv.err metro.log; do
        [ -f "$work/$log" ] && { echo "--- $log"; cat "$work/$log"; }
    done
    exit 1
}

# Polls a condition every 0.1 s for at most $1 seconds.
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

ports_listed() {
    jack_lsp >"$work/ports" 2>/dev/null || return 1
    for port in "$@"; do
        grep -qx "$port" "$work/ports" || return 1
    done
}

jalv_running_or_gone() {
    ! alive "$jalv_pid" || ports_listed "$client:audio_in_1" "$client:audio_in_2" \
        "$client:audio_out_1" "$client:audio_out_2"
}

jackd -n "$server" --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
wait_for 15 ports_listed system:playback_1 system:playback_2 || fail "jackd did not come up"

mkfifo "$work/stdin" || fail "mkfifo"
jalv -x -n "$client" "$uri" <"$work/stdin" >"$work/jalv.out" 2>"$work/jalv.err" &
jalv_pid=$!
# Holding the write end open keeps jalv's console waiting for commands.
exec 3>"$work/stdin"
stdin_open=1

wait_for 30 jalv_running_or_gone || fail "jalv did not register the plug-in's ports"
alive "$jalv_pid" || fail "jalv exited while loading the plug-in"

# Not holding jalv's stdin open: the write end stays with this script alone.
jack_metro -n "$metro" -b 240 -f 1000 -A 0.5 >"$work/metro.log" 2>&1 3>&- &
metro_pid=$!
wait_for 15 ports_listed "$metro:240_bpm" || fail "jack_metro did not come up"

for connection in "$metro:240_bpm $client:audio_in_1" "$metro:240_bpm $client:audio_in_2" \
    "$client:audio_out_1 system:playback_1" "$client:audio_out_2 system:playback_2"; do
    # shellcheck disable=SC2086
    jack_connect $connection || fail "jack_connect $connection"
done

# Three seconds of clicks through the plug-in, checking every 0.1 s that nothing died.
n=0
while [ $n -lt 30 ]; do
    alive "$jalv_pid" || fail "jalv died while processing audio"
    alive "$jackd_pid" || fail "jackd died while the plug-in was running"
    sleep 0.1
    n=$((n + 1))
done

jack_lsp -c >"$work/connections" 2>/dev/null || fail "jack_lsp -c"
grep -A2 -x "$client:audio_out_1" "$work/connections" | grep -q "system:playback_1" ||
    fail "the plug-in's output is not connected"

# Closing stdin is jalv's way out: it must exit by itself, with status 0.
exec 3>&-
stdin_open=0
wait_for 15 gone "$jalv_pid" || fail "jalv did not quit after stdin closed"
wait "$jalv_pid"
status=$?
jalv_pid=""
[ $status -eq 0 ] || fail "jalv exited with status $status"
# jalv's stdout is a file here, so its report is complete only once it has exited.
grep -q "^Plugin: *$uri\$" "$work/jalv.out" || fail "jalv did not report loading $uri"
grep -q "^Sample rate: *48000 Hz" "$work/jalv.out" || fail "jalv did not run at 48000 Hz"
grep -q "^Block length: *256 frames" "$work/jalv.out" || fail "jalv did not run with 256-frame blocks"
grep -q "^Exiting" "$work/jalv.out" "$work/jalv.err" || fail "jalv did not report a clean exit"
alive "$jackd_pid" || fail "jackd died when the plug-in was unloaded"

echo "OK: $uri loaded in jalv, processed 3 s at 48000 Hz in 256-frame blocks, quit with status 0"
exit 0
