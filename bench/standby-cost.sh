#!/usr/bin/env bash
# What standing by on the other outputs costs while the window records: on a
# private server laid out as a laptop with HDMI and a headset (three outputs and a
# microphone), the window records the default output while a tone plays there,
# with its paused streams on the other outputs' monitors at each pace of PACES
# (milliseconds, default "20 50"; 0 is none: ECHOTRAP_STANDBY_MS), taking turns. Two layouts: the other outputs idle (a
# desktop's server suspends them), and the second output playing too (something
# else plays there, so it runs and a paused stream would set its pace). For each: the
# sound server's CPU and wake-ups (context switches of all its threads), and the
# window's CPU. Medians of RUNS turns.
#   standby-cost.sh [SECONDS] [RUNS] [ECHOTRAP_BINARY]
# SECONDS defaults to 60, RUNS to 5; ECHOTRAP_SOUND_SERVER=pipewire measures on
# PipeWire.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
settle=3

ticks() { # PIDS: user + system clock ticks of all of them
    local sum=0 pid
    for pid in "$@"; do
        sum=$((sum + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
    done
    echo "$sum"
}
switches() { # PIDS: context switches of all their threads
    local pid task
    for pid in "$@"; do
        for task in /proc/"$pid"/task/*; do cat "$task/status" 2>/dev/null; done
    done | awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}
now() { date +%s.%N; }

if [ "${1:-}" = --window ]; then
    # Inside the virtual display: the window records for $seconds.
    bin=$2 work=$3 seconds=$4 hz=$5 server_pids=$6 name=$7
    cd "$work/run"
    "$bin" >>"$work/echotrap.log" 2>&1 &
    pid=$!
    wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Echotrap$' | head -n 1)
    [ -n "$wid" ] || { echo "the window did not show" >&2; exit 1; }
    sleep 1
    xdotool mousemove --window "$wid" 268 246 click 1
    sleep "$settle"
    streams=$(pactl list short source-outputs | grep -c . || true)
    c0=$(ticks "$pid") s0=$(ticks $server_pids) w0=$(switches $server_pids) t0=$(now)
    sleep "$seconds"
    c1=$(ticks "$pid") s1=$(ticks $server_pids) w1=$(switches $server_pids) t1=$(now)
    awk -v n="$name" -v hz="$hz" -v c="$((c1 - c0))" -v s="$((s1 - s0))" -v w="$((w1 - w0))" \
        -v t0="$t0" -v t1="$t1" -v k="$streams" 'BEGIN {
        span = t1 - t0
        printf "%s %.4f %.4f %.2f %d\n", n, c / hz * 60 / span, s / hz * 60 / span, w / span, k
    }' >>"$work/figures"
    tail -n 1 "$work/figures"
    xdotool mousemove --window "$wid" 268 246 click 1
    sleep 2
    kill -TERM "$pid"
    wait "$pid" || true
    exit 0
fi

seconds=${1:-60}
runs=${2:-5}
bin=$(realpath "${3:-$root/build/bin/echotrap}")
[ -x "$bin" ] || { echo "no program at $bin (build it, or name it)" >&2; exit 1; }
hz=$(getconf CLK_TCK)
paces=${PACES:-20 50}

unset PULSE_SERVER
# The server as a desktop runs it: sinks on their own timers, idle ones suspended.
export ECHOTRAP_SERVER_AWAKE=0
. "$here/sandbox.sh"
sandbox_start echotrap-standby
server_pids=$(for f in pid pipewire.pid wireplumber.pid; do
    [ ! -f "$work/snd/$f" ] || cat "$work/snd/$f"
done | tr '\n' ' ')
# A headset's microphone: a plain input, not a monitor.
pactl load-module module-remap-source master=test_mic.monitor source_name=headset_mic \
    source_properties=device.description=Headset-Microphone >/dev/null
pactl set-default-source headset_mic
cat >"$work/config/Tarnwell/Tarnwell.ini" <<INI
[Echotrap]
Rate=44100
Channels=2
Resolution=16
WaveFileName=bench.wav
WaveAutomaticSave=True
INI

total=$((runs * 2 * ($(wc -w <<<"$paces") + 1) * (seconds + settle + 10) + 60))
tone() { # SINK NAME
    sox -q -n -t raw -r 44100 -c 2 -b 16 -e signed - synth "$total" sine 997 vol 0.5 |
        pacat --client-name="$2" --device="$1" --raw --rate=44100 --channels=2 --format=s16le
}
tone test_out Tone &
sandbox_player=$!
second=

for run in $(seq "$runs"); do
    echo "== turn $run of $runs ($seconds s each)"
    for layout in idle playing; do
        if [ "$layout" = playing ] && [ -z "$second" ]; then
            tone test_second Other &
            second=$!
            sleep 2
        fi
        for pace in $paces 0; do
            ECHOTRAP_STANDBY_MS=$pace xvfb-run -a -s "-screen 0 1024x768x24" \
                "$here/${0##*/}" --window "$bin" "$work" "$seconds" "$hz" "$server_pids" \
                "$layout-$([ "$pace" = 0 ] && echo none || echo "$pace")"
            rm -f "$work"/run/Record_from_*
        done
    done
    if [ -n "$second" ]; then
        pkill -P "$second" 2>/dev/null || true
        kill "$second" 2>/dev/null || true
        wait "$second" 2>/dev/null || true
        second=
    fi
done

echo
awk -v runs="$runs" -v seconds="$seconds" -v kind="${ECHOTRAP_SOUND_SERVER:-pulseaudio}" \
    -v paces="$paces" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" '
function median(list, n,    i, j, t, a) {
    split(list, a, " ")
    for (i = 1; i <= n; i++)
        for (j = i + 1; j <= n; j++)
            if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{ c[$1] = c[$1] " " $2; s[$1] = s[$1] " " $3; w[$1] = w[$1] " " $4; k[$1] = k[$1] " " $5; n[$1]++ }
END {
    printf "medians of %d turns of %d s, %s; load now %s\n", runs, seconds, kind, load
    printf "%-18s %12s %12s %16s %14s\n", "", "window s/min", "server s/min",
        "server wake-ups/s", "record streams"
    np = split(paces, p, " ")
    m = 0
    for (l = 1; l <= 2; l++) {
        layout = l == 1 ? "idle" : "playing"
        for (i = 1; i <= np; i++) order[++m] = layout "-" p[i]
        order[++m] = layout "-none"
    }
    for (i = 1; i <= m; i++) {
        name = order[i]
        if (!n[name]) continue
        printf "%-18s %12.3f %12.3f %16.1f %14s\n", name, median(c[name], n[name]),
            median(s[name], n[name]), median(w[name], n[name]), median(k[name], n[name])
    }
}' "$work/figures"
