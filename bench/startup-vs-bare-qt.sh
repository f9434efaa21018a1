#!/usr/bin/env bash
# Start-up to a shown window: the program against a Qt program that shows an
# empty window (and the same with one line of text), all on one virtual display, timed from the start of the process
# to the mapping of its window by window_watch. The two take turns; one start of
# each before the timed ones warms the file cache.
#   startup-vs-bare-qt.sh [RUNS] [BUILD_DIR]     (default 15 runs, build/)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

if [ "${1:-}" = --inside ]; then
    build=$2 runs=$3 out=$4
    watch=$build/bench/window_watch
    "$watch" Echotrap "$build/bin/echotrap" >/dev/null
    "$watch" Bare "$build/bench/bare_window" >/dev/null
    for _ in $(seq "$runs"); do
        echo "echotrap $("$watch" Echotrap "$build/bin/echotrap")" >>"$out"
        echo "bare $("$watch" Bare "$build/bench/bare_window")" >>"$out"
        echo "bare+text $("$watch" Bare "$build/bench/bare_window" --text)" >>"$out"
    done
    exit 0
fi

runs=${1:-15}
build=$(realpath "${2:-$root/build}")
for f in bin/echotrap bench/bare_window bench/window_watch; do
    [ -x "$build/$f" ] || { echo "no $build/$f (build the project with its benchmarks)" >&2; exit 1; }
done

# The program opens its sound device at start-up, as it does on a desktop.
. "$here/sandbox.sh"
sandbox_start echotrap-start
cd "$work/run"

xvfb-run -a -s "-screen 0 1024x768x24" "$here/${0##*/}" --inside "$build" "$runs" "$work/times"

echo "start to mapped window, $runs runs each; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %10s %10s %10s\n' "" "median ms" "min ms" "max ms"
median() { awk -v p="$1" '$1 == p { print $2 }' "$work/times" | sort -n | awk '
    { t[NR] = $1 }
    END { printf "%.1f %.1f %.1f\n", NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2, t[1], t[NR] }'; }
for program in echotrap bare bare+text; do
    read -r m lo hi < <(median "$program")
    printf '%-10s %10.1f %10.1f %10.1f\n' "$program" "$m" "$lo" "$hi"
done
awk -v e="$(median echotrap | cut -d' ' -f1)" -v b="$(median bare | cut -d' ' -f1)" \
    -v t="$(median bare+text | cut -d' ' -f1)" 'BEGIN {
    printf "echotrap / bare = %.2f (goal: at most 1.3); echotrap / bare with text = %.2f\n", e / b, e / t }'
