#!/usr/bin/env bash
# Kelo in Ardour 7, without a display: Ardour's own VST3 scanner reads the
# bundle, then Ardour's Lua session tool (dummy audio backend) inserts Kelo
# into a track, rolls, saves, reopens it in a new process and removes it.
# Ardour's configuration and caches live in a temporary folder.
# The LV2 bundle, when given, goes through the same session by its URI.
# Usage: ardour-headless.sh <Kelo.vst3 bundle> [<Kelo.lv2 bundle> <its URI>]
set -euo pipefail

source "$(dirname "$0")/ardour-common.sh"
trap 'rm -rf "$home"' EXIT

echo "== Ardour's VST3 scanner"
scan=$(prepare_ardour_home "$1")
echo "$scan" | grep -F '<VST3Info' || fail "no plug-in reported: $scan"
for expected in 'name="Kelo"' 'vendor="Kelo Audio"' 'category="Fx|Generator"' 'n_inputs="0"' 'n_outputs="2"'; do
    echo "$scan" | grep -F '<VST3Info' | grep -qF "$expected" || fail "scanner: expected $expected"
done

# Kelo of one type (VST3 or LV2) by its name or URI through the whole session.
insert_roll_reopen_remove() {
    echo "== Insert, roll, save ($1)"
    created=$(run_lua create-session.lua plugin_type="$1" plugin_name="$2")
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

    rm -rf "$HOME/session"
}

insert_roll_reopen_remove VST3 Kelo
if [[ -n "${2:-}" ]]; then
    mkdir -p "$HOME/.lv2" && cp -r "$2" "$HOME/.lv2/Kelo.lv2"
    insert_roll_reopen_remove LV2 "$3"
fi

echo "Ardour headless: passed"
