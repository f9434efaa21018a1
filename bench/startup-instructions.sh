#!/usr/bin/env bash
# Instructions from the start of the process to the request that maps its window,
# counted by callgrind (which writes its counts when Qt calls xcb_map_window): the
# program, a Qt program that shows an empty window, and the same with one line of
# text, on a virtual display, the program with a private sound server to open. The
# counts do not depend on the load of the machine, so they judge a change where the
# times of startup-vs-bare-qt.sh are too noisy; with the steps the time goes to.
# Only the main thread is counted, as the window waits for it: what other threads
# do meanwhile (the fonts, in the program) does not hold the window up.
#   startup-instructions.sh [BUILD_DIR]     (default build/)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

if [ "${1:-}" = --inside ]; then
    work=$2
    shift 2
    name=$1
    shift
    valgrind --tool=callgrind --dump-after='xcb_map_window*' --separate-threads=yes \
        --callgrind-out-file="$work/$name.%p" "$@" >"$work/$name.log" 2>&1 &
    program=$!
    for _ in $(seq 600); do
        compgen -G "$work/$name.*.1-01" >/dev/null && break
        sleep 0.2
    done
    kill -TERM "$program" 2>/dev/null || true
    wait "$program" || true
    mv "$(compgen -G "$work/$name.*.1-01" | head -n 1)" "$work/$name.out" ||
        { echo "$name: its window was not mapped" >&2; exit 1; }
    exit 0
fi

build=$(realpath "${1:-$root/build}")
for f in bin/echotrap bench/bare_window; do
    [ -x "$build/$f" ] || { echo "no $build/$f (build the project with its benchmarks)" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "needs valgrind" >&2; exit 1; }

. "$here/sandbox.sh"
sandbox_start echotrap-startcount
cd "$work/run"

for run in "echotrap $build/bin/echotrap" "bare $build/bench/bare_window" \
    "bare+text $build/bench/bare_window --text"; do
    # shellcheck disable=SC2086
    xvfb-run -a -s "-screen 0 1024x768x24" "$here/${0##*/}" --inside "$work" $run
done

# Inclusive counts of some functions: a function's own lines plus the calls it
# makes to others. Callgrind names a function once as "(id) name", then "(id)".
steps() {
    awk '
        function named(ref,    key) {
            if (match(ref, /^\([0-9]+\)/)) {
                key = substr(ref, 1, RLENGTH)
                if (RLENGTH < length(ref)) names[key] = substr(ref, RLENGTH + 2)
                return names[key]
            }
            return ref
        }
        /^summary:/ { total = $2 }
        /^fn=/ { fn = named(substr($0, 4)); call = 0; next }
        /^cfn=/ { callee = named(substr($0, 5)); next }
        /^calls=/ { call = 1; next }
        /^[0-9+*-]/ {
            if (call && callee != fn) cost[fn] += $2
            else if (!call) cost[fn] += $2
            call = 0
        }
        END {
            split("total|_dl_start|QApplication::QApplication(int&, char**, int)|" \
                  "QFontconfigDatabase::populateFontDatabase()|" \
                  "QFontDatabasePrivate::findFont(QFontDef const&, int, bool)|applicationIcon()|" \
                  "QWidgetPrivate::setWindowIcon_sys()|ApplySkin(QWidget*)|loadHandCursor(QWidget*)|" \
                  "QWidget::show()", f, "|")
            cost["total"] = total
            for (i = 1; i in f; i++) printf "%.1f\n", cost[f[i]] / 1e6
        }' "$1"
}
echo "instructions of the main thread to the mapping of the window, millions"
labels=("main thread in all" "dynamic linking before main" "QApplication" "font configuration" \
    "font configuration and first match" "window icon read" "window icon to the window manager" \
    "skin" "hand cursor" "showing the window")
paste <(printf '%s\n' "${labels[@]}") <(steps "$work/echotrap.out") <(steps "$work/bare.out") \
    <(steps "$work/bare+text.out") |
    awk -F'\t' 'BEGIN { printf "%-36s %10s %10s %10s\n", "", "echotrap", "bare", "bare+text" }
                { printf "%-36s %10s %10s %10s\n", $1, $2, $3, $4 }'
