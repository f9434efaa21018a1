#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need; does
# nothing when they are all there already.
#   scripts/deps.sh [--test | --package]
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libgl-dev libfontconfig-dev libpulse-dev libsndfile1-dev libsoxr-dev libtag1-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    fonts-liberation
)
# Building and checking the Debian package (scripts/package.sh, the package test).
package_tools=(dpkg-dev file lintian)
case "${1:-}" in
--test)
    # PipeWire as well, for the sound tests on both servers; never pipewire-alsa
    # or pipewire-audio-client-libraries, which would remove pulseaudio.
    packages+=(pulseaudio pulseaudio-utils sox libsox-fmt-mp3 opus-tools xvfb xauth xdotool
        imagemagick desktop-file-utils appstream at-spi2-core libglib2.0-bin "${package_tools[@]}"
        pipewire pipewire-pulse wireplumber dbus-daemon
        python3-mutagen mpv mpv-mpris playerctl)
    ;;
--package) packages+=("${package_tools[@]}") ;;
esac

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
