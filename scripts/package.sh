#!/usr/bin/env bash
# Builds the Debian package echotrap_<version>_<arch>.deb into the top folder from a
# fresh Release build (in build-package/, or $ECHOTRAP_PACKAGE_BUILD_DIR), with
# Debian's hardening flags, and checks it with lintian.
#   bash scripts/package.sh
# Then: sudo apt-get install ./echotrap_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --package
build=${ECHOTRAP_PACKAGE_BUILD_DIR:-build-package}
rm -rf "$build"

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DECHOTRAP_BUILD_TESTS=OFF -DECHOTRAP_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G DEB >/dev/null)

deb=$(find "$build" -maxdepth 1 -name 'echotrap_*.deb' -print -quit)
mv -f "$deb" .
deb=$(basename "$deb")
lintian --fail-on error "$deb"
echo "$PWD/$deb"
