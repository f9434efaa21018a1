#!/usr/bin/env bash
# CPU time per minute of recording one program that plays two streams at once,
# through the device alone (echotrap-mci, "set ... input program"), against
# parecord recording the monitor of the output both streams play to, in the same
# format at the same time, over a private sound server. Only the recording
# counts: the CPU of each process is read from /proc/PID/stat when both are
# recording and again SECONDS later.
#   cpu-program-vs-parecord.sh [SECONDS] [ECHOTRAP_MCI_BINARY]
# SECONDS defaults to 60, the binary to build/bin/echotrap-mci. RATE, CHANNELS and
# BITS (default 44100, 2, 16) choose the format of both.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
rate=${RATE:-44100} channels=${CHANNELS:-2} bits=${BITS:-16}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
now() { date +%s.%N; }

seconds=${1:-60}
bin=$(realpath "${2:-$root/build/bin/echotrap-mci}")
[ -x "$bin" ] || { echo "no program at $bin (build it, or name it)" >&2; exit 1; }

. "$here/sandbox.sh"
sandbox_start echotrap-program
players=()
trap 'kill "${players[@]}" 2>/dev/null || true; sandbox_cleanup' EXIT

# The program: two streams of one client name, two tones, streamed for the run.
for hz in 997 661; do
    sox -q -n -t raw -r 44100 -c 2 -b 16 -e signed - synth $((seconds + 30)) sine "$hz" vol 0.4 |
        pacat --client-name=Bench --raw --rate=44100 --channels=2 --format=s16le -d test_out &
    players+=($!)
done
sleep 1

alignment=$((channels * bits / 8))
mkfifo "$work/commands"
"$bin" <"$work/commands" >"$work/replies" 2>"$work/echotrap.log" &
echotrap=$!
exec 3>"$work/commands"
# Replies, one line each: open, set, record, then the streams asked for below.
printf '%s\n' 'open new type waveaudio alias c' \
    "set c alignment $alignment bitspersample $bits samplespersec $rate channels $channels bytespersec $((rate * alignment)) input program \"Bench\"" \
    'record c' >&3

format=$([ "$bits" = 8 ] && echo u8 || echo s16le)
parecord -d test_out.monitor --rate="$rate" --channels="$channels" --format="$format" \
    --file-format=wav "$work/parecord.wav" &
parecord=$!
sleep 2
echo 'status c input streams' >&3

e0=$(cpu_ticks "$echotrap") p0=$(cpu_ticks "$parecord") t0=$(now)
sleep "$seconds"
e1=$(cpu_ticks "$echotrap") p1=$(cpu_ticks "$parecord") t1=$(now)

kill -INT "$parecord"
wait "$parecord" || true
printf '%s\n' 'stop c' "save c $work/echotrap.wav" 'close all' >&3
exec 3>&-
wait "$echotrap" || true

streams=$(awk -F'\t' 'NR == 4 { print $2 }' "$work/replies")
length() { [ -f "$1" ] && soxi -D "$1" 2>/dev/null || echo 0; }
hz=$(getconf CLK_TCK)
awk -v hz="$hz" -v e0="$e0" -v e1="$e1" -v p0="$p0" -v p1="$p1" -v t0="$t0" -v t1="$t1" \
    -v elen="$(length "$work/echotrap.wav")" -v plen="$(length "$work/parecord.wav")" \
    -v streams="$streams" -v fmt="$rate Hz, $channels ch, $bits-bit" -v cpus="$(nproc)" \
    -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
    span = t1 - t0
    e = (e1 - e0) / hz; p = (p1 - p0) / hz
    printf "%.1f s recorded side by side (%s); %d cores, load %s; CPU in %d ms ticks\n",
        span, fmt, cpus, load, 1000 / hz
    printf "one program, streams recorded: %s\n", streams
    printf "%-22s %14s %8s %12s\n", "", "CPU s per min", "% core", "file (s)"
    printf "%-22s %14.3f %8.2f %12.2f\n", "echotrap-mci program", e * 60 / span, 100 * e / span, elen
    printf "%-22s %14.3f %8.2f %12.2f\n", "parecord monitor", p * 60 / span, 100 * p / span, plen
    if (p > 0)
        printf "echotrap / parecord = %.2f (goal: at most 1.2)\n", e / p
    else
        printf "parecord used less than one tick\n"
}'
[ "$streams" = 2 ] || { echo "the device did not record both streams" >&2; exit 1; }
