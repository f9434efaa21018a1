#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with a private sound
# server (and, for the tests that show real windows, a virtual display).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --test
scripts/build.sh -DECHOTRAP_BUILD_TESTS=ON
build=${ECHOTRAP_BUILD_DIR:-build}

# No blanks and a short path: the server's socket lives here.
work=$(mktemp -d /tmp/echotrap-test.XXXXXX)
cleanup() {
    tests/support/sound-server stop "$work/snd" || true
    rm -rf "$work"
}
trap cleanup EXIT
eval "$(tests/support/sound-server start "$work/snd")"
export ECHOTRAP_REQUIRE_SOUND=1

ctest --test-dir "$build" --output-on-failure -j 2 --timeout 600
