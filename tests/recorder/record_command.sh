#!/usr/bin/env bash
# `echotrap record` on the private sound server, with no display: a played tone
# recorded for a given time into FLAC, a recording stopped by Ctrl-C into WAV, a
# second Ctrl-C that never deletes sound, names that are never lost (a FILE there
# already, one that appears during the take, strftime fields), targets refused
# before the take, a save that fails, the options, and no server at all.
#   record_command.sh ECHOTRAP_BINARY
set -euo pipefail

bin=$(realpath "$1")
if [ -z "${PULSE_SERVER:-}" ]; then
    echo "needs the private sound server (run through scripts/test.sh)"
    exit 1
fi
work=$(mktemp -d /tmp/echotrap-cli.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
unset DISPLAY WAYLAND_DISPLAY
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 8 sine 1000 vol 0.5

fail() { echo "FAILED: $*"; exit 1; }
tone_in() { # FILE: a strong tone at about 1000 Hz
    local stat freq rms
    stat=$(sox "$1" -n remix - stat 2>&1)
    freq=$(awk '/Rough   frequency/ { print $3 }' <<<"$stat")
    rms=$(awk '/RMS     amplitude/ { print $3 }' <<<"$stat")
    echo "$1: rough frequency $freq, rms $rms"
    awk -v f="$freq" -v r="$rms" 'BEGIN { exit !(f > 900 && f < 1100 && r > 0.1) }'
}
between() { awk -v d="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(d >= lo && d <= hi) }'; }
# The take's spool file, once the take has one.
spool() {
    local f
    for f in "$XDG_CACHE_HOME"/echotrap/spool-*; do
        [[ -f $f && ${f##*/} != *.* ]] && echo "$f" && return 0
    done
    return 1
}
# Bytes of sound the spool file holds, after its journal; what the file holds the
# take holds, and up to a second more waits to be written.
spool_sound() { echo $(($(stat -c %s "$(spool)") - 8192)); }
# Waits until the take's spool file holds BYTES of sound (0: until it exists).
spool_holds() {
    local until=$((SECONDS + 120))
    while [ "$SECONDS" -lt "$until" ]; do
        spool >/dev/null && { [ "$1" = 0 ] || [ "$(spool_sound)" -ge "$1" ]; } && return 0
        sleep 0.05
    done
    return 1
}
# Waits until the private server plays a stream.
playing() {
    local until=$((SECONDS + 30))
    while [ "$SECONDS" -lt "$until" ]; do
        [ -n "$(pactl list short sink-inputs)" ] && return 0
        sleep 0.05
    done
    return 1
}

echo "== --duration 3 into FLAC"
paplay "$work/tone.wav" &
playing || fail "the tone does not play"
"$bin" record --duration 3 "$work/take.flac" || fail "exit status $?"
wait
info=$(soxi "$work/take.flac")
grep -q 'Sample Rate *: 44100' <<<"$info" || fail "rate: $info"
grep -q 'Channels *: 2' <<<"$info" || fail "channels: $info"
duration=$(soxi -D "$work/take.flac")
echo "duration $duration"
between "$duration" 2.9 3.2 || fail "duration $duration"
tone_in "$work/take.flac" || fail "no tone"

echo "== Ctrl-C after 2 s into WAV, mono 8 bits at 22050 Hz"
paplay "$work/tone.wav" &
player=$!
"$bin" record --rate 22050 --channels 1 --bits 8 "$work/take.wav" 2>"$work/stderr" &
pid=$!
spool_holds $((2 * 22050)) || fail "the take does not grow"
held=$(spool_sound)
kill -INT "$pid"
status=0
wait "$pid" || status=$?
kill "$player" 2>/dev/null || true
cat "$work/stderr"
[ "$status" = 0 ] || fail "exit status $status"
info=$(soxi "$work/take.wav")
grep -q 'Sample Rate *: 22050' <<<"$info" && grep -q 'Channels *: 1' <<<"$info" &&
    grep -q 'Precision *: 8-bit' <<<"$info" || fail "format: $info"
duration=$(soxi -D "$work/take.wav")
held=$(awk -v b="$held" 'BEGIN { print b / 22050 }')
echo "duration $duration, $held s held at the Ctrl-C"
# All that was held, and no more than the unwritten second and the stop's delay.
between "$duration" "$held" "$(awk -v h="$held" 'BEGIN { print h + 1.6 }')" ||
    fail "duration $duration"
tone_in "$work/take.wav" || fail "no tone"
# The saved take leaves nothing behind for the next start to offer.
[ -z "$(ls -A "$XDG_CACHE_HOME/echotrap" 2>/dev/null)" ] || fail "spool left: $(ls "$XDG_CACHE_HOME/echotrap")"

echo "== a second Ctrl-C never deletes sound"
# Pressed at once (^C^C): the save either finishes or is cut short with the take
# kept for the next start, beside FILE; an Opus save of 20 s is cut short.
paplay "$work/tone.wav" &
"$bin" record "$work/twice.opus" 2>"$work/stderr" &
pid=$!
spool_holds $((20 * 176400)) || fail "the take does not grow"
kill -INT "$pid"
kill -INT "$pid"
status=0
wait "$pid" || status=$?
wait
cat "$work/stderr"
case $status in
0) [ -s "$work/twice.opus" ] || fail "exit 0 without the file" ;;
130)
    grep -q "kept and offered at Echotrap's next start, to be saved beside $work/twice.opus" \
        "$work/stderr" || fail "does not say where the take will be offered"
    ls "$XDG_CACHE_HOME"/echotrap/spool-* >/dev/null 2>&1 || fail "the take was not kept"
    grep -qF "$work/twice.opus" "$XDG_CACHE_HOME"/echotrap/spool-*.target ||
        fail "the kept take does not name its file"
    rm -rf "$XDG_CACHE_HOME/echotrap"
    ;;
*) fail "exit status $status" ;;
esac

echo "== a FILE there already is refused with no terminal, replaced with -y or --replace"
echo "older take" >"$work/there.wav"
status=0
"$bin" record -d 1 "$work/there.wav" </dev/null 2>"$work/stderr" || status=$?
cat "$work/stderr"
[ "$status" = 2 ] || fail "exit status $status"
[ "$(wc -l <"$work/stderr")" = 1 ] || fail "not one line"
grep -q 'exists; not replaced' "$work/stderr" || fail "does not say why"
[ "$(cat "$work/there.wav")" = "older take" ] || fail "the file was touched"
[ -z "$(ls -A "$XDG_CACHE_HOME/echotrap" 2>/dev/null)" ] || fail "something was recorded"
for replace in -y --replace; do
    echo "older take" >"$work/there.wav"
    "$bin" record "$replace" -d 1 "$work/there.wav" </dev/null || fail "$replace: exit $?"
    [ "$(head -c 4 "$work/there.wav")" = RIFF ] || fail "$replace did not replace"
done
if script -qec true /dev/null >/dev/null 2>&1; then
    # answer ; exit status ; what FILE holds after
    while IFS=';' read -r answer expected holds; do
        echo "older take" >"$work/there.wav"
        status=0
        printf '%s\n' "$answer" | script -qec "'$bin' record -d 1 '$work/there.wav'" /dev/null \
            >"$work/terminal" 2>&1 || status=$?
        cat "$work/terminal"
        grep -q 'exists. Replace it? \[y/N\]' "$work/terminal" || fail "'$answer': not asked"
        [ "$status" = "$expected" ] || fail "'$answer': exit status $status"
        [ "$(head -c 4 "$work/there.wav")" = "$holds" ] || fail "'$answer': FILE holds the wrong take"
    done <<TABLE
y;0;RIFF
n;2;olde
;2;olde
TABLE
    # The progress lines on a terminal: each ends before the next begins, with
    # single blanks between their words.
    script -qec "'$bin' record -d 3 '$work/progress.flac'" /dev/null </dev/null \
        >"$work/terminal" 2>&1 || fail "on a terminal: exit $?"
    sed 's/\x1b\[K//g' "$work/terminal" | tr '\r' '\n' >"$work/lines"
    cat "$work/lines"
    grep -q '^Recording 00:00:0[12], ' "$work/lines" || fail "no progress line"
    grep -q "^Saved $work/progress.flac" "$work/lines" || fail "'Saved' does not begin a line"
    ! grep -q '%Saved' "$work/lines" || fail "the save's progress runs into the next line"
    ! grep -q '[^ ]  ' "$work/lines" || fail "double blanks: $(grep '[^ ]  ' "$work/lines")"
fi

echo "== a file that appears during the take is kept; the take goes beside it"
"$bin" record -d 2 "$work/appears.wav" 2>"$work/stderr" &
pid=$!
spool_holds 0 || fail "the take does not start"
echo "someone else's" >"$work/appears.wav"
status=0
wait "$pid" || status=$?
cat "$work/stderr"
[ "$status" = 3 ] || fail "exit status $status"
[ "$(cat "$work/appears.wav")" = "someone else's" ] || fail "the file that appeared was replaced"
[ "$(head -c 4 "$work/appears_2.wav")" = RIFF ] || fail "the take is not beside it"
grep -q "saved beside it as $work/appears_2.wav" "$work/stderr" || fail "does not say where"

echo "== strftime fields in FILE"
"$bin" record --duration=1 "$work/radio-%Y-%m-%d.flac" || fail "exit status $?"
[ -s "$work/radio-$(date +%Y-%m-%d).flac" ] || fail "no radio-$(date +%F).flac: $(ls "$work")"

echo "== targets that cannot hold a file are refused before the take"
mkfifo "$work/pipe.wav"
mkdir "$work/folder.wav" "$work/locked"
chmod 555 "$work/locked"
ln -s loop-b.wav "$work/loop-a.wav"
ln -s loop-a.wav "$work/loop-b.wav"
as_nobody=()
if [ "$(id -u)" = 0 ]; then
    # The superuser writes anywhere; the folder check is for everyone else.
    chmod 755 "$work"
    as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
# target ; words the reason holds ; how it is run
while IFS=';' read -r target reason how; do
    runner=()
    [ "$how" = nobody ] && runner=("${as_nobody[@]}")
    status=0
    start=$(date +%s.%N)
    timeout 10 "${runner[@]}" "$bin" record -d 5 "$target" 2>"$work/stderr" </dev/null || status=$?
    took=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')
    cat "$work/stderr"
    [ "$status" = 2 ] || fail "$target: exit status $status"
    [ "$(wc -l <"$work/stderr")" = 1 ] || fail "$target: not one line"
    grep -qi "$reason" "$work/stderr" || fail "$target: the reason lacks '$reason'"
    between "$took" 0 2 || fail "$target: took $took s, so it recorded"
done <<TABLE
$work/pipe.wav;a pipe
/dev/null;a device
/dev/full;a device
$work/folder.wav;a folder
$work/loop-a.wav;symbolic links
/proc/x.wav;no such file
$work/locked/x.wav;permission denied;nobody
$work/no/such/folder/x.wav;no such file
TABLE
[ -z "$(ls -A "$XDG_CACHE_HOME/echotrap" 2>/dev/null)" ] || fail "something was recorded"
chmod 755 "$work/locked"

echo "== a save that fails says why and keeps the take beside FILE"
mkdir "$work/vanishes"
"$bin" record -d 2 "$work/vanishes/take.wav" 2>"$work/stderr" &
pid=$!
spool_holds 0 || fail "the take does not start"
# With the file being encoded into it during the take.
rm -r "$work/vanishes"
status=0
wait "$pid" || status=$?
cat "$work/stderr"
[ "$status" = 1 ] || fail "exit status $status"
grep -q "cannot save $work/vanishes/take.wav: No such file or directory" "$work/stderr" ||
    fail "the device's reason is not given"
grep -qF "$work/vanishes/take.wav" "$XDG_CACHE_HOME"/echotrap/spool-*.target ||
    fail "the kept take does not name its file"
grep -q "No such file or directory" "$XDG_CACHE_HOME"/echotrap/spool-*.target ||
    fail "the kept take does not say why it is not there"
rm -rf "$XDG_CACHE_HOME/echotrap"

echo "== SIGTERM saves at once"
"$bin" record "$work/term.opus" 2>/dev/null &
pid=$!
spool_holds 1 || fail "the take does not grow"
kill -TERM "$pid"
wait "$pid" || fail "exit status $?"
[ -s "$work/term.opus" ] || fail "no file after SIGTERM"

echo "== no sound server"
status=0
PULSE_SERVER=unix:$work/none/native "$bin" record --duration 2 "$work/none.wav" \
    2>"$work/stderr" || status=$?
cat "$work/stderr"
[ "$status" != 0 ] || fail "exit 0 without a server"
[ "$(wc -l <"$work/stderr")" = 1 ] || fail "not one line"
grep -qi 'sound server' "$work/stderr" || fail "does not say why"
[ ! -e "$work/none.wav" ] || fail "a file was left"

echo "== bad arguments"
for args in "--rate 12345 x.wav" "--channels 3 x.wav" "--duration 0 x.wav" \
    "--duration 2 --until 20:00 x.wav" "-d 2 -u 20:00 x.wav" "-d" "$work/no/such/folder/x.wav" \
    "" "$work" "-y=1 x.wav" "-yes x.wav"; do
    status=0
    # shellcheck disable=SC2086
    "$bin" record $args 2>/dev/null || status=$?
    [ "$status" = 2 ] || fail "'$args' exits $status"
done
for option in -z --frobnicate -x5; do
    status=0
    "$bin" record "$option" x.wav 2>"$work/stderr" || status=$?
    [ "$status" = 2 ] || fail "$option exits $status"
    grep -q -- "unknown option $option" "$work/stderr" || fail "$option is not named: $(cat "$work/stderr")"
done

echo "== every help option answers, listing every exit status"
for option in -h -? --help; do
    "$bin" record "$option" >"$work/help" || fail "$option exits $?"
    for status in 0 1 2 3 4 130; do
        grep -qE "^  $status +[a-zA-Z]" "$work/help" || fail "$option lists no exit status $status"
    done
done

echo "== short forms: -u stops at a time"
until=$(date -d '+3 seconds' +%H:%M:%S)
"$bin" record -u "$until" "$work/until.wav" || fail "exit status $?"
duration=$(soxi -D "$work/until.wav")
between "$duration" 1.5 3.5 || fail "-u $until gave $duration s"
echo "command-line recording passed"
