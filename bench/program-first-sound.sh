#!/usr/bin/env bash
# How soon one program's sound is in its take, through the device shell
# `echotrap-mci` on a private sound server, at the device's own fragments and at
# one-second ones (the command line's pace):
#   already  a player ("Bench", paplay) plays a long tone; the take starts 1.5 s
#            later; the first sound's place in the take (ms after the start);
#   later    the take starts first; the player starts 0.7 s later and plays one
#            second of tone; how much of that second is missing from the take (ms).
# Medians (and the range) of RUNS turns.
#   program-first-sound.sh [RUNS] [ECHOTRAP_MCI_BINARY]
# RUNS defaults to 9; ECHOTRAP_SOUND_SERVER=pipewire measures on PipeWire.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
runs=${1:-9}
mcibin=$(realpath "${2:-$root/build/bin/echotrap-mci}")
[ -x "$mcibin" ] || { echo "no program at $mcibin (build it, or name it)" >&2; exit 1; }
. "$here/sandbox.sh"
sandbox_start echotrap-first-sound

sox -q -n -r 44100 -c 2 -b 16 "$work/long.wav" synth 30 sine 997 vol 0.5
sox -q -n -r 44100 -c 2 -b 16 "$work/one.wav" synth 1 sine 997 vol 0.5

# FILE: the first and the last loud frame of the left channel, in ms.
loud() {
    sox "$1" -t s16 -c 1 - remix 1 | od -An -v -td2 -w2 |
        awk '$1 > 3000 || $1 < -3000 { if (!first) first = NR; last = NR }
             END { printf "%.1f %.1f\n", (first - 1) / 44.1, (last - 1) / 44.1 }'
}

take() { # LATENCY MS: records the program "Bench" for MS milliseconds into $work/take.wav
    printf '%s\n' 'open new type waveaudio alias c' \
        "set c alignment 4 bitspersample 16 samplespersec 44100 channels 2 bytespersec 176400 input program \"Bench\" latency $1" \
        'record c' ".sleep $2" 'stop c' "save c $work/take.wav" 'close c' | "$mcibin" >/dev/null
}

for latency in 0 1000; do
    for run in $(seq "$runs"); do
        paplay --client-name=Bench "$work/long.wav" &
        player=$!
        sleep 1.5
        take "$latency" 1500
        kill "$player"
        wait "$player" 2>/dev/null || true
        echo "already $latency $(loud "$work/take.wav" | cut -d' ' -f1)" >>"$work/figures"

        (sleep 0.7 && paplay --client-name=Bench "$work/one.wav") &
        player=$!
        take "$latency" 2500
        wait "$player" || true
        echo "later $latency $(loud "$work/take.wav" | awk '{ printf "%.1f", 1000 - ($2 - $1) }')" \
            >>"$work/figures"
    done
done

awk -v runs="$runs" -v kind="${ECHOTRAP_SOUND_SERVER:-pulseaudio}" \
    -v load="$(cut -d' ' -f1-3 /proc/loadavg)" '
function median(list, n,    i, j, t, a) {
    split(list, a, " ")
    for (i = 1; i <= n; i++)
        for (j = i + 1; j <= n; j++)
            if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    lo = a[1]; hi = a[n]
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{ key = $1 " " $2; v[key] = v[key] " " $3; n[key]++ }
END {
    printf "%d turns, %s; load now %s\n", runs, kind, load
    printf "%-40s %10s %20s\n", "", "median ms", "range ms"
    split("already 0,already 1000,later 0,later 1000", order, ",")
    for (i = 1; i <= 4; i++) {
        key = order[i]
        split(key, w, " ")
        what = (w[1] == "already" ? "first sound, program already playing" : "lost of a stream that starts later")
        pace = (w[2] == 0 ? "50 ms" : "1 s")
        m = median(v[key], n[key])
        printf "%-40s %10.1f %20s\n", what " (" pace ")", m, lo " to " hi
    }
}' "$work/figures"
