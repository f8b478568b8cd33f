#!/usr/bin/env bash
# Kelo's LV2 bundle as LV2 tools and a headless host see it: the manifest is
# valid Turtle and valid against the LV2 specifications, lv2info describes the
# plug-in as intended (a generator, by a maintainer with a homepage, and no
# link that names nothing), and jalv on JACK's dummy driver runs it and records
# silence from it, with no error.
# The manifest is written again from a copy of the bundle by the framework's
# tool, once without a display and once with one: the editor it makes to ask
# whether it can be resized must start no web helper and open no window.
# Usage: lv2-headless.sh <Kelo.lv2 bundle> <plug-in URI> [<the framework's manifest tool>]
set -euo pipefail

bundle=$(cd "$1" && pwd) uri=$2 manifest_tool=${3:-}
work=$(mktemp -d)
export HOME=$work XDG_CONFIG_HOME=$work/.config XDG_CACHE_HOME=$work/.cache
# A fixed server name: JACK keeps eight servers in its registry and takes back
# the slot of one that died without leaving only for a server of the same name.
export JACK_DEFAULT_SERVER=kelo-lv2-headless JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
source "$(dirname "$0")/host-common.sh"
trap end_background EXIT
fail() { echo "FAILED: $*"; exit 1; }

echo "== The manifest"
mkdir -p "$work/lv2"
ln -s "$bundle" "$work/lv2/Kelo.lv2"
# The specifications' own bundles, as hosts find them, name the classes.
for shared_bundle in core schemas; do
    [[ -d /usr/lib/lv2/$shared_bundle.lv2 ]] && ln -s "/usr/lib/lv2/$shared_bundle.lv2" "$work/lv2/"
done
export LV2_PATH=$work/lv2
for ttl in "$bundle"/*.ttl; do
    serdi -i turtle -o ntriples "$ttl" >/dev/null || fail "$ttl is not valid Turtle"
done
validation=$(lv2_validate "$bundle"/*.ttl 2>&1) || fail "lv2_validate: $validation"
echo "$validation"
grep -q "Found 0 errors" <<<"$validation" || fail "lv2_validate reported errors"

info=$(lv2info "$uri" 2>&1) || fail "lv2info does not find $uri: $info"
echo "$info"
grep -q "Name: *Kelo" <<<"$info" || fail "lv2info: no name Kelo"
grep -q "Class: *Generator Plugin$" <<<"$info" || fail "lv2info: not a generator: $(grep "Class:" <<<"$info" | head -1)"
grep -q "Author: *Kelo Audio$" <<<"$info" || fail "lv2info: no maintainer Kelo Audio"
grep -q "Author Homepage: *https://kelo.audio$" <<<"$info" || fail "lv2info: not the maintainer's homepage: $(grep "Author Homepage:" <<<"$info")"
! grep -q "file://.*\.ttl$" <<<"$(grep "Author" <<<"$info")" || fail "lv2info: the maintainer's details name the manifest: $(grep "Author" <<<"$info")"
! grep -n "<>" "$bundle"/*.ttl || fail "an empty link in the manifest"
grep -q "http://lv2plug.in/ns/extensions/ui#X11UI" <<<"$info" || fail "lv2info: no X11 user interface"
# Each port as one line of its types and designation. The framework adds its
# own: event ports, latency, free-wheeling and enabled; none is a parameter.
ports=$(awk '/^\tPort [0-9]+:/ { if (p != "") print p; p = "" } /lv2core#|Designation:/ { p = p " " $NF } END { if (p != "") print p }' <<<"$info")
[[ $(grep -c "AudioPort" <<<"$ports") -eq 2 ]] || fail "lv2info: not two audio ports: $ports"
[[ $(grep "AudioPort" <<<"$ports" | grep -c "OutputPort") -eq 2 ]] || fail "lv2info: audio ports that are not outputs: $ports"
[[ $(grep "ControlPort" <<<"$ports" | grep -c -v "#latency\|#freeWheeling\|#enabled") -eq 0 ]] || fail "lv2info: a parameter: $ports"

if [[ -n "$manifest_tool" ]]; then
    echo "== Writing the manifest starts nothing"
    start_display 1280x800x24
    unset DISPLAY
    for with_display in "" ":$display"; do
        rm -rf "$work/again" && cp -r "$bundle" "$work/again" && rm "$work/again"/*.ttl
        module=$(ls "$work/again"/*.so)
        DISPLAY=$with_display "$manifest_tool" "$module" > "$work/manifest.log" 2>&1 &
        tool=$!
        started=""
        while kill -0 "$tool" 2>/dev/null; do
            started+=$(pgrep -P "$tool" -x KeloWebHelper || true)
            sleep 0.05
        done
        wait "$tool" || fail "the manifest tool failed (display '$with_display'): $(cat "$work/manifest.log")"
        [[ -z "$started" ]] || fail "writing the manifest started a web helper (display '$with_display')"
        [[ -f "$work/again/manifest.ttl" && -f "$work/again/ui.ttl" ]] || fail "no manifest written (display '$with_display')"
    done
    windows=$(DISPLAY=:$display xwininfo -root -children | awk '/child/ { print $1 }')
    [[ "$windows" == "0" ]] || fail "writing the manifest left windows: $(DISPLAY=:$display xwininfo -root -children)"
    echo "no helper, no window, with and without a display"
fi

echo "== jalv on JACK's dummy driver"
jackd --no-realtime -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 & pids+=($!)
wait_for 30 jack_lsp >/dev/null 2>&1 || fail "jackd did not start: $(cat "$work/jackd.log")"

# Console jalv runs until its input ends: a pipe kept open by a sleeper.
mkfifo "$work/input"
sleep 600 > "$work/input" & pids+=($!)
jalv -x -n kelo "$uri" < "$work/input" >"$work/jalv.log" 2>&1 & pids+=($!)
ports=()
for _ in $(seq 100); do
    mapfile -t ports < <(jack_lsp | grep '^kelo:' || true)
    ((${#ports[@]} == 2)) && break
    sleep 0.1
done
((${#ports[@]} == 2)) || fail "jalv shows no two ports: $(jack_lsp) $(cat "$work/jalv.log")"

jack_rec -f "$work/out.wav" -d 2 "${ports[@]}" >/dev/null 2>&1 || fail "jack_rec failed"
peak=$(sox "$work/out.wav" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')
length=$(sox "$work/out.wav" -n stat 2>&1 | awk '/Length \(seconds\)/ { print $3 }')
echo "recorded ${length} s, peak ${peak}"
awk -v l="$length" 'BEGIN { exit !(l >= 1.5) }' || fail "nothing recorded"
[[ "$peak" == "0.000000" ]] || fail "Kelo's output is not silent: $peak"

grep -Eqi "error|assert" "$work/jalv.log" && fail "jalv: $(cat "$work/jalv.log")"
echo "PASS"
