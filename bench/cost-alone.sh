#!/usr/bin/env bash
# What recording costs, each recorder alone: parecord at its default latency (the
# floor), `echotrap record`, `echotrap record` of one program (the tone's player,
# "Tone"), and the window shown and hidden, taking turns, never
# side by side, on one private sound server whose sinks run on their own timers
# (no keep-alive loopback). For each: the recorder's CPU, the sound server's CPU
# while it records (server work we cause counts as ours), and the recorder's
# wake-ups (context switches of all its threads) per second, and those of its
# capture thread alone. A tone plays throughout. Last, the floor of a window: a
# bare Qt window that repaints what ours repaints while recording (bare_window
# --meter), not recording. Medians of RUNS turns.
# A call too: `echotrap record --source call` against its floor, parecord of the
# monitor plus parecord of the microphone, each alone at its default latency (the
# microphone a plain input fed a second tone, made the default input for the call
# alone). ONLY="parecord microphone call" measures just those.
#   cost-alone.sh [SECONDS] [RUNS] [ECHOTRAP_BINARY]
# SECONDS defaults to 60, RUNS to 5; ECHOTRAP_SOUND_SERVER=pipewire measures on
# PipeWire. RATE, CHANNELS and BITS (default 44100, 2, 16) choose the format.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
rate=${RATE:-44100} channels=${CHANNELS:-2} bits=${BITS:-16}
settle=2

ticks() { # PIDS: user + system clock ticks of all of them
    local sum=0 pid
    for pid in "$@"; do
        sum=$((sum + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
    done
    echo "$sum"
}
switches() { # PID [THREAD NAME]: context switches of all its threads, or of those so named
    local task
    for task in /proc/"$1"/task/*; do
        [ -z "${2:-}" ] || [ "$(cat "$task/comm" 2>/dev/null)" = "$2" ] || continue
        cat "$task/status" 2>/dev/null
    done | awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}
now() { date +%s.%N; }

# Measures PID for $seconds while it records; appends "name client server wakeups
# capture-thread-wakeups" (seconds of CPU per minute, wake-ups per second) to
# $work/figures.
measure() {
    local name=$1 pid=$2 c0 s0 w0 k0 t0 c1 s1 w1 k1 t1
    sleep "$settle"
    c0=$(ticks "$pid") s0=$(ticks $server_pids) w0=$(switches "$pid") t0=$(now)
    k0=$(switches "$pid" sound-loop)
    sleep "$seconds"
    c1=$(ticks "$pid") s1=$(ticks $server_pids) w1=$(switches "$pid") t1=$(now)
    k1=$(switches "$pid" sound-loop)
    awk -v n="$name" -v hz="$hz" -v c="$((c1 - c0))" -v s="$((s1 - s0))" -v w="$((w1 - w0))" \
        -v k="$((k1 - k0))" -v t0="$t0" -v t1="$t1" 'BEGIN {
        span = t1 - t0
        printf "%s %.4f %.4f %.2f %.2f\n", n, c / hz * 60 / span, s / hz * 60 / span, w / span,
            k / span
    }' >>"$work/figures"
    tail -n 1 "$work/figures"
}

if [ "${1:-}" = --bare ]; then
    # Inside the virtual display: the bare window, repainting as ours does.
    bin=$2 work=$3 seconds=$4 hz=$5 server_pids=$6
    "$bin" --meter >>"$work/echotrap.log" 2>&1 &
    pid=$!
    timeout 30 xdotool search --sync --onlyvisible --name '^Bare$' >/dev/null ||
        { echo "the bare window did not show" >&2; exit 1; }
    measure bare "$pid"
    kill -TERM "$pid"
    wait "$pid" || true
    exit 0
fi

if [ "${1:-}" = --window ]; then
    # Inside the virtual display: the window recording, shown, then hidden.
    bin=$2 work=$3 seconds=$4 hz=$5 server_pids=$6 hidden=$7
    cd "$work/run"
    "$bin" >>"$work/echotrap.log" 2>&1 &
    pid=$!
    wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Echotrap$' | head -n 1)
    [ -n "$wid" ] || { echo "the window did not show" >&2; exit 1; }
    sleep 1
    xdotool mousemove --window "$wid" 268 246 click 1
    # No window manager here to minimise it: unmapped, it is not shown either.
    [ "$hidden" = 0 ] || xdotool windowunmap --sync "$wid"
    measure "$([ "$hidden" = 0 ] && echo window || echo hidden)" "$pid"
    [ "$hidden" = 0 ] || xdotool windowmap --sync "$wid"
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
bare=$(dirname "$(dirname "$bin")")/bench/bare_window
hz=$(getconf CLK_TCK)

unset PULSE_SERVER
export ECHOTRAP_SERVER_AWAKE=0
. "$here/sandbox.sh"
sandbox_start echotrap-cost
server_pids=$(for f in pid pipewire.pid wireplumber.pid; do
    [ ! -f "$work/snd/$f" ] || cat "$work/snd/$f"
done | tr '\n' ' ')
cat >"$work/config/Tarnwell/Tarnwell.ini" <<INI
[Echotrap]
Rate=$rate
Channels=$channels
Resolution=$bits
WaveFileName=bench.wav
WaveAutomaticSave=True
INI

total=$((runs * 6 * (seconds + settle + 8) + 60))
sox -q -n -t raw -r 44100 -c 2 -b 16 -e signed - synth "$total" sine 997 vol 0.5 |
    pacat --client-name=Tone --raw --rate=44100 --channels=2 --format=s16le &
sandbox_player=$!
# The call's microphone: a plain input hearing an output of its own.
pactl load-module module-remap-source master=test_mic.monitor source_name=bench_voice \
    source_properties=device.description=Bench-Voice >/dev/null
sox -q -n -t raw -r 44100 -c 2 -b 16 -e signed - synth "$total" sine 1499 vol 0.25 |
    pacat --client-name=Voice --raw --rate=44100 --channels=2 --format=s16le -d test_mic &
voice_player=$!
trap 'kill $voice_player 2>/dev/null || true; sandbox_cleanup' EXIT
wanted() { [ -z "${ONLY:-}" ] || [[ " $ONLY " == *" $1 "* ]]; }
format=$([ "$bits" = 8 ] && echo u8 || echo s16le)
ext=$([ "$bits" = 8 ] && echo wav || echo flac)

for run in $(seq "$runs"); do
    echo "== turn $run of $runs ($seconds s each)"
    if wanted parecord; then
    parecord --rate="$rate" --channels="$channels" --format="$format" --file-format=wav \
        "$work/parecord.wav" &
    pid=$!
    measure parecord "$pid"
    kill -INT "$pid"
    wait "$pid" || true
    fi

    if wanted microphone; then
        parecord -d bench_voice --rate="$rate" --channels="$channels" --format="$format" \
            --file-format=wav "$work/microphone.wav" &
        pid=$!
        measure microphone "$pid"
        kill -INT "$pid"
        wait "$pid" || true
    fi

    if wanted call; then
        previous=$(pactl get-default-source)
        pactl set-default-source bench_voice
        "$bin" record --source call --rate "$rate" --channels "$channels" --bits "$bits" \
            "$work/call.$ext" 2>>"$work/echotrap.log" &
        pid=$!
        measure call "$pid"
        kill -TERM "$pid"
        wait "$pid" || true
        pactl set-default-source "$previous"
    fi

    [ -z "${ONLY:-}" ] || { rm -f "$work"/call.* "$work"/*.wav; continue; }
    "$bin" record --rate "$rate" --channels "$channels" --bits "$bits" \
        "$work/record.$ext" 2>>"$work/echotrap.log" &
    pid=$!
    measure record "$pid"
    kill -TERM "$pid"
    wait "$pid" || true

    "$bin" record --source program:Tone --rate "$rate" --channels "$channels" --bits "$bits" \
        "$work/program.$ext" 2>>"$work/echotrap.log" &
    pid=$!
    measure program "$pid"
    kill -TERM "$pid"
    wait "$pid" || true

    for hidden in 0 1; do
        xvfb-run -a -s "-screen 0 1024x768x24" "$here/${0##*/}" --window "$bin" "$work" \
            "$seconds" "$hz" "$server_pids" "$hidden"
    done
    if [ -x "$bare" ]; then
        xvfb-run -a -s "-screen 0 1024x768x24" "$here/${0##*/}" --bare "$bare" "$work" \
            "$seconds" "$hz" "$server_pids"
    fi
    rm -f "$work"/run/Record_from_* "$work"/record.* "$work"/program.* "$work/parecord.wav"
done

echo
awk -v runs="$runs" -v seconds="$seconds" -v kind="${ECHOTRAP_SOUND_SERVER:-pulseaudio}" \
    -v fmt="$rate Hz, $channels ch, $bits-bit" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" '
function median(list, n,    i, j, t, a) {
    split(list, a, " ")
    for (i = 1; i <= n; i++)
        for (j = i + 1; j <= n; j++)
            if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{ c[$1] = c[$1] " " $2; s[$1] = s[$1] " " $3; w[$1] = w[$1] " " $4; k[$1] = k[$1] " " $5; n[$1]++ }
END {
    printf "medians of %d turns of %d s, %s, %s; load now %s\n", runs, seconds, kind, fmt, load
    printf "%-10s %12s %12s %12s %10s %12s %12s\n", "", "client s/min", "server s/min",
        "total s/min", "x floor", "wake-ups/s", "capture t./s"
    floor = median(c["parecord"], n["parecord"]) + median(s["parecord"], n["parecord"])
    split("parecord record program window hidden bare microphone call", order, " ")
    for (i = 1; i <= 8; i++) {
        name = order[i]
        if (!n[name]) continue
        cm = median(c[name], n[name]); sm = median(s[name], n[name])
        printf "%-10s %12.3f %12.3f %12.3f %10.2f %12.2f %12s\n", name, cm, sm, cm + sm,
            (floor > 0 ? (cm + sm) / floor : 0), median(w[name], n[name]),
            (name == "parecord" || name == "bare" || name == "microphone" ? "-" : sprintf("%.2f", median(k[name], n[name])))
    }
    # A call at best: parecord of each side, each alone.
    if (n["call"] && n["microphone"] && n["parecord"]) {
        cfloor = floor + median(c["microphone"], n["microphone"]) + median(s["microphone"], n["microphone"])
        cm = median(c["call"], n["call"]) + median(s["call"], n["call"])
        printf "call floor (parecord of the monitor + parecord of the microphone) %.3f s/min; call %.2f x that\n",
            cfloor, (cfloor > 0 ? cm / cfloor : 0)
    }
    # A window that records at best: the cost of parecord and of a bare window.
    if (n["bare"] && n["window"]) {
        wfloor = floor + median(c["bare"], n["bare"])
        wm = median(c["window"], n["window"]) + median(s["window"], n["window"])
        printf "window floor (parecord + bare window client) %.3f s/min; window %.2f x that\n",
            wfloor, (wfloor > 0 ? wm / wfloor : 0)
    }
}' "$work/figures"
