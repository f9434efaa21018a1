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
    awk -v d="$d" 'BEGIN { exit !(d > 1.8 && d < 2.3) }' || fail "$ext: $d s of sound"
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

echo "all passed"
