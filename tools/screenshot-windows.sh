#!/usr/bin/env bash
# Takes pictures of the program's windows under a private virtual display, with a
# private sound server and settings folder:
#
#   tools/screenshot-windows.sh BUILD-DIR OUTPUT-DIR
#
# writes main.png (after a short recording of a played tune, saved automatically),
# help.png, settings.png (after OK in the warning) and schedule.png. The windows run without a
# window manager, so the pictures show client areas.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: ${0##*/} BUILD-DIR OUTPUT-DIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)

if [ -z "${ECHOTRAP_IN_XVFB:-}" ]; then
    work=$(mktemp -d /tmp/echotrap-shots.XXXXXX)
    trap '"$here"/tests/support/sound-server stop "$work/snd" || true; rm -rf "$work"' EXIT
    eval "$("$here"/tests/support/sound-server start "$work/snd")"
    export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache BROWSER=true
    # A format people choose for music rather than the first-start default.
    mkdir -p "$XDG_CONFIG_HOME/Tarnwell"
    # A bare file name: automatic saves go into the folder Echotrap runs in. A weekly
    # schedule, so the schedule row and its window have something to show.
    printf '%s\n' '[Echotrap]' Rate=44100 Channels=2 Resolution=16 WaveAutomaticSave=True \
        WaveFileName=record.wav '[Schedule1]' "Start=$(date -d 'tomorrow 20:00' +%Y-%m-%dT%H:%M:%S)" \
        Seconds=3600 Repeat=Sun "Folder=$work" Type=flac Source=monitor \
        >"$XDG_CONFIG_HOME/Tarnwell/Tarnwell.ini"
    export ECHOTRAP_TUNE=$work/tune.wav
    sox -n -r 44100 -c 2 -b 16 "$ECHOTRAP_TUNE" synth 4 sine 440 vol 0.5
    ECHOTRAP_IN_XVFB=1 xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build" "$out"
    exit
fi

mkdir -p "$XDG_CACHE_HOME"
run=$(mktemp -d "$XDG_CACHE_HOME/run.XXXXXX")
cd "$run"
"$build"/bin/echotrap &
app=$!
trap 'kill "$app" 2>/dev/null || true' EXIT

window() { # waits for a window of that name, prints its id
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) && [ -n "$id" ] &&
            { echo "$id"; return; }
        sleep 0.1
    done
    echo "no window named $1" >&2
    return 1
}
click() { # window id, x, y inside it
    xdotool mousemove --window "$1" "$2" "$3" click 1
}

main=$(window Echotrap)
sleep 1

click "$main" 268 246                         # Start Recording
sleep 0.3
paplay "$ECHOTRAP_TUNE"
sleep 0.3
click "$main" 268 246                         # Stop Recording
# The automatic save comes about a second after the stop, then tells so in a box.
for _ in $(seq 100); do
    compgen -G "$run/Record_from_*.wav" >/dev/null && break
    sleep 0.1
done
sleep 0.5
box=$(xdotool search --onlyvisible --name '^Echotrap$' | grep -vx "$main" | head -n1 || true)
[ -z "$box" ] || xdotool windowfocus --sync "$box" key Return
sleep 0.5
import -window "$main" "$out/main.png"

click "$main" 260 20                          # Help
help=$(window Help)
sleep 0.5
import -window "$help" "$out/help.png"
xdotool windowclose "$help" 2>/dev/null || xdotool windowunmap "$help"

click "$main" 390 310                         # Settings
sleep 0.5
xdotool key Return                            # OK in the warning
settings=$(window Settings)
sleep 0.5
import -window "$settings" "$out/settings.png"
# Escape closes it as its close box would; destroying the window would end the program.
xdotool windowfocus --sync "$settings" key Escape
sleep 0.5

click "$main" 472 495                         # Schedule
schedule=$(window Schedule)
sleep 0.5
import -window "$schedule" "$out/schedule.png"
xdotool windowclose "$schedule" 2>/dev/null || true
kill -TERM "$app"
wait "$app" || true
