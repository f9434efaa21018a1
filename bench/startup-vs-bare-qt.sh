#!/usr/bin/env bash
# Start-up to a shown window: the program against a Qt program that shows an
# empty window, both on one virtual display, timed from the start of the process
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
    done
    exit 0
fi

runs=${1:-15}
build=$(realpath "${2:-$root/build}")
for f in bin/echotrap bench/bare_window bench/window_watch; do
    [ -x "$build/$f" ] || { echo "no $build/$f (build the project with its benchmarks)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/echotrap-start.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/run"
mkdir -m 700 "$work/runtime"
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
# The program now and then opens its home page at start-up; not here.
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH=$work/bin:$PATH
cd "$work/run"

xvfb-run -a -s "-screen 0 1024x768x24" "$here/${0##*/}" --inside "$build" "$runs" "$work/times"

echo "start to mapped window, $runs runs each; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %10s %10s %10s\n' "" "median ms" "min ms" "max ms"
for program in echotrap bare; do
    awk -v p=$program '$1 == p { print $2 }' "$work/times" | sort -n | awk -v p=$program '
        { t[NR] = $1 }
        END {
            m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
            printf "%-10s %10.1f %10.1f %10.1f\n", p, m, t[1], t[NR]
        }'
done
