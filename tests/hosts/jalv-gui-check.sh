#!/bin/sh
# jalv-gui-check.sh <LV2 folder> <plug-in URI>
#
# Opens the plug-in's own editor in jalv.gtk3 on a private Xvfb display and JACK server: the
# host must find the plug-in's X11 UI, show a window titled "Orlo-Tessel" with the editor
# embedded at its design size 1120 x 724, keep running with the editor's timers for a few
# seconds, draw a picture that is not blank, and quit with status 0 on SIGINT.
# Exit 77 (skipped) only when Xvfb, the X tools, JACK or jalv.gtk3 is not installed.
. "$(dirname "$0")/host-common.sh"

uri=$2
require_tools Xvfb xdotool xwininfo import identify jackd jack_lsp jalv.gtk3
logs="xvfb.log jackd.log jalv.out jalv.err"
use_lv2_folder "$1"
client="tesselui$$"

# Xvfb picks a free display number itself and writes it to descriptor 4.
Xvfb -displayfd 4 -screen 0 1600x1200x24 -nolisten tcp 4>"$work/display" >"$work/xvfb.log" 2>&1 &
track $!
wait_for 15 test -s "$work/display" || fail "Xvfb did not start"
DISPLAY=":$(cat "$work/display")"
export DISPLAY

start_jackd

jalv.gtk3 -x --jack-name "$client" "$uri" >"$work/jalv.out" 2>"$work/jalv.err" &
jalv_pid=$!
track "$jalv_pid"

window_or_gone() {
    gone "$jalv_pid" && return 0
    xdotool search --onlyvisible --name '^Orlo-Tessel$' >"$work/window" 2>/dev/null && [ -s "$work/window" ]
}
wait_for 30 window_or_gone || fail "no window titled Orlo-Tessel appeared"
alive "$jalv_pid" || fail "jalv.gtk3 exited while opening the plug-in"
window=$(head -n 1 "$work/window")

grep -q "^UI: *$uri:UI\$" "$work/jalv.out" "$work/jalv.err" ||
    fail "jalv.gtk3 did not load the plug-in's own UI"
xwininfo -tree -id "$window" >"$work/tree" || fail "xwininfo"
grep -q " 1120x724+" "$work/tree" || fail "no embedded editor of 1120 x 724 in the window"

# The editor refreshes at 30 Hz while the host runs the plug-in.
stays_alive 3 "$jalv_pid" "$jackd_pid" || fail "jalv.gtk3 or jackd died with the editor open"

import -window "$window" "$work/shot.png" 2>"$work/import.log" || fail "no screenshot of the window"
spread=$(identify -format '%[fx:standard_deviation]' "$work/shot.png") || fail "identify"
awk -v s="$spread" 'BEGIN { exit !(s > 0.05) }' || fail "the window is blank (standard deviation $spread)"

kill -INT "$jalv_pid"
wait_exit "$jalv_pid" 15 || fail "jalv.gtk3 did not quit on SIGINT"
[ "$status" -eq 0 ] || fail "jalv.gtk3 exited with status $status"
alive "$jackd_pid" || fail "jackd died when the plug-in was unloaded"

echo "OK: the editor opened in jalv.gtk3 at 1120 x 724, ran 3 s, drew a picture (spread $spread), quit with status 0"
