#!/usr/bin/env bash
# Kelo's LV2 in Qtractor 0.9.31 (Debian 12's package), under Xvfb with
# openbox and JACK's dummy driver, Qtractor's configuration and caches in a
# temporary home. A prepared session with one audio track opens at once; Kelo
# is picked from Qtractor's plug-in dialog (its scan finds the bundle through
# LV2_PATH) onto the track, and its editor, opened and closed three times,
# shows the page, which connects each time. The editor's window is given
# sizes larger, smaller and not 11:7, as Qtractor's own resize does, and the
# page must lie inside the window at each (a screenshot of each is kept). The session is saved,
# Qtractor quits and opens it again with Kelo back, whose editor connects;
# Kelo is removed, the session saved without it, and Qtractor quits normally.
# No process started under the test's home is left.
# Qtractor's MIDI engine needs the ALSA sequencer (/dev/snd/seq), which
# containers and CI machines lack: Qtractor then says at every start that its
# audio/MIDI engine could not be started, and its transport does not roll.
# The audio engine runs on JACK all the same, and plug-ins load and show their
# editors; the test dismisses that message and does not roll the transport.
# Usage: qtractor-gui.sh <Kelo.lv2 bundle with the tests' page origin> <plug-in URI> <page-side library folder>
set -euo pipefail

bundle=$(cd "$1" && pwd) uri=$2 page_library=$3
here=$(cd "$(dirname "$0")" && pwd)
artifacts=$PWD
work=$(mktemp -d)
export HOME=$work XDG_CONFIG_HOME=$work/.config XDG_CACHE_HOME=$work/.cache XDG_DATA_HOME=$work/.local/share
# A fixed server name: JACK keeps eight servers in its registry and takes back
# the slot of one that died without leaving only for a server of the same name.
export JACK_DEFAULT_SERVER=kelo-qtractor JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
mkdir -p "$work/lv2" && ln -s "$bundle" "$work/lv2/Kelo.lv2"
export LV2_PATH=$work/lv2
source "$here/host-common.sh"
trap end_background EXIT

fail() {
    import -window root "$artifacts/qtractor-gui-failure.png" 2>/dev/null || true
    echo "FAILED: $*  (screen: $artifacts/qtractor-gui-failure.png)"
    tail -n 20 "$work/qtractor.log" 2>/dev/null || true
    exit 1
}

session=$work/session/kelo.qtr
main_title="kelo.qtr"
editor_title="Kelo - Track 1"
track_dialog_title="Track — Qtractor"

# Qtractor has run before (no first-run defaults written over ours), saves no
# copies of its own, and its plug-in dialog lists LV2 plug-ins. Opening a
# plug-in opens its editor.
mkdir -p "$XDG_CONFIG_HOME/rncbc.org" "$work/session"
cat > "$XDG_CONFIG_HOME/rncbc.org/Qtractor.conf" <<'CONF'
[Program]
Version=0.9.31

[AutoSave]
Enabled=false

[Default]
PluginType=5

[Plugins]
OpenEditor=true
CONF

# One stereo audio track on the master bus, as Qtractor saves a new session.
cat > "$session" <<XML
<!DOCTYPE qtractorSession>
<session version="Qtractor 0.9.31" name="kelo">
 <properties>
  <directory>$work/session</directory>
  <sample-rate>48000</sample-rate>
 </properties>
 <devices>
  <audio-engine>
   <audio-bus name="Master" mode="duplex">
    <channels>2</channels>
    <auto-connect>1</auto-connect>
   </audio-bus>
  </audio-engine>
  <midi-engine>
   <midi-bus name="Master" mode="duplex"/>
  </midi-engine>
 </devices>
 <tracks>
  <track name="Track 1" type="audio">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
   </properties>
   <plugins/>
  </track>
 </tracks>
</session>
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
changed_since() { [[ "$(stat -c %y "$session")" != "$1" ]]; }
connections() { grep -cx /connected "$work/page.log" || true; }
connected_times() { (( $(connections) >= $1 )); }
qtractor_ended() { ! kill -0 "$qtractor" 2>/dev/null; }
qtractor_shown() { window_shown "Error — Qtractor" || window_shown "$main_title"; }
activate() { xdotool windowactivate --sync "$(window_named "$1")" >/dev/null 2>&1; sleep 0.5; }

start_qtractor() {
    qtractor "$session" >> "$work/qtractor.log" 2>&1 &
    qtractor=$!
    pids+=("$qtractor")
    # Without the ALSA sequencer, first the message that the engine could not
    # start; the session's title only once it is dismissed.
    wait_for 30 qtractor_shown || fail "Qtractor did not open the session"
    if window_shown "Error — Qtractor"; then
        activate "Error — Qtractor"
        xdotool key Return
    fi
    wait_for 10 window_gone "Error — Qtractor" || fail "Qtractor's message stayed"
    wait_for 30 window_shown "$main_title" || fail "Qtractor did not open the session"
    sleep 1
}

# The track's properties (its dialog), on its page of plug-ins: the track is
# made current first (Track > Navigate > First).
open_track_plugins() {
    activate "$main_title"
    xdotool key --delay 200 alt+t n f
    sleep 0.5
    xdotool key shift+F2
    wait_for 10 window_shown "$track_dialog_title" || fail "the track's dialog did not open"
    activate "$track_dialog_title"
    xdotool key ctrl+Tab
    sleep 0.5
}

# The editor from the track's list of plug-ins (a double click on its first
# entry, Kelo), the dialog left without a change.
open_editor() {
    open_track_plugins
    xdotool mousemove --window "$(window_named "$track_dialog_title")" 80 50 click --repeat 2 --delay 80 1
    wait_for 15 window_shown "$editor_title" || fail "the editor did not open"
    activate "$track_dialog_title"
    xdotool key Escape
    wait_for 10 window_gone "$track_dialog_title" || fail "the track's dialog did not close"
}

save_session() {
    local saved
    saved=$(stat -c %y "$session")
    activate "$main_title"
    xdotool key ctrl+s
    wait_for 10 changed_since "$saved" || fail "Qtractor did not save the session"
    sleep 1
}

quit_qtractor() {
    local status=0
    wmctrl -c "$main_title"
    wait_for 30 qtractor_ended || fail "Qtractor did not quit"
    wait "$qtractor" || status=$?
    ((status == 0)) || fail "Qtractor quit with status $status"
    grep -Eq "X Error|BadWindow|BadDrawable" "$work/qtractor.log" && fail "an X error: $(grep -E "X Error|BadWindow|BadDrawable" "$work/qtractor.log")"
    return 0
}

echo "== Qtractor opens the session"
start_qtractor
wmctrl -r "$main_title" -e 0,0,0,-1,-1

echo "== Kelo from the plug-in dialog onto the track"
open_track_plugins
xdotool key alt+a
wait_for 30 window_shown "Plugins — Qtractor" || fail "the plug-in dialog did not open"
activate "Plugins — Qtractor"
# The name into the dialog's filter, then the first entry of the list (past
# the filter and the type) picked, and OK.
xdotool type --delay 50 Kelo
sleep 1
xdotool key Tab Tab Down space
sleep 0.5
xdotool key Return
wait_for 10 window_gone "Plugins — Qtractor" || fail "the plug-in dialog stayed"
grep -q "^LV2|Kelo|0:2|.*|$uri|" "$XDG_CACHE_HOME/Qtractor/qtractor_lv2_scan.cache" \
    || fail "Qtractor's scan did not list Kelo: $(cat "$XDG_CACHE_HOME/Qtractor/qtractor_lv2_scan.cache" 2>/dev/null)"
echo "Qtractor's scan: $(grep "|$uri|" "$XDG_CACHE_HOME/Qtractor/qtractor_lv2_scan.cache")"
# Kelo is opened with its editor.
wait_for 15 window_shown "$editor_title" || fail "the editor did not open with Kelo"
activate "$track_dialog_title"
xdotool key Return
wait_for 10 window_gone "$track_dialog_title" || fail "the track's dialog did not close"

for round in 1 2 3; do
    ((round == 1)) || open_editor
    wait_for 30 connected_times "$round" || fail "round $round: the page did not connect: $(tr '\n' ' ' < "$work/page.log")"
    sleep 1
    if ((round == 3)); then
        # Larger, smaller (below the editor's own minimum) and not 11:7, then
        # the larger once more: coming from a size not 11:7 the page was seen
        # to keep an offset of its own.
        echo "== Sizes given to the editor's window"
        check_sizes "$(window_named "$editor_title")" "$work/page.log" "$artifacts/qtractor" 1571x1000 900x600 1300x700 1571x1000
    fi
    wmctrl -c "$editor_title"
    wait_for 10 window_gone "$editor_title" || fail "round $round: the editor did not close"
    kill -0 "$qtractor" 2>/dev/null || fail "round $round: Qtractor ended when the editor closed"
    echo "round $round: the editor opened, the page connected, the editor closed"
done

echo "== Saved, Qtractor quits, and opens the session again"
save_session
grep -q "<filename>$uri</filename>" "$session" || fail "the saved session holds no Kelo: $(cat "$session")"
quit_qtractor
start_qtractor
open_editor
wait_for 30 connected_times 4 || fail "the reopened Kelo's page did not connect"
echo "Kelo is back on the track and its page connected"
wmctrl -c "$editor_title"
wait_for 10 window_gone "$editor_title" || fail "the editor did not close"

echo "== Kelo removed"
open_track_plugins
xdotool key Tab Home
sleep 0.3
xdotool key alt+r
sleep 0.5
xdotool key Return
wait_for 10 window_gone "$track_dialog_title" || fail "the track's dialog did not close"
save_session
grep -q "<filename>$uri</filename>" "$session" && fail "Kelo is still in the saved session"
quit_qtractor

# Nothing that ran with this home is left but what the script started.
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
wait_for 10 nothing_left || fail "left running: $(running_with_home "$work")"

if ((${#sizes_failed[@]} > 0)); then
    fail "the page was not inside the editor's window at ${sizes_failed[*]} (screens: $artifacts/qtractor-<step>-<size>.png)"
fi
echo "PASS"
