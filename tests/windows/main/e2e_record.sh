#!/usr/bin/env bash
# The real program under a virtual display and the private sound server: start a
# recording with a click, play a tone, stop, confirm the box, and check the WAV
# that the automatic save left in the Music folder; then end the program and
# check that it wrote its settings.
#   e2e_record.sh ECHOTRAP_BINARY [SCREENSHOT_FILE]
set -euo pipefail

if [ "${1:-}" = --inside ]; then
    shift
    bin=$1 work=$2 shot=${3:-}
    cd "$work/run"
    "$bin" >"$work/echotrap.log" 2>&1 &
    pid=$!
    wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Echotrap$' | head -n 1)
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    echo "window $wid at $X,$Y size ${WIDTH}x$HEIGHT"
    [ "$WIDTH" = 536 ] && [ "$HEIGHT" = 522 ] || { echo "unexpected window size"; exit 1; }

    start_stop() { xdotool mousemove --window "$wid" 268 246 click 1; }
    start_stop
    sleep 0.3
    paplay "$work/tone.wav"
    sleep 0.3
    start_stop
    [ -z "$shot" ] || import -window root "$shot"

    # The automatic save comes about a second after the stop.
    for _ in $(seq 100); do
        compgen -G "$HOME/Music/Record_from_*.wav" >/dev/null && break
        sleep 0.1
    done
    sleep 0.5
    box=$(xdotool search --onlyvisible --name '^Echotrap$' | grep -vx "$wid" | head -n 1 || true)
    [ -n "$box" ] || { echo "no box after the automatic save"; exit 1; }
    xdotool windowfocus --sync "$box" key Return
    sleep 0.5
    if xdotool search --onlyvisible --name '^Echotrap$' | grep -qx "$box"; then
        echo "the box did not close"
        exit 1
    fi
    kill -TERM "$pid"
    wait "$pid"
    exit 0
fi

bin=$(realpath "$1")
shot=${2:+$(realpath -m "$2")}
if [ -z "${PULSE_SERVER:-}" ]; then
    echo "needs the private sound server (run through scripts/test.sh)"
    exit 1
fi
work=$(mktemp -d /tmp/echotrap-e2e.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" "$work/home/Music"
# A home of the test's own: automatic saves go into its Music folder.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 2 sine 1000 vol 0.5

xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inside "$bin" "$work" "$shot"

files=("$work"/home/Music/Record_from_*.wav)
[ ${#files[@]} = 1 ] && [ -f "${files[0]}" ] || { echo "no automatic save: ${files[*]}"; exit 1; }
wav=${files[0]}
echo "saved: ${wav##*/}"
info=$(soxi "$wav")
echo "$info"
grep -q 'Sample Rate *: 11025' <<<"$info"
grep -q 'Channels *: 1' <<<"$info"
grep -q 'Precision *: 16-bit' <<<"$info"
duration=$(soxi -D "$wav")
awk -v d="$duration" 'BEGIN { exit !(d > 2.0 && d < 4.0) }' || { echo "duration $duration"; exit 1; }
# The tone is there: strong, and at about 1000 Hz.
stat=$(sox "$wav" -n stat 2>&1)
freq=$(awk '/Rough   frequency/ { print $3 }' <<<"$stat")
rms=$(awk '/RMS     amplitude/ { print $3 }' <<<"$stat")
echo "rough frequency $freq, rms $rms"
awk -v f="$freq" -v r="$rms" 'BEGIN { exit !(f > 900 && f < 1100 && r > 0.1) }'

ini=$XDG_CONFIG_HOME/Tarnwell/Tarnwell.ini
for key in Rate Channels Resolution WaveFileName WaveAutomaticSave; do
    grep -q "^$key=" "$ini" || { echo "$key not written to $ini"; cat "$ini"; exit 1; }
done
# The setting holds the folder with the name the automatic save gave.
grep -q "^WaveFileName=$work/home/Music/Record_from_" "$ini"
echo "end-to-end recording passed"
