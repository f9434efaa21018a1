#!/usr/bin/env bash
# Fuzzes the device's command parser with libFuzzer for a bounded time and
# prints the executions, the time and any crash or hang found. Not part of the
# tests: run it by hand.
#   bench/fuzz-commands.sh [SECONDS]        (default 600)
# Environment: FUZZ_BUILD (build folder, default build-fuzz); FUZZ_JOBS=N runs N
# processes in libFuzzer's fork mode.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
build=$(realpath -m "${FUZZ_BUILD:-build-fuzz}")
jobs=${FUZZ_JOBS:-}
cxx=${CXX_FUZZ:-clang++-14}
command -v "$cxx" >/dev/null || cxx=clang++
command -v "$cxx" >/dev/null || {
    echo "needs clang with libFuzzer: apt-get install clang-14 libclang-rt-14-dev" >&2
    exit 1
}

mkdir -p "$build/obj" "$build/corpus" "$build/crashes"
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -Isrc -Itests/support
    $(pkg-config --cflags libpulse sndfile soxr))
sanitize=-fsanitize=address,undefined
# Undefined behaviour counts as a crash; objects built with other flags go.
flags+=(-fno-sanitize-recover=undefined)
stamp="$cxx ${flags[*]} $sanitize"
[ "$(cat "$build/obj/flags" 2>/dev/null)" = "$stamp" ] || rm -f "$build"/obj/*.o
echo "$stamp" >"$build/obj/flags"
objects=()
for source in src/platform/mci/*.cpp tests/support/FakeAudioBackend.cpp bench/fuzz/mci_commands_fuzzer.cpp; do
    object=$build/obj/$(basename "$source" .cpp).o
    if [ ! -f "$object" ] || [ "$source" -nt "$object" ]; then
        echo "compiling $source"
        "$cxx" "${flags[@]}" "$sanitize" -fsanitize=fuzzer-no-link -c "$source" -o "$object"
    fi
    objects+=("$object")
done
"$cxx" "$sanitize" -fno-sanitize-recover=undefined -fsanitize=fuzzer "${objects[@]}" -o "$build/mci_commands_fuzzer" \
    $(pkg-config --libs libpulse sndfile soxr) -lpthread

# Seeds: sessions a program would send, one command per line; \001 and \002
# lines deliver and pull audio.
seed() { printf "$2" >"$build/corpus/seed-$1"; }
seed record 'open new type waveaudio alias capture\nset capture alignment 4 bitspersample 16 samplespersec 44100 channels 2 bytespersec 176400\nrecord capture\n\001\377\nstatus capture length\nstop capture\nset capture time format bytes\nstatus capture position\nsave capture take.wav\n'
seed insert 'open new type waveaudio alias a\nrecord a\n\001\020\nstop a\nseek a to 100\nrecord a insert\n\001\010\nstop a\nplay a from 10 to 200\n\002\377\nstatus a mode\nclose a\n'
seed formats 'open new type waveaudio alias c\nset c time format samples\nset c bitspersample 8 channels 1 samplespersec 6000\nset c format tag pcm\nstatus c bytespersec\nstatus c time format\nstatus c format tag\nseek c to end\n'
seed quotes 'open new type waveaudio alias "x y"\nsave "x y" "a name.wav"\nclose all\nopen new type waveaudio alias z buffer 4\nstatus z ready\n'
seed crash 'open new type waveaudio alias capture\nrecord capture\n\001\100\n\003\nstatus capture mode\nrecord capture\n\004\nrecord capture\n\001\001\nsave capture kept.wav\n'
cat >"$build/commands.dict" <<'DICT'
"open"
"close"
"all"
"new"
"type"
"waveaudio"
"alias"
"buffer"
"capture"
"seek"
"to"
"start"
"end"
"set"
"time"
"format"
"tag"
"pcm"
"ms"
"milliseconds"
"bytes"
"samples"
"alignment"
"bitspersample"
"samplespersec"
"channels"
"bytespersec"
"record"
"insert"
"play"
"from"
"stop"
"status"
"mode"
"length"
"position"
"ready"
"save"
"\""
" "
"\x0a"
"\x01\xff"
"\x02\xff"
"\x03"
"\x04"
"44100"
"999999999999999999"
DICT

log=$build/fuzz.log
echo "fuzzing for $seconds s; log: $log"
rm -rf "$build/tmp" && mkdir -p "$build/tmp"
cd "$build/crashes"
set +e
started=$(date +%s)
TMPDIR=$build/tmp "$build/mci_commands_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -dict="$build/commands.dict" -print_final_stats=1 \
    -artifact_prefix="$build/crashes/" ${jobs:+-fork=$jobs -ignore_crashes=0} \
    "$build/corpus" >"$log" 2>&1
status=$?
ended=$(date +%s)
set -e
cd - >/dev/null
rm -rf "$build/tmp"

stat() { grep -Eo "stat::$1: *[0-9]+" "$log" | awk '{ s += $2 } END { print s + 0 }'; }
runs=$(stat number_of_executed_units)
if [ "$runs" = 0 ]; then
    runs=$(grep -Eo '^#[0-9]+' "$log" | tail -n 1 | tr -d '#')
fi
artifacts=$(find "$build/crashes" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' \
    -o -name 'leak-*' -o -name 'oom-*' \) | wc -l)
printf '%-24s %s\n' "seconds asked" "$seconds" "seconds run" "$((ended - started))" \
    "executions" "${runs:-?}" "executions per second" "$(stat average_exec_per_sec)" \
    "slowest input (s)" "$(stat slowest_unit_time_sec)" "peak RSS (MB)" "$(stat peak_rss_mb)" \
    "corpus entries" "$(find "$build/corpus" -type f | wc -l)" \
    "crashes/hangs found" "$artifacts" "libFuzzer exit status" "$status"
grep -E 'ERROR|SUMMARY|deadly|timeout' "$log" | head -n 20 || true
[ "$status" = 0 ] && [ "$artifacts" = 0 ]
