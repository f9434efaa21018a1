#!/usr/bin/env bash
# echotrap record whose sound server dies mid-take (SIGKILL), then:
#   gone: never comes back: the take ends at its time, holds what came before the
#     death, says that the server went away and how much the take holds, exit 4;
#   back: comes back 1.5 s later with its outputs: the take goes on, as long as
#     asked, says that the server went away and how much silence stands for it,
#     exit 4.
#   record_cut_short.sh ECHOTRAP_BINARY SOUND_SERVER_SCRIPT
set -euo pipefail

bin=$(realpath "$1")
sound_server=$(realpath "$2")
for tool in paplay sox; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d /tmp/echotrap-cut.XXXXXX)
cleanup() {
    "$sound_server" stop "$work/snd" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 30 sine 441 vol 0.5

fail=0
for case in gone back; do
    eval "$("$sound_server" start "$work/snd")"
    paplay "$work/tone.wav" 2>/dev/null &
    sleep 0.5
    status=0
    "$bin" record --duration 10 "$work/$case.wav" 2>"$work/$case.log" &
    recorder=$!
    sleep 3
    kill -KILL "$(cat "$work/snd/pid")"
    if [ "$case" = back ]; then
        sleep 1.5
        eval "$("$sound_server" start "$work/snd")"
        paplay "$work/tone.wav" 2>/dev/null &
    fi
    wait "$recorder" || status=$?
    "$sound_server" stop "$work/snd" >/dev/null 2>&1 || true
    wait 2>/dev/null || true
    length=$(soxi -D "$work/$case.wav" 2>/dev/null || echo 0)
    echo "$case: exit $status, $length s of 10"
    sed 's/^/    /' "$work/$case.log"
    bad() { echo "FAIL $case: $*"; fail=1; }
    [ "$status" = 4 ] || bad "exit status $status, not 4"
    grep -q "The sound server went away at " "$work/$case.log" || bad "the server's going is not told"
    if [ "$case" = gone ]; then
        awk -v l="$length" 'BEGIN { exit !(l > 1.5 && l < 3.2) }' || bad "the take holds $length s"
        grep -q "the take holds .* of the 10.00 s asked" "$work/$case.log" ||
            bad "the take's shortfall is not told"
    else
        awk -v l="$length" 'BEGIN { exit !(l > 9.5 && l < 10.3) }' || bad "the take holds $length s"
        grep -q "s of silence inserted" "$work/$case.log" || bad "the silence is not told"
    fi
done
exit "$fail"
