#!/usr/bin/env bash
# The real program under a virtual display and a sound server of the test's own,
# recording a tone:
#   killed with SIGKILL mid-recording, the next start offers the take; Save (the
#   default button) writes Recovered_from_....wav into the current folder, holding
#   the tone up to at most 2 s before the kill, and the spool goes;
#   ended with SIGTERM mid-recording, the automatic save writes the take and
#   nothing is left to offer.
#   killed_mid_recording.sh ECHOTRAP_BINARY SOUND_SERVER_SCRIPT
set -euo pipefail

if [ "${1:-}" = --inside ]; then
    shift
    bin=$1 work=$2 run=$3
    cd "$work/run"
    "$bin" >"$work/echotrap-$run.log" 2>&1 &
    pid=$!
    # The boxes and the main window all bear the program's title.
    next_window() { timeout 20 xdotool search --sync --onlyvisible --name '^Echotrap$' | head -n 1; }
    # Runs the test CODE every 50 ms until it holds, for at most SECONDS.
    until_true() {
        local until=$((SECONDS + $1))
        while [ "$SECONDS" -lt "$until" ]; do
            eval "$2" && return 0
            sleep 0.05
        done
        return 1
    }
    # Presses the button of that accessible name, found through the session's
    # accessibility bus, wherever the layout puts it.
    a11y=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
        --method org.a11y.Bus.GetAddress | sed -E "s/^\('(.*)',\)$/\1/")
    children() { # BUS PATH: "bus path" of each child, one a line
        gdbus call --address "$a11y" --dest "$1" --object-path "$2" \
            --method org.a11y.atspi.Accessible.GetChildren 2>/dev/null |
            grep -oE "'[^']*', (objectpath )?'/[^']*'" | sed -E "s/'([^']*)', (objectpath )?'([^']*)'/\1 \3/"
    }
    press() {
        local queue i bus path
        mapfile -t queue < <(children org.a11y.atspi.Registry /org/a11y/atspi/accessible/root)
        for ((i = 0; i < ${#queue[@]}; i++)); do
            read -r bus path <<<"${queue[$i]}"
            if [ "$(gdbus call --address "$a11y" --dest "$bus" --object-path "$path" \
                --method org.freedesktop.DBus.Properties.Get org.a11y.atspi.Accessible Name \
                2>/dev/null)" = "(<'$1'>,)" ]; then
                gdbus call --address "$a11y" --dest "$bus" --object-path "$path" \
                    --method org.a11y.atspi.Action.DoAction 0 >/dev/null
                return
            fi
            mapfile -t -O "${#queue[@]}" queue < <(children "$bus" "$path")
        done
        return 1
    }
    if [ "$run" = offered ]; then
        for box in offer saved; do
            wid=$(next_window)
            sleep 0.5
            xdotool windowfocus --sync "$wid" key Return
            for _ in $(seq 50); do xdotool getwindowname "$wid" >/dev/null 2>&1 || break; sleep 0.1; done
        done
        sleep 0.5
        kill -TERM "$pid"
        wait "$pid"
        exit 0
    fi
    next_window >/dev/null
    # The widgets reach the bus a moment after the window shows.
    until_true 30 'press "Start Recording"' || { echo "no button Start Recording"; exit 1; }
    date +%s.%N >"$work/started-$run"
    paplay "$work/tone.wav" &
    player=$!
    # Three seconds of sound in the spool file (11025 Hz mono 16-bit, after its
    # journal); up to a second more waits in memory.
    until_true 60 '[ "$(find "$XDG_CACHE_HOME/echotrap" -name "spool-*" ! -name "*.*" -size +$((8192 + 3 * 22050))c | wc -l)" = 1 ]' ||
        { echo "the take does not grow"; exit 1; }
    date +%s.%N >"$work/ended-$run"
    if [ "$run" = killed ]; then
        kill -KILL "$pid"
    else
        kill -TERM "$pid"
    fi
    wait "$pid" || true
    kill "$player" 2>/dev/null || true
    wait "$player" 2>/dev/null || true
    exit 0
fi

bin=$(realpath "$1")
[ -x "$bin" ] || { echo "no program at $1"; exit 1; }
sound_server=$(realpath "$2")
for tool in xvfb-run xdotool pulseaudio paplay sox dbus-run-session gdbus; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d /tmp/echotrap-kill.XXXXXX)
cleanup() {
    "$sound_server" stop "$work/snd" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/run"
# With no Music folder at home, automatic saves go home: into the current folder.
export HOME=$work/run XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
eval "$("$sound_server" start "$work/snd")"
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 6 sine 1000 vol 0.5
spool=$XDG_CACHE_HOME/echotrap
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "skipped: at-spi2-core is not installed"; exit 77; }
# A session bus of its own, where the program's widgets are found by name.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
display() {
    xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- "$0" --inside "$bin" "$work" "$1"
}

# The file holds the tone to its end, and its end is at most 2 s before the
# moment the program was ended.
check_take() {
    local file=$1 run=$2
    local length recorded tail_stat freq rms
    length=$(sox --i -D "$file")
    recorded=$(awk -v a="$(cat "$work/started-$run")" -v b="$(cat "$work/ended-$run")" \
        'BEGIN { print b - a }')
    tail_stat=$(sox "$file" -n trim "$(awk -v l="$length" 'BEGIN { print l - 0.5 }')" stat 2>&1)
    freq=$(awk '/Rough   frequency/ { print $3 }' <<<"$tail_stat")
    rms=$(awk '/RMS     amplitude/ { print $3 }' <<<"$tail_stat")
    echo "$run: ${file##*/} holds $length s of $recorded s recorded; its last 0.5 s: $freq Hz, rms $rms"
    awk -v l="$length" -v r="$recorded" -v f="$freq" -v a="$rms" \
        'BEGIN { exit !(l >= r - 2 && l <= r + 1 && f > 900 && f < 1100 && a > 0.1) }' || {
        echo "$run: the take is short or does not hold the tone"
        exit 1
    }
}

display killed
# Besides the spool, the file being encoded during the take may be left, with the
# record that names it: the next start removes both.
mapfile -t spools < <(find "$spool" -type f ! -name "save-*" 2>/dev/null)
mapfile -t others < <(find "$work/run" -type f ! -name ".echotrap-*.part" 2>/dev/null)
[ ${#spools[@]} = 1 ] && [[ ${spools[0]} == "$spool"/spool-* ]] || {
    echo "expected exactly the killed program's spool: ${spools[*]:-none}"
    exit 1
}
[ ${#others[@]} = 0 ] || { echo "unexpected files: ${others[*]}"; exit 1; }

display offered
files=("$work"/run/Recovered_from_*.wav)
[ ${#files[@]} = 1 ] && [ -f "${files[0]}" ] || { echo "nothing recovered: ${files[*]}"; exit 1; }
check_take "${files[0]}" killed
[ -z "$(find "$spool" -type f)" ] || { echo "the recovered take's spool is still there"; exit 1; }
[ -z "$(find "$work/run" -name ".echotrap-*.part")" ] || { echo "a half-encoded file is left"; exit 1; }
rm "${files[0]}"

display terminated
files=("$work"/run/Record_from_*.wav)
[ ${#files[@]} = 1 ] && [ -f "${files[0]}" ] || { echo "no automatic save: ${files[*]}"; exit 1; }
check_take "${files[0]}" terminated
[ -z "$(find "$spool" -type f)" ] || { echo "a saved take is left to offer"; exit 1; }
grep -q "^WaveFileName=$work/run/Record_from_" "$XDG_CONFIG_HOME/Tarnwell/Tarnwell.ini"
echo "killed: the take is offered and recovered; terminated: the automatic save ran"
