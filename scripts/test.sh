#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with a private PulseAudio
# server (and, for the tests that show real windows, a virtual display), then the
# sound tests again with a private PipeWire and its PulseAudio server.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --test
scripts/build.sh -DECHOTRAP_BUILD_TESTS=ON
build=${ECHOTRAP_BUILD_DIR:-build}

# No blanks and a short path: the servers' sockets live here.
work=$(mktemp -d /tmp/echotrap-test.XXXXXX)
cleanup() {
    tests/support/sound-server stop "$work/pa" || true
    tests/support/sound-server stop "$work/pw" || true
    rm -rf "$work"
}
trap cleanup EXIT
export ECHOTRAP_REQUIRE_SOUND=1
failed=0

echo "== every test, sound through PulseAudio"
export ECHOTRAP_SOUND_SERVER=pulseaudio
eval "$(tests/support/sound-server start "$work/pa")"
ctest --test-dir "$build" --output-on-failure -j 2 --timeout 600 || failed=1
tests/support/sound-server stop "$work/pa"

echo "== the sound tests, through PipeWire"
export ECHOTRAP_SOUND_SERVER=pipewire
eval "$(tests/support/sound-server start "$work/pw")"
# The private PipeWire's null sinks glitch now and then on a shared machine (a
# few milliseconds out of place in what they play); a sound test that meets
# one gets a second run, and its first failure stays in the log.
ctest --test-dir "$build" --output-on-failure -L sound --timeout 600 --repeat until-pass:2 ||
    failed=1

exit "$failed"
