#!/usr/bin/env bash
# `echotrap split`: a recording of three songs, the first with a short dip,
# split at its silences into numbered files that hold the input's own samples,
# every sound kept; the type from OUT's name; files there already left alone.
#   split_command.sh ECHOTRAP_BINARY
set -euo pipefail

bin=$(realpath "$1")
work=$(mktemp -d /tmp/echotrap-split.XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
unset DISPLAY WAYLAND_DISPLAY
fail() { echo "FAILED: $*"; exit 1; }

# 1 s silence, 2 s tone, a 0.5 s dip, 1 s tone, 6 s silence, 2 s tone, 3 s silence,
# 1 s tone, 1 s silence: at 44.1 kHz stereo 16 bits.
sox -n -r 44100 -c 2 -b 16 "$work/s1.wav" trim 0 1
sox -n -r 44100 -c 2 -b 16 "$work/t2.wav" synth 2 sine 440 vol 0.5
sox -n -r 44100 -c 2 -b 16 "$work/s05.wav" trim 0 0.5
sox -n -r 44100 -c 2 -b 16 "$work/t1.wav" synth 1 sine 660 vol 0.5
sox -n -r 44100 -c 2 -b 16 "$work/s6.wav" trim 0 6
sox -n -r 44100 -c 2 -b 16 "$work/s3.wav" trim 0 3
sox "$work/s1.wav" "$work/t2.wav" "$work/s05.wav" "$work/t1.wav" "$work/s6.wav" \
    "$work/t2.wav" "$work/s3.wav" "$work/t1.wav" "$work/s1.wav" "$work/in.wav"
sox "$work/in.wav" "$work/in.flac"

echo "== WAV into WAV: the input's own samples, every sound kept"
"$bin" split --silence 2 --pre-roll 0.5 "$work/in.flac" "$work/out/song.wav" 2>&1 &&
    fail "a missing folder is reported as success"
mkdir "$work/out"
"$bin" split --silence 2 --pre-roll 0.5 "$work/in.wav" "$work/out/song.wav" >"$work/list" ||
    fail "exit status $?"
cat "$work/list"
/usr/bin/python3 - "$work/in.wav" "$work"/out/song-*.wav <<'PY' || fail "the pieces"
import sys, wave
def frames(name):
    w = wave.open(name)
    return w.getnframes(), w.readframes(w.getnframes())
n, whole = frames(sys.argv[1])
# Expected stretches in seconds: sound at 1-4.5 (one, the dip is shorter than 2 s),
# 10.5-12.5 and 15.5-16.5; 0.5 s before, 2 s after, never past the next.
expected = [(0.5, 6.5), (10.0, 14.5), (15.0, 17.5)]
assert len(sys.argv) - 2 == len(expected), 'pieces: %d' % (len(sys.argv) - 2)
for name, (b, e) in zip(sys.argv[2:], expected):
    m, data = frames(name)
    start = round(b * 44100)
    assert abs(m - (e - b) * 44100) <= 441 * 2, '%s: %d frames' % (name, m)
    assert whole.find(data) >= 0, '%s: not the input\'s samples' % name
    at = whole.find(data) // 4
    assert abs(at - start) <= 441, '%s starts at frame %d' % (name, at)
    print('%s: %.3f s from %.3f s' % (name, m / 44100, at / 44100))
PY

echo "== FLAC in, Opus out; numbered files there already are left alone"
"$bin" split --silence=2 --threshold -30 "$work/in.flac" "$work/out/song.opus" ||
    fail "opus: exit status $?"
ls "$work/out"/song-0{1,2,3}.opus >/dev/null || fail "the Opus pieces"
before=$(md5sum "$work/out/song-01.wav")
"$bin" split --silence 2 "$work/in.flac" "$work/out/song.wav" 2>"$work/err" &&
    fail "replaced files there already"
grep -q "exists" "$work/err" || fail "no reason: $(cat "$work/err")"
[ "$(md5sum "$work/out/song-01.wav")" = "$before" ] || fail "a file there already changed"
"$bin" split -y --silence 2 "$work/in.flac" "$work/out/song.wav" >/dev/null || fail "-y"

echo "== silence only, and usage"
"$bin" split "$work/s6.wav" "$work/out/none.wav" 2>"$work/err" && fail "silence only"
grep -q "no sound" "$work/err" || fail "no reason: $(cat "$work/err")"
ls "$work/out" | grep -q none && fail "a file from silence"
for bad in "--threshold 5" "--silence 0" "--silence x" "--bogus" ""; do
    set +e
    # shellcheck disable=SC2086
    "$bin" split $bad "$work/in.wav" 2>/dev/null
    status=$?
    set -e
    [ "$status" = 2 ] || fail "'$bad': exit status $status"
done
"$bin" split --help | grep -q "OUT-01.ext" || fail "--help"
ls "$work/out" | grep -v '^song-0[123]\.\(wav\|opus\)$' && fail "left in the folder"
echo "all passed"
