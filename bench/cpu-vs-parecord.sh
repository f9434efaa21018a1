#!/usr/bin/env bash
# CPU time per minute of recording and peak memory of the whole program (its
# window shown on a virtual display, statistics ticking) against parecord
# recording the same source in the same format at the same time, over a private
# sound server with a tone playing. Only the recording counts: the CPU of each
# process is read from /proc/PID/stat when both are recording and again SECONDS
# later.
#   cpu-vs-parecord.sh [SECONDS] [ECHOTRAP_BINARY]
# SECONDS defaults to 60, the binary to build/bin/echotrap. RATE, CHANNELS and
# BITS (default 44100, 2, 16) choose the format of both.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
rate=${RATE:-44100} channels=${CHANNELS:-2} bits=${BITS:-16}
idle=10

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
now() { date +%s.%N; }
# Run time in ns of each thread (id, name, ns), for where the CPU goes.
threads() {
    for t in /proc/"$1"/task/*; do
        echo "${t##*/} $(tr ' ' _ <"$t/comm") $(cut -d' ' -f1 "$t/schedstat")"
    done
}

if [ "${1:-}" = --inside ]; then
    bin=$2 work=$3 seconds=$4
    cd "$work/run"
    "$bin" >"$work/echotrap.log" 2>&1 &
    echotrap=$!
    wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Echotrap$' | head -n 1)
    [ -n "$wid" ] || { echo "the window did not show" >&2; exit 1; }
    sleep 2

    # The window alone, ticking, before anything records; the main thread's run
    # time too, finer than the process's clock ticks.
    i0=$(cpu_ticks "$echotrap") m0=$(cut -d' ' -f1 "/proc/$echotrap/task/$echotrap/schedstat") t0=$(now)
    sleep "$idle"
    i1=$(cpu_ticks "$echotrap") m1=$(cut -d' ' -f1 "/proc/$echotrap/task/$echotrap/schedstat") t1=$(now)

    format=$([ "$bits" = 8 ] && echo u8 || echo s16le)
    parecord --rate="$rate" --channels="$channels" --format="$format" --file-format=wav \
        "$work/parecord.wav" &
    parecord=$!
    xdotool mousemove --window "$wid" 268 246 click 1
    sleep 1

    e0=$(cpu_ticks "$echotrap") p0=$(cpu_ticks "$parecord") t2=$(now)
    threads "$echotrap" >"$work/threads0"
    sleep "$seconds"
    e1=$(cpu_ticks "$echotrap") p1=$(cpu_ticks "$parecord") t3=$(now)
    threads "$echotrap" >"$work/threads1"
    epeak=$(peak_kib "$echotrap") ppeak=$(peak_kib "$parecord")

    xdotool mousemove --window "$wid" 268 246 click 1
    kill -INT "$parecord"
    wait "$parecord" || true
    # The automatic save follows the stop within a second or two.
    for _ in $(seq 300); do
        compgen -G "$work/run/Record_from_*.wav" >/dev/null && break
        sleep 0.1
    done
    sleep 1
    kill -TERM "$echotrap"
    wait "$echotrap" || true
    echo "$i0 $i1 $t0 $t1 $e0 $e1 $p0 $p1 $t2 $t3 $epeak $ppeak $m0 $m1" >"$work/figures"
    exit 0
fi

seconds=${1:-60}
bin=$(realpath "${2:-$root/build/bin/echotrap}")
[ -x "$bin" ] || { echo "no program at $bin (build it, or name it)" >&2; exit 1; }

. "$here/sandbox.sh"
sandbox_start echotrap-cpu
cat >"$work/config/Tarnwell/Tarnwell.ini" <<INI
[Echotrap]
Rate=$rate
Channels=$channels
Resolution=$bits
WaveFileName=bench.wav
WaveAutomaticSave=True
INI

# A tone for the whole run, streamed rather than kept in a file.
sox -q -n -t raw -r 44100 -c 2 -b 16 -e signed - synth $((seconds + idle + 30)) sine 997 vol 0.5 |
    pacat --raw --rate=44100 --channels=2 --format=s16le &
sandbox_player=$!

xvfb-run -a -s "-screen 0 1024x768x24" "$here/${0##*/}" --inside "$bin" "$work" "$seconds"

read -r i0 i1 t0 t1 e0 e1 p0 p1 t2 t3 epeak ppeak m0 m1 <"$work/figures"
saved=$(compgen -G "$work/run/Record_from_*.wav" | head -n 1 || true)
length() { [ -n "$1" ] && [ -f "$1" ] && soxi -D "$1" 2>/dev/null || echo 0; }
hz=$(getconf CLK_TCK)

awk -v hz="$hz" -v i0="$i0" -v i1="$i1" -v t0="$t0" -v t1="$t1" \
    -v e0="$e0" -v e1="$e1" -v p0="$p0" -v p1="$p1" -v t2="$t2" -v t3="$t3" \
    -v epeak="$epeak" -v ppeak="$ppeak" -v m0="$m0" -v m1="$m1" -v elen="$(length "$saved")" \
    -v plen="$(length "$work/parecord.wav")" -v fmt="$rate Hz, $channels ch, $bits-bit" \
    -v cpus="$(nproc)" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
    span = t3 - t2
    e = (e1 - e0) / hz; p = (p1 - p0) / hz; i = (i1 - i0) / hz
    printf "%.1f s recorded side by side (%s); %d cores, load %s; CPU in %d ms ticks\n",
        span, fmt, cpus, load, 1000 / hz
    printf "%-16s %14s %8s %14s %12s\n", "", "CPU s per min", "% core", "peak RSS KiB", "file (s)"
    printf "%-16s %14.3f %8.2f %14s %12s\n", "echotrap idle", i * 60 / (t1 - t0), 100 * i / (t1 - t0), "", ""
    printf "idle main thread: %.3f ms of CPU per s (goal: at most 0.5)\n", (m1 - m0) / 1e6 / (t1 - t0)
    printf "%-16s %14.3f %8.2f %14d %12.2f\n", "echotrap", e * 60 / span, 100 * e / span, epeak, elen
    printf "%-16s %14.3f %8.2f %14d %12.2f\n", "parecord", p * 60 / span, 100 * p / span, ppeak, plen
    if (p > 0)
        printf "echotrap / parecord = %.2f (goal: at most 1.0 in the median of ten runs, no run above 1.2)\n", e / p
    else
        printf "parecord used less than one tick\n"
}'
join <(sort "$work/threads0") <(sort "$work/threads1") | awk -v span="$(awk -v a="$t2" -v b="$t3" 'BEGIN { print b - a }')" '
    { line = line sprintf("  %s %.2f", $2, ($5 - $3) / 1e6 / span) }
    END { print "echotrap by thread, ms of CPU per s (schedstat):" line }'
[ "$(length "$saved")" != 0 ] || { echo "the program saved no recording" >&2; exit 1; }
