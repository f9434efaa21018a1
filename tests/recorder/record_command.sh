#!/usr/bin/env bash
# `echotrap record` on the private sound server, with no display: a played tone
# recorded for a given time into FLAC, a recording stopped by Ctrl-C into WAV, a
# second Ctrl-C that discards, and no server at all.
#   record_command.sh ECHOTRAP_BINARY
set -euo pipefail

bin=$(realpath "$1")
if [ -z "${PULSE_SERVER:-}" ]; then
    echo "needs the private sound server (run through scripts/test.sh)"
    exit 1
fi
work=$(mktemp -d /tmp/echotrap-cli.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
unset DISPLAY WAYLAND_DISPLAY
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 8 sine 1000 vol 0.5

fail() { echo "FAILED: $*"; exit 1; }
tone_in() { # FILE: a strong tone at about 1000 Hz
    local stat freq rms
    stat=$(sox "$1" -n remix - stat 2>&1)
    freq=$(awk '/Rough   frequency/ { print $3 }' <<<"$stat")
    rms=$(awk '/RMS     amplitude/ { print $3 }' <<<"$stat")
    echo "$1: rough frequency $freq, rms $rms"
    awk -v f="$freq" -v r="$rms" 'BEGIN { exit !(f > 900 && f < 1100 && r > 0.1) }'
}
between() { awk -v d="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(d >= lo && d <= hi) }'; }

echo "== --duration 3 into FLAC"
paplay "$work/tone.wav" &
sleep 0.3
"$bin" record --duration 3 "$work/take.flac" || fail "exit status $?"
wait
info=$(soxi "$work/take.flac")
grep -q 'Sample Rate *: 44100' <<<"$info" || fail "rate: $info"
grep -q 'Channels *: 2' <<<"$info" || fail "channels: $info"
duration=$(soxi -D "$work/take.flac")
echo "duration $duration"
between "$duration" 2.9 3.2 || fail "duration $duration"
tone_in "$work/take.flac" || fail "no tone"

echo "== Ctrl-C after 2 s into WAV, mono 8 bits at 22050 Hz"
paplay "$work/tone.wav" &
player=$!
"$bin" record --rate 22050 --channels 1 --bits 8 "$work/take.wav" 2>"$work/stderr" &
pid=$!
sleep 2
kill -INT "$pid"
status=0
wait "$pid" || status=$?
kill "$player" 2>/dev/null || true
cat "$work/stderr"
[ "$status" = 0 ] || fail "exit status $status"
grep -q 'Ctrl-C again to discard' "$work/stderr" || fail "the discard was not offered"
info=$(soxi "$work/take.wav")
grep -q 'Sample Rate *: 22050' <<<"$info" && grep -q 'Channels *: 1' <<<"$info" &&
    grep -q 'Precision *: 8-bit' <<<"$info" || fail "format: $info"
duration=$(soxi -D "$work/take.wav")
echo "duration $duration"
between "$duration" 1.5 2.6 || fail "duration $duration"
tone_in "$work/take.wav" || fail "no tone"
# The saved take leaves nothing behind for the next start to offer.
[ -z "$(ls -A "$XDG_CACHE_HOME/echotrap" 2>/dev/null)" ] || fail "spool left: $(ls "$XDG_CACHE_HOME/echotrap")"

echo "== a second Ctrl-C discards, after saying so"
"$bin" record "$work/discarded.wav" 2>"$work/stderr" &
pid=$!
sleep 1
kill -INT "$pid"
sleep 0.5
kill -INT "$pid"
status=0
wait "$pid" || status=$?
cat "$work/stderr"
[ "$status" != 0 ] || fail "a discard exits 0"
grep -q 'discarded' "$work/stderr" || fail "the discard was not said"
[ ! -e "$work/discarded.wav" ] || fail "a discarded take was saved"

echo "== SIGTERM saves at once"
"$bin" record "$work/term.opus" 2>/dev/null &
pid=$!
sleep 1.5
kill -TERM "$pid"
wait "$pid" || fail "exit status $?"
[ -s "$work/term.opus" ] || fail "no file after SIGTERM"

echo "== no sound server"
status=0
PULSE_SERVER=unix:$work/none/native "$bin" record --duration 2 "$work/none.wav" \
    2>"$work/stderr" || status=$?
cat "$work/stderr"
[ "$status" != 0 ] || fail "exit 0 without a server"
[ "$(wc -l <"$work/stderr")" = 1 ] || fail "not one line"
grep -qi 'sound server' "$work/stderr" || fail "does not say why"
[ ! -e "$work/none.wav" ] || fail "a file was left"

echo "== bad arguments"
for args in "--rate 12345 x.wav" "--channels 3 x.wav" "--duration 0 x.wav" \
    "--duration 2 --until 20:00 x.wav" "$work/no/such/folder/x.wav" "" "$work"; do
    status=0
    # shellcheck disable=SC2086
    "$bin" record $args 2>/dev/null || status=$?
    [ "$status" = 2 ] || fail "'$args' exits $status"
done
echo "command-line recording passed"
