#!/usr/bin/env bash
# `echotrap record --source call` records what the computer plays and the
# microphone (a plain input made the default) into one file: one tone played on
# the output and another into the microphone are both in it at their levels.
set -euo pipefail
echotrap=$1
if [ -z "${PULSE_SERVER:-}" ]; then
    [ "${ECHOTRAP_REQUIRE_SOUND:-}" = 1 ] && { echo "no sound server configured" >&2; exit 1; }
    exit 77
fi
work=$(mktemp -d /tmp/record-call.XXXXXX)
players=
module=
previous=$(pactl get-default-source)
cleanup() {
    kill $players 2>/dev/null || true
    [ -z "$module" ] || pactl unload-module "$module" || true
    pactl set-default-source "$previous" || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/runtime"
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime

if "$echotrap" record --duration 1 --source calls "$work/never.wav" 2>"$work/error"; then
    echo "an unknown source was taken" >&2; exit 1
fi
grep -q -- "--source is monitor, input, call or program:NAME" "$work/error"

module=$(pactl load-module module-remap-source master=test_mic.monitor source_name=test_voice \
    source_properties=device.description=Test-Voice)
pactl set-default-source test_voice

sox -n -r 44100 -c 2 -b 16 "$work/computer.wav" synth 6 sine 997 vol 0.5
sox -n -r 44100 -c 2 -b 16 "$work/microphone.wav" synth 6 sine 1499 vol 0.25
paplay -d test_out "$work/computer.wav" &
players="$players $!"
paplay -d test_mic "$work/microphone.wav" &
players="$players $!"
sleep 0.5

"$echotrap" record --duration 3 --source call "$work/take.wav"

seconds=$(soxi -D "$work/take.wav")
# Each tone's RMS level over the last two seconds, the other one filtered away:
# 0.17 for the computer's tone at 0.5, 0.085 for the microphone's at 0.25.
level() {
    sox "$work/take.wav" -n trim 1 remix 1 sinc "$1" 2>&1 stat | awk '/RMS +amplitude/ { print $3 }'
}
computer_rms=$(level 900-1100)
microphone_rms=$(level 1400-1600)
echo "file ${seconds} s, computer RMS ${computer_rms}, microphone RMS ${microphone_rms}"
awk -v s="$seconds" -v c="$computer_rms" -v m="$microphone_rms" 'BEGIN {
    if (s < 2.9 || s > 3.3) { print "the file is not three seconds long" > "/dev/stderr"; exit 1 }
    if (c < 0.15 || c > 0.19) { print "the computer is not in the file at its level" > "/dev/stderr"; exit 1 }
    if (m < 0.075 || m > 0.095) { print "the microphone is not in the file at its level" > "/dev/stderr"; exit 1 }
}'
