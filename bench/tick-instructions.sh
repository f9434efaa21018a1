#!/usr/bin/env bash
# Instructions the main thread spends per status tick, counted by callgrind in the
# whole program (window shown on a virtual display), idle and while recording
# 44100 Hz stereo 16-bit over a private sound server with a tone playing. Counted
# instructions do not depend on the load of the machine, so a change can be judged
# by them where times are too noisy. Callgrind slows the program some fifty times;
# the ticks are counted, not assumed.
#   tick-instructions.sh [SECONDS] [ECHOTRAP_BINARY]
# SECONDS (default 10) of each condition; the binary defaults to build/bin/echotrap.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

if [ "${1:-}" = --inside ]; then
    bin=$2 work=$3 seconds=$4
    cd "$work/run"
    valgrind --tool=callgrind --separate-threads=yes --instr-atstart=no \
        --callgrind-out-file="$work/cg.out" "$bin" >"$work/echotrap.log" 2>&1 &
    program=$!
    wid=$(timeout 180 xdotool search --sync --onlyvisible --name '^Echotrap$' | head -n 1)
    [ -n "$wid" ] || { echo "the window did not show" >&2; exit 1; }
    sleep 5
    measure() { # name: counts SECONDS of the program as it is now
        callgrind_control --zero "$program" >/dev/null 2>&1
        callgrind_control --instr=on "$program" >/dev/null 2>&1
        sleep "$seconds"
        callgrind_control --dump="$1" "$program" >/dev/null 2>&1
        callgrind_control --instr=off "$program" >/dev/null 2>&1
    }
    measure idle
    xdotool mousemove --window "$wid" 268 246 click 1
    sleep 3
    measure recording
    xdotool mousemove --window "$wid" 268 246 click 1
    sleep 5
    kill -TERM "$program"
    wait "$program" || true
    exit 0
fi

seconds=${1:-10}
bin=$(realpath "${2:-$root/build/bin/echotrap}")
[ -x "$bin" ] || { echo "no program at $bin (build it, or name it)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "needs valgrind" >&2; exit 1; }

. "$here/sandbox.sh"
sandbox_start echotrap-ticks
printf '%s\n' '[Echotrap]' Rate=44100 Channels=2 Resolution=16 WaveFileName=bench.wav \
    WaveAutomaticSave=True >"$work/config/Tarnwell/Tarnwell.ini"
# The program now and then opens its home page at start-up; not here.

sox -q -n -t raw -r 44100 -c 2 -b 16 -e signed - synth 600 sine 997 vol 0.5 |
    pacat --raw --rate=44100 --channels=2 --format=s16le &
sandbox_player=$!

xvfb-run -a -s "-screen 0 1024x768x24" "$here/${0##*/}" --inside "$bin" "$work" "$seconds"

# A dump per condition and thread; the main thread's file ends in -01. Its total,
# and the calls of the timer handler, whose names callgrind may give once by
# number and then by the number alone.
report() {
    local file
    file=$(ls "$work"/cg.out.*-01 | while read -r f; do
        if grep -qx "desc: Trigger: dump $1" "$f"; then echo "$f"; fi
    done | head -n 1)
    [ -n "$file" ] || { echo "no dump for $1" >&2; return 1; }
    awk -v name="$1" '
        function named(ref,    key) { # "(id) name" defines an id, "(id)" uses it
            if (match(ref, /^\([0-9]+\)/)) {
                key = substr(ref, 1, RLENGTH)
                if (RLENGTH < length(ref)) names[key] = substr(ref, RLENGTH + 2)
                return names[key]
            }
            return ref
        }
        /^summary:/ { total = $2 }
        /^fn=/ { named(substr($0, 4)) }
        /^cfn=/ { timer = named(substr($0, 5)) == "Form1::Timer2_Timer()"; next }
        /^calls=/ && timer { split(substr($0, 7), c, " "); ticks += c[1]; timer = 0 }
        END {
            if (ticks == 0) { printf "%-10s no ticks counted\n", name; exit 1 }
            printf "%-10s %8d ticks %14d instructions %10d per tick\n", name, ticks, total, total / ticks
        }' "$file"
}
echo "main thread, ${seconds} s each; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
report idle
report recording
