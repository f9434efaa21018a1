#!/usr/bin/env bash
# Installs what is missing, builds and starts Echotrap.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh -DECHOTRAP_BUILD_TESTS=OFF -DECHOTRAP_BUILD_BENCH=OFF
program="$(realpath "${ECHOTRAP_BUILD_DIR:-build}/bin/echotrap")"

# Automatic saves go into the folder the program starts in: the user's Music
# folder (as the desktop names it), else the home folder, never this checkout.
music="$(xdg-user-dir MUSIC 2>/dev/null || true)"
if [ -z "$music" ]; then
    dirs="${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs"
    if [ -r "$dirs" ]; then
        music="$(sed -n 's/^XDG_MUSIC_DIR="\(.*\)"$/\1/p' "$dirs" | tail -n 1)"
        music="${music/#\$HOME/$HOME}"
    fi
fi
if [ -z "$music" ] || [ ! -d "$music" ]; then
    music="$HOME"
fi
cd "$music"
echo "Recordings are saved in $music"
exec "$program"
