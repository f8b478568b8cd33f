# Shared by the Ardour tests (sourced): a temporary home for Ardour's own
# configuration and caches and for Kelo's library, the bundle installed in
# it, and Ardour's discovery and scan of the bundle.
# Usage: prepare_ardour_home <Kelo.vst3 bundle>

home=$(mktemp -d)
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_DATA_HOME=$home/.local/share
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() { echo "FAILED: $*"; exit 1; }

# The words of the line a Lua print started with the given word.
said() { awk -v key="$1" '$1 == key { $1 = ""; print substr($0, 2) }' <<< "$2"; }

# The Lua tool takes its arguments as a first line of the script.
# Further arguments name=value become globals too.
run_lua() {
    local script=$1; shift
    {
        echo "session_folder = \"$HOME/session\""
        for assignment in "$@"; do echo "${assignment%%=*} = \"${assignment#*=}\""; done
        cat "$here/$script"
    } > "$HOME/$script"
    timeout 120 ardour7-lua "$HOME/$script" 2>&1
}

# The bundle goes in as Kelo.vst3, whatever its folder is called.
prepare_ardour_home() {
    local bundle=$1
    mkdir -p "$HOME/.vst3/Kelo.vst3" "$XDG_DATA_HOME"
    cp -r "$bundle/." "$HOME/.vst3/Kelo.vst3/"

    # Ardour discovers the bundle when it first starts a session, and reads
    # what its scanner wrote about it at the next.
    echo "create_session (\"$HOME/discovery\", \"discovery\", 48000); close_session ()" > "$HOME/discover.lua"
    timeout 120 ardour7-lua "$HOME/discover.lua" >/dev/null 2>&1 || true
    grep -q 'type="VST3" path="[^"]*Kelo.vst3"' "$HOME/.config/ardour7/plugin_metadata/scan_log" \
        || fail "Ardour did not discover the bundle"
    LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -v -f "$HOME/.vst3/Kelo.vst3" 2>&1
}
