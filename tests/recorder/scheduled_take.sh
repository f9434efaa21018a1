#!/usr/bin/env bash
# The real program with nobody at its window: a schedule written into the
# settings file records a played tone into its folder at its time.
#   scheduled_take.sh ECHOTRAP_BINARY
set -euo pipefail

bin=$(realpath "$1")
if [ -z "${PULSE_SERVER:-}" ]; then
    echo "needs the private sound server (run through scripts/test.sh)"
    exit 1
fi
work=$(mktemp -d /tmp/echotrap-sched.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_CONFIG_HOME/Tarnwell" "$work/out" "$work/run"
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 6 sine 1000 vol 0.5

start=$(date -d '+4 seconds' +%Y-%m-%dT%H:%M:%S)
cat >"$XDG_CONFIG_HOME/Tarnwell/Tarnwell.ini" <<INI
[Schedule1]
Start=$start
Seconds=3
Folder=$work/out
Type=flac
INI

cd "$work/run"
"$bin" >"$work/echotrap.log" 2>&1 &
pid=$!
sleep 2
paplay "$work/tone.wav" &
for _ in $(seq 150); do
    compgen -G "$work/out/Record_from_*.flac" >/dev/null && break
    sleep 0.1
done
sleep 0.5
kill -TERM "$pid"
wait "$pid" || true

files=("$work"/out/Record_from_*.flac)
[ -f "${files[0]}" ] || { echo "nothing saved"; cat "$work/echotrap.log"; exit 1; }
echo "saved: ${files[0]##*/}"
duration=$(soxi -D "${files[0]}")
echo "duration $duration"
awk -v d="$duration" 'BEGIN { exit !(d >= 2.5 && d <= 3.5) }' || { echo "duration"; exit 1; }
stat=$(sox "${files[0]}" -n remix - stat 2>&1)
freq=$(awk '/Rough   frequency/ { print $3 }' <<<"$stat")
rms=$(awk '/RMS     amplitude/ { print $3 }' <<<"$stat")
echo "rough frequency $freq, rms $rms"
awk -v f="$freq" -v r="$rms" 'BEGIN { exit !(f > 900 && f < 1100 && r > 0.05) }'
grep -q "is saved as" "$XDG_CONFIG_HOME/Tarnwell/echotrap-schedule.log"
# Its own format, not the first start's 11025 Hz mono; the log names what it recorded.
info=$(soxi "${files[0]}")
grep -q 'Sample Rate *: 44100' <<<"$info" && grep -q 'Channels *: 2' <<<"$info" ||
    { echo "not the schedule's format: $info"; exit 1; }
! grep -q "records \.$" "$XDG_CONFIG_HOME/Tarnwell/echotrap-schedule.log"
grep -q "^Outcome=recorded as $work/out/Record_from_" "$XDG_CONFIG_HOME/Tarnwell/Tarnwell.ini"
# Nothing of the take in the program's current folder.
[ -z "$(ls -A "$work/run")" ] || { echo "files in the current folder: $(ls "$work/run")"; exit 1; }
echo "scheduled take passed"
