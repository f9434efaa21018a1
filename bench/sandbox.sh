# Sourced by the benchmark scripts, which set $root first. `sandbox_start NAME`
# makes $work, a temporary folder with its own settings, cache and runtime
# folders and an empty `run` folder to work in; starts a private sound server
# unless PULSE_SERVER names one; keeps the program from opening a web browser.
# All of it goes when the script ends (the folder stays when KEEP is set); a
# script that starts a player puts its process in $sandbox_player.
sandbox_start() {
    work=$(mktemp -d "/tmp/$1.XXXXXX")
    sandbox_own_server=
    sandbox_player=
    trap sandbox_cleanup EXIT
    if [ -z "${PULSE_SERVER:-}" ]; then
        eval "$("$root/tests/support/sound-server" start "$work/snd")"
        sandbox_own_server=yes
    fi
    mkdir -p "$work/bin" "$work/run" "$work/config/Tarnwell"
    mkdir -m 700 "$work/runtime"
    export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
    # The program now and then opens its home page at start-up; not here.
    printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
    chmod +x "$work/bin/xdg-open"
    export PATH=$work/bin:$PATH
}

sandbox_cleanup() {
    [ -z "$sandbox_player" ] || kill "$sandbox_player" 2>/dev/null || true
    [ -z "$sandbox_own_server" ] || "$root/tests/support/sound-server" stop "$work/snd" || true
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
