#!/usr/bin/env bash
# Takes that follow the music, end to end on the private sound server: tags
# given on the command line read back by another reader (the Opus file encoded
# during the take, the MP3 and WAV saved at the stop).
#   record_tracks.sh ECHOTRAP_BINARY
set -euo pipefail

bin=$(realpath "$1")
if [ -z "${PULSE_SERVER:-}" ]; then
    echo "needs the private sound server (run through scripts/test.sh)"
    exit 1
fi
work=$(mktemp -d /tmp/echotrap-tracks.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
unset DISPLAY WAYLAND_DISPLAY
py=/usr/bin/python3

fail() { echo "FAILED: $*"; exit 1; }
playing() {
    local until=$((SECONDS + 30))
    while [ "$SECONDS" -lt "$until" ]; do
        [ -n "$(pactl list short sink-inputs)" ] && return 0
        sleep 0.05
    done
    return 1
}
# FILE KEY: a tag's first value as mutagen reads it (easy keys: title, artist...).
tag_of() {
    "$py" - "$1" "$2" <<'PY'
import sys, mutagen
f = mutagen.File(sys.argv[1], easy=True)
v = (f.tags or {}).get(sys.argv[2]) if f else None
print(v[0] if v else '')
PY
}

sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 6 sine 1000 vol 0.5

echo "== tags from the command line"
title='Nuit étoilée — 東京'
artist='Ørkestra Ünïcødé'
for ext in opus mp3; do
    paplay "$work/tone.wav" &
    playing || fail "the tone does not play"
    "$bin" record -d 2 --title "$title" --artist "$artist" --album 'Live' --date 2026-12-18 \
        --track 7 "$work/tagged.$ext" || fail "$ext: exit status $?"
    wait
    [ "$(tag_of "$work/tagged.$ext" title)" = "$title" ] || fail "$ext title: $(tag_of "$work/tagged.$ext" title)"
    [ "$(tag_of "$work/tagged.$ext" artist)" = "$artist" ] || fail "$ext artist"
    [ "$(tag_of "$work/tagged.$ext" album)" = Live ] || fail "$ext album"
    [ "$(tag_of "$work/tagged.$ext" date)" = 2026-12-18 ] || fail "$ext date"
    [ "$(tag_of "$work/tagged.$ext" tracknumber)" = 7 ] || fail "$ext track"
    d=$(soxi -D "$work/tagged.$ext" 2>/dev/null || "$py" -c "import mutagen,sys; print(mutagen.File(sys.argv[1]).info.length)" "$work/tagged.$ext")
    awk -v d="$d" 'BEGIN { exit !(d > 1.8 && d < 2.6) }' || fail "$ext: $d s of sound"
    echo "$ext: tagged, $d s"
done
ls "$work" | grep -v -e '^tagged\.' -e '^tone\.wav$' -e '^config$' -e '^cache$' && fail "left beside"

# FILE FROM TO: the RMS level (0 to 1) of FILE, a 16-bit WAV, between two times in s.
rms() {
    "$py" - "$@" <<'PY'
import sys, wave, array, math
w = wave.open(sys.argv[1])
rate, ch = w.getframerate(), w.getnchannels()
a = array.array('h', w.readframes(w.getnframes()))
lo, hi = int(float(sys.argv[2]) * rate) * ch, int(float(sys.argv[3]) * rate) * ch
part = a[lo:hi]
print('%.4f' % (math.sqrt(sum(x * x for x in part) / max(1, len(part))) / 32768))
PY
}
length() { "$py" -c "import wave,sys; w=wave.open(sys.argv[1]); print(w.getnframes()/w.getframerate())" "$1"; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

sox -n -r 44100 -c 2 -b 16 "$work/gap3.wav" trim 0 3
sox -n -r 44100 -c 2 -b 16 "$work/one.wav" synth 1 sine 1000 vol 0.5
sox "$work/one.wav" "$work/gap3.wav" "$work/one.wav" "$work/gated.wav"

echo "== start on sound, stop after silence"
"$bin" record --start-on-sound --pre-roll 0.5 --stop-after-silence 2 -d 30 "$work/gate.wav" \
    2>"$work/err" &
rec=$!
sleep 2.5
paplay "$work/gated.wav" &
wait $rec || fail "exit status $?: $(cat "$work/err")"
cat "$work/err"
grep -q "below -45 dBFS: the recording stops" "$work/err" || fail "not stopped by the silence"
len=$(length "$work/gate.wav")
echo "length $len s; before the sound $(rms "$work/gate.wav" 0 0.45), its first 100 ms $(rms "$work/gate.wav" 0.51 0.61)"
awk -v d="$len" 'BEGIN { exit !(d > 3.45 && d < 3.56) }' || fail "length $len, not 0.5 + 1 + 2 s"
above 0.01 "$(rms "$work/gate.wav" 0 0.45)" || fail "sound in the pre-roll"
above "$(rms "$work/gate.wav" 0.51 0.61)" 0.3 || fail "the first 100 ms of the sound are not whole"
above "$(rms "$work/gate.wav" 1.4 1.49)" 0.3 || fail "the last of the sound is not there"
wait
ls -a "$work" | grep -q '^\.echotrap-take' && fail "the whole take is left beside"

echo "== a kill while waiting for sound loses nothing"
spool() {
    local f
    for f in "$XDG_CACHE_HOME"/echotrap/spool-*; do
        [[ -f $f && ${f##*/} != *.* ]] && echo "$f" && return 0
    done
    return 1
}
"$bin" record --start-on-sound --split-at-silence "$work/killed.flac" 2>/dev/null &
rec=$!
until spool >/dev/null; do sleep 0.05; done
paplay "$work/one.wav"
sleep 1.2
kill -KILL $rec
wait $rec 2>/dev/null || true
held=$(($(stat -c %s "$(spool)") - 8192))
echo "the spool holds $held bytes"
# At least the second played and what came before it, at 44100 Hz stereo 16 bits.
[ "$held" -ge $((176400 * 2)) ] || fail "the spool holds only $held bytes"
grep -rq "killed.flac" "$XDG_CACHE_HOME/echotrap" || fail "nothing names the file the take was meant for"
rm -rf "$XDG_CACHE_HOME/echotrap"

echo "== split at silence, and tags in each file"
sox -n -r 44100 -c 2 -b 16 "$work/dip.wav" trim 0 0.8
sox "$work/one.wav" "$work/gap3.wav" "$work/one.wav" "$work/dip.wav" "$work/one.wav" \
    "$work/playlist.wav"
"$bin" record --split-at-silence=1.5 --pre-roll 0.3 --artist "Ünï" -d 10.5 "$work/part.flac" \
    2>"$work/err" &
rec=$!
sleep 1
paplay "$work/playlist.wav" &
wait $rec || fail "exit status $?: $(cat "$work/err")"
wait
ls "$work"/part-0{1,2}.flac >/dev/null || fail "the pieces: $(ls "$work")"
[ -e "$work/part-03.flac" ] && fail "a dip shorter than the hang time was split"
for f in "$work"/part-0{1,2}.flac; do
    [ "$(tag_of "$f" artist)" = "Ünï" ] || fail "$f: artist"
    sox "$f" "$f.wav"
    echo "$f: $(length "$f.wav") s"
done
awk -v d="$(length "$work/part-01.flac.wav")" 'BEGIN { exit !(d > 2.75 && d < 2.85) }' ||
    fail "first piece: 0.3 + 1 + 1.5 s"
awk -v d="$(length "$work/part-02.flac.wav")" 'BEGIN { exit !(d > 4.55 && d < 4.65) }' ||
    fail "second piece: 0.3 + 2.8 + 1.5 s"
above "$(rms "$work/part-02.flac.wav" 0.31 0.41)" 0.3 || fail "the second piece's first 100 ms"

# A private session bus, for a media player that tells what it plays.
dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 3>"$work/bus" \
    4>"$work/bus.pid"
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
trap 'kill $(jobs -p) $(cat "$work/bus.pid") 2>/dev/null || true; rm -rf "$work"' EXIT

# SET FREQ TITLE ARTIST NUMBER GAPLESS: a tagged song of 3 s, a tone at FREQ with
# 0.3 s of silence at either end, or the tone throughout when GAPLESS.
song() {
    local tone=2.4 pad=0.3
    [ "$6" = gapless ] && tone=3 pad=0
    sox -n -r 44100 -c 2 -b 16 "$work/$1-$5.wav" synth "$tone" sine "$2" vol 0.5 pad "$pad" "$pad"
    sox "$work/$1-$5.wav" --comment "TITLE=$3" --comment "ARTIST=$4" --comment "ALBUM=Set $1" \
        --comment "TRACKNUMBER=$5" "$work/$1-$5.flac"
}
# FILE FREQ: how the file's sound is made of the tone at FREQ and of the others,
# from the length of each half cycle: "OWN FOREIGN_AT_START FOREIGN_AT_END" in ms.
made_of() {
    sox "$1" -b 16 "$1.wav"
    "$py" - "$1.wav" "$2" <<'PY'
import sys, wave, array
w = wave.open(sys.argv[1]); rate, ch = w.getframerate(), w.getnchannels()
a = array.array('h', w.readframes(w.getnframes()))[::ch]
own = float(sys.argv[2])
tones = [440.0, 660.0, 990.0]
runs = []  # (kind, ms): kind is 'own', 'other' or 'quiet'
last = None
for i in range(1, len(a)):
    if (a[i - 1] < 0) != (a[i] < 0):
        if last is not None:
            half = (i - last) / rate
            loud = max(abs(x) for x in a[last:i]) > 1000
            f = 1 / (2 * half)
            near = min(tones, key=lambda t: abs(t - f))
            kind = 'quiet' if not loud or abs(near - f) > 0.2 * near else ('own' if near == own else 'other')
            runs.append((kind, half * 1000))
        last = i
owned = sum(ms for k, ms in runs if k == 'own')
def foreign(seq):
    total = 0
    for k, ms in seq:
        if k == 'own': break
        if k == 'other': total += ms
    return total
print('%.1f %.1f %.1f' % (owned, foreign(runs), foreign(reversed(runs))))
PY
}
wait_for_player() {
    local until=$((SECONDS + 20))
    while [ "$SECONDS" -lt "$until" ]; do
        playerctl -p mpv status 2>/dev/null | grep -q Playing && return 0
        sleep 0.05
    done
    return 1
}

# The player hands its sound over by copy: PulseAudio 16 aborts when it passes a
# player's shared memory blocks on to a recording of the monitor and the player pauses.
{ cat "$PULSE_CLIENTCONFIG"; echo "enable-shm = no"; } >"$work/mpv-client.conf"
for set in gaps gapless; do
    echo "== a file per track of the player: songs with $set"
    mode=$set
    # A long buffer gives the player a steady stream on a busy machine, and tells
    # of the next song long before it is heard; at a pause it drops some of what
    # it holds, so the songs with a pause play from a short one.
    buffer=0.2
    [ "$set" = gapless ] && buffer=1
    song "$set" 440 "Première/Étoile" "Ärtist Ωne" 1 "$mode"
    song "$set" 660 "Second: song" "Artist Two" 2 "$mode"
    song "$set" 990 "Third" "Artist Two" 3 "$mode"
    mkdir -p "$work/$set"
    "$bin" record --split-at-tracks -d 13 "$work/$set/take.flac" 2>"$work/err" &
    rec=$!
    sleep 1
    PULSE_CLIENTCONFIG=$work/mpv-client.conf mpv --no-config --no-video --ao=pulse --script=/usr/lib/mpv-mpris/mpris.so \
        --audio-buffer="$buffer"         --gapless-audio=yes --really-quiet "$work/$set"-{1,2,3}.flac &
    if [ "$set" = gaps ]; then
        # A pause in the second song is no end of it.
        wait_for_player || fail "mpv does not play"
        sleep 4.2
        playerctl -p mpv pause
        sleep 1
        playerctl -p mpv play
    fi
    wait $rec || fail "exit status $?: $(cat "$work/err")"
    cat "$work/err"
    ls "$work/$set"
    n=0
    for t in "Ärtist Ωne - Première_Étoile:440:1" "Artist Two - Second_ song:660:2" \
        "Artist Two - Third:990:3"; do
        name=${t%%:*}; rest=${t#*:}; freq=${rest%%:*}; number=${rest#*:}
        f="$work/$set/$name.flac"
        [ -f "$f" ] || fail "no $name.flac"
        [ "$(tag_of "$f" title)" = "$(tag_of "$work/$set-$number.flac" title)" ] || fail "$f: title"
        [ "$(tag_of "$f" artist)" = "$(tag_of "$work/$set-$number.flac" artist)" ] || fail "$f: artist"
        [ "$(tag_of "$f" album)" = "Set $set" ] || fail "$f: album"
        [ "$(tag_of "$f" date)" = "$(date +%F)" ] || fail "$f: date"
        read -r own start end < <(made_of "$f" "$freq")
        expected=2400
        [ "$set" = gapless ] && expected=3000
        echo "$name: $own ms of its own song of $expected, $start ms of another at the start, $end at the end"
        echo "cut $set $own $expected $start $end" >>"${ECHOTRAP_CUT_LOG:-/dev/null}"
        # The whole song, not a note of another.
        if [ "$set" = gaps ]; then
            # Not a note of another song: every cut fell in the silence between.
            awk -v s="$start" -v t="$end" 'BEGIN { exit !(s == 0 && t == 0) }' ||
                fail "$f: another song in it"
            # The player itself may drop some ms at a pause, or when the machine is
            # busy (gaps in what it plays show in the whole take too).
            awk -v o="$own" -v e="$expected" 'BEGIN { exit !(o > e - 250) }' ||
                fail "$f: part of its song lost"
        else
            # No silence to cut in: at the change the player announced, corrected
            # by what its stream holds.
            awk -v s="$start" -v t="$end" 'BEGIN { exit !(s < 150 && t < 150) }' ||
                fail "$f: cut more than 150 ms off"
            awk -v o="$own" -v e="$expected" 'BEGIN { exit !(o > e - 400) }' ||
                fail "$f: part of its song lost"
        fi
        n=$((n + 1))
    done
    [ "$(ls "$work/$set" | grep -c '\.flac$')" = 3 ] || fail "files beside the three: $(ls "$work/$set")"
done

echo "all passed"
