#!/usr/bin/env bash
# echotrap record, stopped (SIGSTOP) and continued while a steady tone plays, and
# recording under full load: silence stands only where the server lost sound.
#   a stall the server's buffer holds: the take is the tone without a seam, as
#     long as the clock ran, exit 0;
#   two busy loops beside the take: the same;
#   a stall longer than the buffer: one run of silence, the tone without a seam
#     on either side, as long as the clock ran (so the silence is what was
#     missing), a line saying so, exit 4. The server's buffer holds 4 MiB, 23.8 s
#     of this take's format.
#   stalled_recorder.sh ECHOTRAP_BINARY SOUND_SERVER_SCRIPT
set -euo pipefail

bin=$(realpath "$1")
sound_server=$(realpath "$2")
for tool in paplay sox python3; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d /tmp/echotrap-stall.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; done
    "$sound_server" stop "$work/snd" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
eval "$("$sound_server" start "$work/snd")"
echo "server: $(cat "$work/snd/kind")"
# 441 Hz at 44.1 kHz: every sample repeats 100 samples later.
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 90 sine 441 vol 0.5

# Prints the take's length, its runs of silence ("start+length" in seconds), and
# how many samples break the tone's period outside them.
analyse() {
    python3 - "$1" "$(cat "$work/snd/kind")" <<'PY'
import array, sys, wave
w = wave.open(sys.argv[1])
rate, channels = w.getframerate(), w.getnchannels()
a = array.array('h', w.readframes(w.getnframes()))
x = a[0::channels]
n = len(x)
quiet = [abs(v) <= 3 for v in x]
# A private PipeWire's outputs drop a period or two (43 ms each) of what they play
# now and then under load, and shift what they play by a few samples: there the
# take's silence is told from theirs by its length (a loss is 250 ms at least), and
# the tone is not checked sample by sample.
pipewire = sys.argv[2] == "pipewire"
longest = rate // (5 if pipewire else 20)
runs, i = [], 0
while i < n:
    if quiet[i]:
        j = i
        while j < n and quiet[j]:
            j += 1
        if j - i > longest:
            runs.append((i, j))
        i = j
    else:
        i += 1
# Where the server lost input, the seam lies within 20 ms before the silence put
# there and 150 ms after it: a full buffer's server says how much it refused, not
# when it took input again, which is estimated from when reading began again.
near, after = rate // 50, rate * 15 // 100
inside = bytearray(n)
for s, e in runs:
    for k in range(max(0, s - near), min(n, e + after)):
        inside[k] = 1
i = 0
while i < n:
    j = i
    while j < n and quiet[j]:
        j += 1
    if j - i > 8:
        for k in range(max(0, i - 100), min(n, j + 100)):
            inside[k] = 1
    i = j + 1
period, breaks = 100, 0
for k in range(period, 0 if pipewire else n):
    if not inside[k] and not inside[k - period] and abs(x[k] - x[k - period]) > 6:
        breaks += 1
print("%.3f" % (n / rate), " ".join("%.3f+%.3f" % (s / rate, (e - s) / rate) for s, e in runs) or "-", breaks)
PY
}

fail=0
# name, seconds asked, stop after, stopped for, busy loops
cases=(
    "held 20 5 8 0"
    "busy 12 0 0 2"
    "overflow 45 5 32 0"
)
for case in "${cases[@]}"; do
    read -r name asked at stall busy <<<"$case"
    paplay --latency-msec=1000 "$work/tone.wav" &
    player=$!
    pids+=("$player")
    sleep 1
    loops=()
    for _ in $(seq "$busy"); do
        (while :; do :; done) &
        loops+=($!)
        pids+=($!)
    done
    begun=$(date +%s.%N)
    "$bin" record --duration "$asked" "$work/$name.wav" 2>"$work/$name.log" &
    recorder=$!
    pids+=("$recorder")
    if [ "$stall" != 0 ]; then
        sleep "$at"
        kill -STOP "$recorder"
        sleep "$stall"
        kill -CONT "$recorder"
    fi
    status=0
    wait "$recorder" || status=$?
    for loop in "${loops[@]}"; do kill "$loop"; done
    kill "$player" 2>/dev/null || true
    wait "$player" 2>/dev/null || true
    read -r length silences breaks <<<"$(analyse "$work/$name.wav")"
    echo "$name: exit $status, ${length} s of $asked, silence: $silences, breaks: $breaks"
    sed 's/^/    /' "$work/$name.log"
    bad() { echo "FAIL $name: $*"; fail=1; }
    # The take begins once the server's stream is up, which PipeWire brings up to
    # 0.4 s after the clock began (echotrap record counts 0.5 s as whole).
    awk -v l="$length" -v a="$asked" 'BEGIN { exit !(l > a - 0.5 && l < a + 0.3) }' ||
        bad "the take is not as long as the clock ran"
    [ "$breaks" = 0 ] || bad "the tone has $breaks samples out of place"
    if [ "$name" = overflow ]; then
        [ "$status" = 4 ] || bad "exit status $status, not 4"
        [ "$(wc -w <<<"$silences")" = 1 ] && [ "$silences" != - ] || bad "not one run of silence"
        grep -q "sound lost" "$work/$name.log" || bad "no line tells of the lost sound"
    else
        [ "$status" = 0 ] || bad "exit status $status"
        [ "$silences" = - ] || bad "silence in a take that lost nothing"
    fi
done
exit "$fail"
