#!/usr/bin/env bash
# How far from the true change of song `echotrap record --split-at-tracks` cuts:
# runs the end-to-end test of takes that follow the music RUNS times on the
# private sound server (a real player, mpv with its MPRIS plug-in, on a private
# session bus, three generated songs with silence between and three without)
# and prints, for each kind, the medians and worst of what each file holds of
# another song at its start and at its end and what it lacks of its own.
#   bench/track-cuts.sh [RUNS] [BUILD_DIR]     (needs PULSE_SERVER of the server)
set -euo pipefail
runs=${1:-5}
build=${2:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
log=$(mktemp /tmp/echotrap-cuts.XXXXXX)
trap 'rm -f "$log" "$log.out"' EXIT
for ((i = 1; i <= runs; i++)); do
    ECHOTRAP_CUT_LOG=$log "$here/tests/recorder/record_tracks.sh" "$build/bin/echotrap" \
        >"$log.out" 2>&1 || echo "run $i failed: $(tail -1 "$log.out")" >&2
done
awk '
function median(list, n,   i, j, t, a) {
    split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{ set = $2; n[set]++; lack = $4 - $3; if (lack < 0) lack = 0
  s[set] = s[set] " " $5; e[set] = e[set] " " $6; l[set] = l[set] " " lack
  if ($5 > ms[set]) ms[set] = $5; if ($6 > me[set]) me[set] = $6; if (lack > ml[set]) ml[set] = lack }
END { for (set in n)
    printf "%-8s %2d files: another song at the start median %.1f ms (worst %.1f), at the end %.1f (worst %.1f); own song lacking %.1f ms (worst %.1f)\n",
        set, n[set], median(s[set], n[set]), ms[set], median(e[set], n[set]), me[set], median(l[set], n[set]), ml[set] }
' "$log"
