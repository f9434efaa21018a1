#!/usr/bin/env bash
# Installs what is missing, builds and starts Echotrap.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh -DECHOTRAP_BUILD_TESTS=OFF -DECHOTRAP_BUILD_BENCH=OFF
exec "${ECHOTRAP_BUILD_DIR:-build}/bin/echotrap"
