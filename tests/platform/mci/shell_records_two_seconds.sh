#!/usr/bin/env bash
# The device shell records two seconds of what is played to the default output
# and saves a WAV that sox reads as those two seconds.
set -euo pipefail
shell=$1
if [ -z "${PULSE_SERVER:-}" ]; then
    [ "${ECHOTRAP_REQUIRE_SOUND:-}" = 1 ] && { echo "no sound server configured" >&2; exit 1; }
    exit 77
fi
work=$(mktemp -d /tmp/mci-shell.XXXXXX)
trap 'rm -rf "$work"' EXIT

sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 3 sine 440 vol 0.5
paplay "$work/tone.wav" &
player=$!
sleep 0.3
printf '%s\n' 'open new type waveaudio alias capture' \
    'set capture alignment 4 bitspersample 16 samplespersec 44100 channels 2 bytespersec 176400' \
    'set capture input monitor' 'record capture' '.sleep 2000' 'stop capture' 'status capture length' \
    "save capture $work/two seconds.wav" 'close capture' | "$shell" > "$work/out.txt"
wait "$player"
cat "$work/out.txt"

# Every command succeeded.
if awk -F'\t' '$1 != 0 { bad = 1 } END { exit !bad }' "$work/out.txt"; then
    echo "a command failed" >&2
    exit 1
fi
length=$(awk -F'\t' 'NR == 6 { print $2 }' "$work/out.txt")
seconds=$(soxi -D "$work/two seconds.wav")
rms=$(sox "$work/two seconds.wav" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
echo "length ${length} ms, file ${seconds} s, RMS ${rms}"
awk -v s="$seconds" -v l="$length" -v r="$rms" 'BEGIN {
    if (s < 1.9 || s > 2.2) { print "the file is not two seconds long" > "/dev/stderr"; exit 1 }
    if (l < s * 1000 - 1 || l > s * 1000 + 1) { print "length and file disagree" > "/dev/stderr"; exit 1 }
    if (r < 0.2) { print "the file holds no tone" > "/dev/stderr"; exit 1 }
}'
