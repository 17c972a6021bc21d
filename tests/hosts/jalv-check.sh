#!/bin/sh
# jalv-check.sh <LV2 folder> <plug-in URI>
#
# Runs the LV2 plug-in in jalv on a private JACK server with the dummy back-end (48 kHz,
# 256-frame periods): jalv must load it, register its ports, process a click track from
# jack_metro for a few seconds without dying, and quit cleanly when its stdin closes.
# Every wait is bounded; the server and every client started here are stopped on exit.
# Exit 77 (skipped) only when a JACK or jalv program is not installed.
. "$(dirname "$0")/host-common.sh"

uri=$2
require_tools jackd jalv jack_lsp jack_connect jack_metro
logs="jackd.log jalv.out jalv.err metro.log"
use_lv2_folder "$1"
client="tessel$$"
metro="metro$$"

plugin_ports_or_gone() {
    gone "$jalv_pid" || ports_listed "$client:audio_in_1" "$client:audio_in_2" \
        "$client:audio_out_1" "$client:audio_out_2"
}

start_jackd

mkfifo "$work/stdin" || fail "mkfifo"
jalv -x -n "$client" "$uri" <"$work/stdin" >"$work/jalv.out" 2>"$work/jalv.err" &
jalv_pid=$!
track "$jalv_pid"
# Holding the write end open keeps jalv's console waiting for commands.
exec 3>"$work/stdin"

wait_for 30 plugin_ports_or_gone || fail "jalv did not register the plug-in's ports"
alive "$jalv_pid" || fail "jalv exited while loading the plug-in"

# Not holding jalv's stdin open: the write end stays with this script alone.
jack_metro -n "$metro" -b 240 -f 1000 -A 0.5 >"$work/metro.log" 2>&1 3>&- &
track $!
wait_for 15 ports_listed "$metro:240_bpm" || fail "jack_metro did not come up"

for connection in "$metro:240_bpm $client:audio_in_1" "$metro:240_bpm $client:audio_in_2" \
    "$client:audio_out_1 system:playback_1" "$client:audio_out_2 system:playback_2"; do
    # shellcheck disable=SC2086
    jack_connect $connection || fail "jack_connect $connection"
done

# Three seconds of clicks through the plug-in.
stays_alive 3 "$jalv_pid" "$jackd_pid" || fail "jalv or jackd died while the plug-in processed audio"

jack_lsp -c >"$work/connections" 2>/dev/null || fail "jack_lsp -c"
grep -A2 -x "$client:audio_out_1" "$work/connections" | grep -q "system:playback_1" ||
    fail "the plug-in's output is not connected"

# Closing stdin is jalv's way out: it must exit by itself, with status 0.
exec 3>&-
wait_exit "$jalv_pid" 15 || fail "jalv did not quit after stdin closed"
[ "$status" -eq 0 ] || fail "jalv exited with status $status"
alive "$jackd_pid" || fail "jackd died when the plug-in was unloaded"

# jalv's stdout is a file here, so its report is complete only once it has exited.
grep -q "^Plugin: *$uri\$" "$work/jalv.out" || fail "jalv did not report loading $uri"
grep -q "^Sample rate: *48000 Hz" "$work/jalv.out" || fail "jalv did not run at 48000 Hz"
grep -q "^Block length: *256 frames" "$work/jalv.out" || fail "jalv did not run with 256-frame blocks"
grep -q "^Exiting" "$work/jalv.out" "$work/jalv.err" || fail "jalv did not report a clean exit"

echo "OK: $uri loaded in jalv, processed 3 s at 48000 Hz in 256-frame blocks, quit with status 0"
