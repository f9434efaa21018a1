#!/usr/bin/env bash
# From the stop to the file in place, with `echotrap record` on a private sound
# server: each type in turn records SECONDS of music-like sound (two tones, a
# sweep and pink noise), then gets SIGTERM; the clock runs from the signal to the
# end of the process, which ends once the file is in place (the server's part of
# the stop, what it still holds, included). While it records: the client's CPU,
# the sound server's, and the encoding thread's (take-encoder) alone, so that the
# cost of recording with and without encoding is read off the same take.
# Medians of RUNS turns.
#   stop-to-file.sh [SECONDS] [RUNS] [ECHOTRAP_BINARY]
# SECONDS defaults to 60, RUNS to 5; ECHOTRAP_SOUND_SERVER=pipewire measures on
# PipeWire.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
seconds=${1:-60}
runs=${2:-5}
bin=$(realpath "${3:-$root/build/bin/echotrap}")
[ -x "$bin" ] || { echo "no program at $bin (build it, or name it)" >&2; exit 1; }
hz=$(getconf CLK_TCK)
settle=2

ticks() { # PIDS: user + system clock ticks of all of them
    local sum=0 pid
    for pid in "$@"; do
        sum=$((sum + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
    done
    echo "$sum"
}
thread_ticks() { # PID NAME: clock ticks of its threads so named
    local task sum=0
    for task in /proc/"$1"/task/*; do
        [ "$(cat "$task/comm" 2>/dev/null)" = "$2" ] || continue
        sum=$((sum + $(sed 's/.*) //' "$task/stat" | awk '{ print $12 + $13 }')))
    done
    echo "$sum"
}
now() { date +%s.%N; }

unset PULSE_SERVER
. "$here/sandbox.sh"
sandbox_start echotrap-stop
server_pids=$(for f in pid pipewire.pid wireplumber.pid; do
    [ ! -f "$work/snd/$f" ] || cat "$work/snd/$f"
done | tr '\n' ' ')

total=$((runs * 5 * (seconds + settle + 10) + 60))
sox -q -n -t raw -r 44100 -b 16 -e signed - \
    synth "$total" sine 440 sine 660 sine 200-2000 pinknoise remix 1,2v0.3,4v0.2 2,3v0.3,4v0.2 \
    vol 0.5 | pacat --raw --rate=44100 --channels=2 --format=s16le &
sandbox_player=$!

for run in $(seq "$runs"); do
    for type in wav flac ogg opus mp3; do
        file=$work/run/take.$type
        rm -f "$file"
        "$bin" record "$file" 2>>"$work/echotrap.log" &
        pid=$!
        sleep "$settle"
        c0=$(ticks "$pid") s0=$(ticks $server_pids) e0=$(thread_ticks "$pid" take-encoder)
        t0=$(now)
        sleep "$((seconds - settle))"
        c1=$(ticks "$pid") s1=$(ticks $server_pids) e1=$(thread_ticks "$pid" take-encoder)
        t1=$(now)
        kill -TERM "$pid"
        wait "$pid" || true
        t2=$(now)
        [ -s "$file" ] || echo "no file for $type" >&2
        awk -v t="$type" -v hz="$hz" -v c="$((c1 - c0))" -v s="$((s1 - s0))" \
            -v e="$((e1 - e0))" -v t0="$t0" -v t1="$t1" -v t2="$t2" 'BEGIN {
            span = t1 - t0
            printf "%s %.4f %.4f %.4f %.4f\n", t, t2 - t1, c / hz * 60 / span,
                s / hz * 60 / span, e / hz * 60 / span
        }' | tee -a "$work/figures"
    done
done

echo
awk -v runs="$runs" -v seconds="$seconds" -v kind="${ECHOTRAP_SOUND_SERVER:-pulseaudio}" \
    -v load="$(cut -d' ' -f1-3 /proc/loadavg)" '
function median(list, n,    i, j, t, a) {
    split(list, a, " ")
    for (i = 1; i <= n; i++)
        for (j = i + 1; j <= n; j++)
            if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
function most(list,    i, a, m) {
    split(list, a, " "); m = a[1]
    for (i in a) if (a[i] > m) m = a[i]
    return m
}
{ stop[$1] = stop[$1] " " $2; c[$1] = c[$1] " " $3; s[$1] = s[$1] " " $4; e[$1] = e[$1] " " $5
  n[$1]++ }
END {
    printf "medians of %d turns of %d s, %s; load now %s\n", runs, seconds, kind, load
    printf "%-6s %10s %10s %13s %13s %13s %13s\n", "", "stop s", "worst s", "client s/min",
        "server s/min", "encoder s/min", "with/without"
    split("wav flac ogg opus mp3", order, " ")
    for (i = 1; i <= 5; i++) {
        t = order[i]
        if (!n[t]) continue
        cm = median(c[t], n[t]); sm = median(s[t], n[t]); em = median(e[t], n[t])
        printf "%-6s %10.3f %10.3f %13.3f %13.3f %13.3f %13.2f\n", t, median(stop[t], n[t]),
            most(stop[t]), cm, sm, em, (cm + sm - em > 0 ? (cm + sm) / (cm + sm - em) : 0)
    }
}' "$work/figures"
