#!/usr/bin/env bash
# --version and --help answer on standard output and exit 0 with no display, no
# sound server and no settings to reach; an answer that cannot be written is a failure.
#   information_options_test.sh ECHOTRAP_BINARY VERSION
set -uo pipefail
bin=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# No DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM: a QApplication would abort here.
bare() { env -i PATH="$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$work/none" \
    PULSE_SERVER=unix:"$work/none/native" "$bin" "$@"; }

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# option ; first line of the answer ; a line the answer must also hold
while IFS=';' read -r option first also; do
    bare "$option" >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" = 0 ] || fail "$option exits $status: $(cat "$work/err")"
    [ ! -s "$work/err" ] || fail "$option writes to standard error: $(cat "$work/err")"
    [ "$(head -n 1 "$work/out")" = "$first" ] || fail "$option first line: $(head -n 1 "$work/out")"
    grep -qxF -- "$also" "$work/out" || fail "$option lacks \"$also\""
    if bare "$option" >/dev/full 2>/dev/null; then
        fail "$option reports success though its answer could not be written"
    fi
done <<TABLE
--version;Echotrap $version;Echotrap $version
--help;Usage: echotrap [-h | --version];  --version       show the version and exit
--help;Usage: echotrap [-h | --version];folder Echotrap was started in), or it reminds you to save, as chosen in Settings.
-h;Usage: echotrap [-h | --version];  -h, -?, --help  show this text and exit
-?;Usage: echotrap [-h | --version];  -h, -?, --help  show this text and exit
TABLE

[ ! -e "$work/home" ] || fail "an information option touched the home folder"
[ "$failures" = 0 ] && echo "both options answered"
exit $((failures > 0))
