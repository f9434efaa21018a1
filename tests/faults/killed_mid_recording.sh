#!/usr/bin/env bash
# The real program, killed with SIGKILL in the middle of a recording, under a
# virtual display and a sound server of the test's own: it leaves its spool file
# and nothing else; the next start works, records and saves, and keeps that file.
#   killed_mid_recording.sh ECHOTRAP_BINARY SOUND_SERVER_SCRIPT
set -euo pipefail

if [ "${1:-}" = --inside ]; then
    shift
    bin=$1 work=$2 run=$3
    cd "$work/run"
    "$bin" >"$work/echotrap-$run.log" 2>&1 &
    pid=$!
    echo "$pid" >"$work/pid-$run"
    wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Echotrap$' | head -n 1)
    sleep 0.5
    start_stop() { xdotool mousemove --window "$wid" 268 246 click 1; }
    start_stop
    sleep 0.3
    paplay "$work/tone.wav"
    sleep 0.3
    if [ "$run" = killed ]; then
        kill -KILL "$pid"
        wait "$pid" || true
        exit 0
    fi
    start_stop
    for _ in $(seq 100); do
        compgen -G "$work/run/Record_from_*.wav" >/dev/null && break
        sleep 0.1
    done
    sleep 0.5
    box=$(xdotool search --onlyvisible --name '^Echotrap$' | grep -vx "$wid" | head -n 1 || true)
    [ -n "$box" ] && xdotool windowfocus --sync "$box" key Return
    sleep 0.3
    kill -TERM "$pid"
    wait "$pid"
    exit 0
fi

bin=$(realpath "$1")
[ -x "$bin" ] || { echo "no program at $1"; exit 1; }
sound_server=$(realpath "$2")
for tool in xvfb-run xdotool pulseaudio paplay sox; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d /tmp/echotrap-kill.XXXXXX)
cleanup() {
    "$sound_server" stop "$work/snd" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/run"
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
eval "$("$sound_server" start "$work/snd")"
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 1 sine 1000 vol 0.5
spool=$XDG_CACHE_HOME/echotrap

xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inside "$bin" "$work" killed
killed=$(cat "$work/pid-killed")
! kill -0 "$killed" 2>/dev/null || { echo "the program still runs"; exit 1; }
mapfile -t spools < <(find "$spool" -type f 2>/dev/null)
mapfile -t others < <(find "$XDG_CONFIG_HOME" "$work/run" -type f 2>/dev/null)
echo "left behind by the killed program: ${spools[*]:-no spool} ${others[*]:-}"
[ ${#spools[@]} = 1 ] && [[ ${spools[0]} == "$spool"/spool-* ]] || {
    echo "expected exactly its spool file"
    exit 1
}
[ ${#others[@]} = 0 ] || { echo "unexpected files"; exit 1; }
abandoned=${spools[0]}

xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inside "$bin" "$work" again
[ -e "$abandoned" ] || { echo "the take of the killed program was deleted"; exit 1; }
remaining=$(find "$spool" -type f | wc -l)
[ "$remaining" = 1 ] || { echo "spool files left after a clean exit: $remaining"; exit 1; }
find "$XDG_CONFIG_HOME" -name '*.lock' | grep . && { echo "stale lock files"; exit 1; }

files=("$work"/run/Record_from_*.wav)
[ ${#files[@]} = 1 ] && [ -f "${files[0]}" ] || { echo "no automatic save: ${files[*]}"; exit 1; }
stat=$(sox "${files[0]}" -n stat 2>&1)
freq=$(awk '/Rough   frequency/ { print $3 }' <<<"$stat")
rms=$(awk '/RMS     amplitude/ { print $3 }' <<<"$stat")
echo "second run saved ${files[0]##*/}: rough frequency $freq, rms $rms"
awk -v f="$freq" -v r="$rms" 'BEGIN { exit !(f > 900 && f < 1100 && r > 0.1) }'
grep -q '^WaveFileName=Record_from_' "$XDG_CONFIG_HOME/Tarnwell/Tarnwell.ini"
echo "killed mid-recording: next start works and clears what was left"
