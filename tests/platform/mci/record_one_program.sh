#!/usr/bin/env bash
# `echotrap record --source program:LINE`, LINE as `--list-programs` printed it,
# records that program alone: two paplay players, one binary, names that differ
# only by a tab against a blank; the chosen one's tone is in the file from its
# start to its end, the other one's is not.
set -euo pipefail
echotrap=$1
if [ -z "${PULSE_SERVER:-}" ]; then
    [ "${ECHOTRAP_REQUIRE_SOUND:-}" = 1 ] && { echo "no sound server configured" >&2; exit 1; }
    exit 77
fi
work=$(mktemp -d /tmp/record-program.XXXXXX)
players=
trap 'kill $players 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime

sox -n -r 44100 -c 2 -b 16 "$work/chosen.wav" synth 8 sine 997 vol 0.5
sox -n -r 44100 -c 2 -b 16 "$work/other.wav" synth 8 sine 1499 vol 0.5
chosen=$'Radio "X"\\\tone'
paplay --client-name="$chosen" "$work/chosen.wav" &
players="$players $!"
paplay --client-name='Radio "X"\ one' "$work/other.wav" &
players="$players $!"

line=
for _ in $(seq 30); do
    "$echotrap" record --list-programs >"$work/list"
    line=$(grep -F 'Radio "X"\\\tone' "$work/list" || true)
    [ -z "$line" ] || break
    sleep 0.1
done
cat -A "$work/list"
[ -n "$line" ] || { echo "the chosen program is not listed" >&2; exit 1; }
[ "$(wc -l <"$work/list")" -ge 2 ] || { echo "one program a line: the other is missing" >&2; exit 1; }

"$echotrap" record --duration 2 --source "program:$line" "$work/take.wav"

seconds=$(soxi -D "$work/take.wav")
# Each tone's level, the other one filtered away (the filter lets 0.17 of the
# tone at 0.5 through, and 0.0011 of the one outside its band).
level() { sox "$work/take.wav" -n remix 1 sinc "$1" 2>&1 stat | awk '/RMS +amplitude/ { print $3 }'; }
chosen_rms=$(level 900-1100)
other_rms=$(level 1400-1600)
first=$(sox "$work/take.wav" -t s16 -c 1 - remix 1 | od -An -v -td2 -w2 |
    awk '!found && ($1 > 3000 || $1 < -3000) { found = NR } END { if (found) print (found - 1) / 44.1 }')
echo "file ${seconds} s, chosen RMS ${chosen_rms}, other RMS ${other_rms}, first sound ${first} ms"
awk -v s="$seconds" -v c="$chosen_rms" -v o="$other_rms" -v f="${first:-9999}" 'BEGIN {
    if (s < 1.9 || s > 2.3) { print "the file is not two seconds long" > "/dev/stderr"; exit 1 }
    if (c < 0.1) { print "the chosen program is not in the file" > "/dev/stderr"; exit 1 }
    if (o > 0.01) { print "the other program leaked into the file" > "/dev/stderr"; exit 1 }
    if (f > 250) { print "the program already playing is missing from the start" > "/dev/stderr"; exit 1 }
}'
