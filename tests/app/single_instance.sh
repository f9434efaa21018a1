#!/usr/bin/env bash
# One window per session bus: a second start asks the running window to come
# forward and exits 0 at once, the first one going on; with no session bus every
# start opens its own window. Offscreen, on a private bus, with no sound server.
#   single_instance.sh ECHOTRAP_BINARY
set -euo pipefail

bin=$(realpath "$1")
for tool in dbus-daemon dbus-send; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d /tmp/echotrap-single.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export QT_QPA_PLATFORM=offscreen HOME=$work/home XDG_CONFIG_HOME=$work/config \
    XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime PULSE_SERVER=unix:$work/none/native
unset DISPLAY WAYLAND_DISPLAY
cd "$work/home"

dbus-daemon --session --address="unix:path=$work/bus" --nofork --nopidfile &
pids+=($!)
for _ in $(seq 50); do [ -S "$work/bus" ] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus

owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.example.Echotrap 2>/dev/null |
        grep -q 'boolean true'
}

echo "== a second start brings the first forward and exits"
"$bin" >"$work/first.log" 2>&1 &
first=$!
pids+=("$first")
for _ in $(seq 150); do owned && break; sleep 0.1; done
owned || fail "the first start holds no name on the bus: $(cat "$work/first.log")"
status=0
timeout 10 "$bin" >"$work/second.log" 2>&1 || status=$?
cat "$work/second.log"
[ "$status" = 0 ] || fail "the second start exits $status"
kill -0 "$first" 2>/dev/null || fail "the first window ended"
dbus-send --session --print-reply --dest=org.example.Echotrap /org/example/Echotrap \
    org.example.Echotrap.Activate >/dev/null || fail "the running window does not answer"
kill -TERM "$first"
wait "$first" || true
owned && fail "the name outlives the window"

echo "== with no session bus, each start opens its own window"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
"$bin" >"$work/a.log" 2>&1 &
a=$!
pids+=("$a")
"$bin" >"$work/b.log" 2>&1 &
b=$!
pids+=("$b")
sleep 3
kill -0 "$a" 2>/dev/null || fail "the first start ended: $(cat "$work/a.log")"
kill -0 "$b" 2>/dev/null || fail "the second start ended: $(cat "$work/b.log")"

echo "== help never opens a window"
for option in -h -? --help; do
    timeout 5 "$bin" "$option" >"$work/help" || fail "$option exits $?"
    head -n 1 "$work/help" | grep -q '^Usage: echotrap' || fail "$option: $(head -n 1 "$work/help")"
done
status=0
timeout 10 "$bin" --frobnicate 2>"$work/err" || status=$?
[ "$status" = 2 ] || fail "an unknown option exits $status"
grep -q -- '--frobnicate is not understood' "$work/err" || fail "not named: $(cat "$work/err")"
echo "one window per session"
