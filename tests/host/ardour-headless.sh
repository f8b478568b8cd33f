#!/usr/bin/env bash
# Kelo in Ardour 7, without a display: Ardour's own VST3 scanner reads the
# bundle, then Ardour's Lua session tool (dummy audio backend) inserts Kelo
# into a track, rolls, saves, reopens it in a new process and removes it.
# Ardour's configuration and caches live in a temporary folder.
# Usage: ardour-headless.sh <Kelo.vst3 bundle>
set -euo pipefail

bundle=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_DATA_HOME=$home/.local/share
mkdir -p "$HOME/.vst3"
cp -r "$bundle" "$HOME/.vst3/"

fail() { echo "FAILED: $*"; exit 1; }

# The words of the line a Lua print started with the given word.
said() { awk -v key="$1" '$1 == key { $1 = ""; print substr($0, 2) }' <<< "$2"; }

# Ardour discovers the bundle when it first starts a session, and reads what
# its scanner wrote about it at the next.
echo "create_session (\"$HOME/discovery\", \"discovery\", 48000); close_session ()" > "$HOME/discover.lua"
timeout 120 ardour7-lua "$HOME/discover.lua" >/dev/null 2>&1 || true
grep -q 'type="VST3" path="[^"]*Kelo.vst3"' "$HOME/.config/ardour7/plugin_metadata/scan_log" || fail "Ardour did not discover the bundle"

echo "== Ardour's VST3 scanner"
scan=$(LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -v -f "$HOME/.vst3/Kelo.vst3" 2>&1)
echo "$scan" | grep -F '<VST3Info' || fail "no plug-in reported: $scan"
for expected in 'name="Kelo"' 'vendor="Kelo Audio"' 'category="Fx|Generator"' 'n_inputs="0"' 'n_outputs="2"'; do
    echo "$scan" | grep -F '<VST3Info' | grep -qF "$expected" || fail "scanner: expected $expected"
done

# The Lua tool takes its arguments as a first line of the script.
run_lua() {
    local script=$1
    { echo "session_folder = \"$HOME/session\""; cat "$here/$script"; } > "$HOME/$script"
    timeout 120 ardour7-lua "$HOME/$script" 2>&1
}

echo "== Insert, roll, save"
created=$(run_lua create-session.lua)
echo "$created"
[[ "$(said created "$created")" == "true nil" ]] || fail "the session was not made"
before=$(said level-before-kelo "$created")
after=$(said level-after-kelo "$created")
[[ "$before" != "-inf" && -n "$before" ]] || fail "no signal before Kelo ($before)"
[[ "$after" == "-inf" ]] || fail "the track is not silent after Kelo ($after)"
[[ "$(said rolling "$created")" == "true" ]] || fail "the transport did not roll"

echo "== Reopen in a new process, remove, save"
reopened=$(run_lua reopen-session.lua)
echo "$reopened"
[[ "$(said reopened "$reopened")" == "Kelo true" ]] || fail "Kelo is not back and active"
[[ "$(said removed "$reopened")" == "true" ]] || fail "Kelo was not removed"
[[ "$(said reopened-ok "$reopened")" == "true nil" ]] || fail "the reopened session failed"
grep -q 'Kelo' "$HOME/session/kelo.ardour" && fail "Kelo is still in the saved session"

echo "Ardour headless: passed"
