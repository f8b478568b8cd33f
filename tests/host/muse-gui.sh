#!/usr/bin/env bash
# Kelo's LV2 in MusE 4.1 (Debian 12's package), under Xvfb with openbox and
# JACK's dummy driver, MusE's configuration in a temporary home. A prepared
# project with only an audio output opens at once. MusE lists a plug-in
# without inputs among its synthesizers (as an effect, under the dialog's
# "All"), where its scan finds the bundle through LV2_PATH: Kelo is picked
# there and becomes a synth track. Its editor (the plug-in's own window,
# Ctrl+U), opened and closed three times, shows the page, which connects each
# time. The editor's window is given sizes larger, smaller and not 11:7, as
# a host's own resize does, and the page must lie inside the window at each
# (a screenshot of each is kept). The project is saved with the editor open, MusE quits and opens it
# again with Kelo back and its editor open, whose page connects; the track is
# deleted, the project saved without it, and MusE quits normally. No process
# started under the test's home is left.
# Usage: muse-gui.sh <Kelo.lv2 bundle with the tests' page origin> <plug-in URI> <page-side library folder>
set -euo pipefail

bundle=$(cd "$1" && pwd) uri=$2 page_library=$3
here=$(cd "$(dirname "$0")" && pwd)
artifacts=$PWD
work=$(mktemp -d)
export HOME=$work XDG_CONFIG_HOME=$work/.config XDG_CACHE_HOME=$work/.cache XDG_DATA_HOME=$work/.local/share
# A fixed server name: JACK keeps eight servers in its registry and takes back
# the slot of one that died without leaving only for a server of the same name.
export JACK_DEFAULT_SERVER=kelo-muse JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
mkdir -p "$work/lv2" && ln -s "$bundle" "$work/lv2/Kelo.lv2"
# MusE takes its LV2 folders from LV2_PATH while its configuration names none.
export LV2_PATH=$work/lv2
source "$here/host-common.sh"
trap end_background EXIT

fail() {
    import -window root "$artifacts/muse-gui-failure.png" 2>/dev/null || true
    echo "FAILED: $*  (screen: $artifacts/muse-gui-failure.png)"
    tail -n 20 "$work/muse.log" 2>/dev/null || true
    exit 1
}

project=$work/project/kelo.med
main_title="MusE Project: kelo"
editor_title="Kelo LV2-0: Kelo LV2-0"
synth_dialog_title="Select Software Synthesizer"

# No tip of the day, no splash screen, no question about sending MIDI
# instruments their initialisation; the main window at a known place.
mkdir -p "$XDG_CONFIG_HOME/MusE/MusE" "$work/project"
cat > "$XDG_CONFIG_HOME/MusE/MusE/MusE-seq.cfg" <<'XML'
<?xml version="1.0"?>
<muse version="3.3">
  <configuration>
    <didYouKnow>0</didYouKnow>
    <showSplashScreen>0</showSplashScreen>
    <warnInitPending>0</warnInitPending>
    <midiSendInit>0</midiSendInit>
    <geometryMain x="0" y="0" w="1600" h="900"></geometryMain>
  </configuration>
</muse>
XML

# A project with only its stereo output.
cat > "$project" <<'XML'
<?xml version="1.0"?>
<muse version="3.3">
  <song>
    <sampleRate>48000</sampleRate>
    <AudioOutput>
      <name>Out 1</name>
      <channels>2</channels>
      </AudioOutput>
    </song>
  </muse>
XML

take="$HOME/Music/Kelo/.takes/host.wav"
mkdir -p "$(dirname "$take")"
sox -n -r 48000 -c 2 -b 24 "$take" synth 1 sine 440 vol 0.5

start_display 1920x1080x24
openbox >/dev/null 2>&1 & pids+=($!)
node "$here/page-server.js" 47813 "$take" "$page_library" > "$work/page.log" 2>&1 & pids+=($!)
jackd --no-realtime -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 & pids+=($!)
wait_for 30 wmctrl -m >/dev/null 2>&1 || fail "openbox did not start"
wait_for 30 jack_lsp >/dev/null 2>&1 || fail "jackd did not start: $(cat "$work/jackd.log")"

nothing_left() { [[ -z "$(running_with_home "$work")" ]]; }
changed_since() { [[ "$(stat -c %y "$project")" != "$1" ]]; }
connections() { grep -cx /connected "$work/page.log" || true; }
connected_times() { (( $(connections) >= $1 )); }
muse_ended() { ! kill -0 "$muse" 2>/dev/null; }
activate() { xdotool windowactivate --sync "$(window_named "$1")" >/dev/null 2>&1; sleep 0.5; }

start_muse() {
    muse -j "$project" >> "$work/muse.log" 2>&1 &
    muse=$!
    pids+=("$muse")
    wait_for 60 window_shown "$main_title" || fail "MusE did not open the project"
    sleep 2
}

# The selected synth track's editor.
open_editor() {
    activate "$main_title"
    xdotool key ctrl+u
    wait_for 15 window_shown "$editor_title" || fail "the editor did not open"
}

save_project() {
    local saved
    saved=$(stat -c %y "$project")
    activate "$main_title"
    xdotool key ctrl+s
    wait_for 10 changed_since "$saved" || fail "MusE did not save the project"
    sleep 1
}

quit_muse() {
    local status=0
    wmctrl -c "$main_title"
    wait_for 30 muse_ended || fail "MusE did not quit"
    wait "$muse" || status=$?
    ((status == 0)) || fail "MusE quit with status $status"
    grep -Eq "X Error|BadWindow|BadDrawable" "$work/muse.log" && fail "an X error: $(grep -E "X Error|BadWindow|BadDrawable" "$work/muse.log")"
    return 0
}

echo "== MusE opens the project"
start_muse

echo "== Kelo from the synthesizers' dialog (Shift+S) as a synth track"
activate "$main_title"
xdotool key shift+s
wait_for 15 window_shown "$synth_dialog_title" || fail "the synthesizers' dialog did not open"
activate "$synth_dialog_title"
# The name into the dialog's filter (it has the focus), then the category
# "All" (a radio button at the dialog's lower left), which lists effects too:
# Kelo's the one entry left, chosen, and Return selects it.
xdotool type --delay 50 Kelo
dialog=$(window_named "$synth_dialog_title")
height=$(xwininfo -id "$dialog" | awk '/Height:/ { print $2 }')
xdotool mousemove --window "$dialog" 24 $((height - 34)) click 1
sleep 1
xdotool key Return
wait_for 10 window_gone "$synth_dialog_title" || fail "the synthesizers' dialog stayed"

for round in 1 2 3; do
    open_editor
    wait_for 30 connected_times "$round" || fail "round $round: the page did not connect: $(tr '\n' ' ' < "$work/page.log")"
    sleep 1
    if ((round == 3)); then
        # Larger, smaller (below the editor's own minimum) and not 11:7, then
        # the larger once more: coming from a size not 11:7 the page was seen
        # to keep an offset of its own.
        echo "== Sizes given to the editor's window"
        check_sizes "$(window_named "$editor_title")" "$work/page.log" "$artifacts/muse" 1571x1000 900x600 1300x700 1571x1000
    fi
    wmctrl -c "$editor_title"
    wait_for 10 window_gone "$editor_title" || fail "round $round: the editor did not close"
    kill -0 "$muse" 2>/dev/null || fail "round $round: MusE ended when the editor closed"
    echo "round $round: the editor opened, the page connected, the editor closed"
done

echo "== Saved with the editor open, MusE quits, and opens the project again"
open_editor
wait_for 30 connected_times 4 || fail "the page did not connect"
save_project
grep -q "<uri>$uri</uri>" "$project" || fail "the saved project holds no Kelo: $(grep -A8 '<SynthI>' "$project")"
grep -q "<nativeGuiVisible>1</nativeGuiVisible>" "$project" || fail "the saved project does not show Kelo's editor"
quit_muse
start_muse
wait_for 15 window_shown "$editor_title" || fail "the reopened project did not show Kelo's editor"
wait_for 30 connected_times 5 || fail "the reopened Kelo's page did not connect"
echo "Kelo is back as a synth track, its editor open and its page connected"

echo "== Kelo's track deleted (Ctrl+Delete, the track selected as saved)"
activate "$main_title"
xdotool key ctrl+Delete
wait_for 10 window_gone "$editor_title" || fail "the editor stayed after its track was deleted"
save_project
grep -q "<SynthI>" "$project" && fail "Kelo is still in the saved project"
quit_muse

# Nothing that ran with this home is left but what the script started.
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
wait_for 10 nothing_left || fail "left running: $(running_with_home "$work")"

if ((${#sizes_failed[@]} > 0)); then
    fail "the page was not inside the editor's window at ${sizes_failed[*]} (screens: $artifacts/muse-<step>-<size>.png)"
fi
echo "PASS"
