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

echo "all passed"
