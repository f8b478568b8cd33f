#!/usr/bin/env bash
# Kelo in Ardour 7's own window, under Xvfb with openbox. A prepared
# configuration lets Ardour open the session at once, on its dummy audio
# backend. Kelo's editor is opened from the mixer's processor box and closed
# by the window manager 10 times, and Ardour must live through every close.
# With the editor open: text typed into the page arrives, keys outside its
# field reach Ardour (Space rolls and stops the transport, Ctrl+S saves),
# copy and paste work with other programs, a file dropped from outside
# reaches the page (VST3), a take dragged from
# the page onto the track becomes a region of the session, sizes forced
# on the window give the page an allowed size, and the window made larger,
# then smaller, gets smaller with the page inside (again once reopened).
# Then Ardour quits normally and no process of ours is left.
# Given an LV2 bundle and its URI, the session holds the LV2 instead, and
# the editor is opened and closed three times.
# Usage: ardour-gui.sh <Kelo.vst3 bundle with the tests' page origin> <page-side library folder> [<Kelo.lv2 bundle> <URI>]
set -euo pipefail

source "$(dirname "$0")/ardour-common.sh"
source "$(dirname "$0")/host-common.sh"
bundle=$1
page_library=$2
lv2_bundle=${3:-}
plugin=(plugin_type=VST3 plugin_name=Kelo)
rounds=10
if [[ -n "$lv2_bundle" ]]; then
    plugin=(plugin_type=LV2 "plugin_name=$4")
    rounds=3
fi
artifacts=$PWD
work=$home   # removed at the end, with whatever still runs in the background
trap end_background EXIT

on_failure() {
    import -window root "$artifacts/ardour-gui-failure.png" 2>/dev/null || true
    echo "FAILED: $*  (screen: $artifacts/ardour-gui-failure.png)"
    tail -n 20 "$HOME/ardour.log" 2>/dev/null || true
    exit 1
}


window_shown() { wmctrl -l | grep -qF "$1"; }
window_gone() { ! wmctrl -l | grep -qF "$1"; }
ardour_lives() { kill -0 "$ardour" 2>/dev/null; }
ardour_ended() { ! ardour_lives; }
page_asked_for() { grep -qx "$1" "$HOME/page.log"; }

prepare_ardour_home "$bundle" >/dev/null
if [[ -n "$lv2_bundle" ]]; then
    mkdir -p "$HOME/.lv2" && cp -r "$lv2_bundle" "$HOME/.lv2/Kelo.lv2"
fi
created=$(run_lua create-session.lua "${plugin[@]}")
[[ "$(said created "$created")" == "true nil" ]] || fail "the session was not made: $created"

# Ardour's first-run wizard and its audio setup dialog stay away: the
# program has been run before, and its engine starts on the dummy backend.
touch "$HOME/.config/ardour7/.a7"
cat > "$HOME/.config/ardour7/config" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
XML

# A take in Kelo's library, for the drag.
take="$HOME/Music/Kelo/.takes/host.wav"
mkdir -p "$(dirname "$take")"
sox -n -r 48000 -c 2 -b 24 "$take" synth 2 sine 440 vol 0.5

start_display 1920x1080x24
openbox >/dev/null 2>&1 &
pids+=($!)
node "$here/page-server.js" 47813 "$take" "$page_library" > "$HOME/page.log" 2>&1 &
pids+=($!)
wait_for 30 wmctrl -m >/dev/null 2>&1 || fail "openbox did not start"

echo "== Ardour opens the session"
ardour -n -a "$HOME/session/kelo.ardour" > "$HOME/ardour.log" 2>&1 &
ardour=$!
pids+=($ardour)
wait_for 90 window_shown "kelo - Ardour" || on_failure "Ardour did not open the session"
sleep 2
window_gone "Audio/MIDI Setup" && window_gone "Missing Plugins" || on_failure "Ardour asked something first"
main=$(xdotool search --name "kelo - Ardour" | head -n 1)
wmctrl -r "kelo - Ardour" -e 0,0,0,-1,-1
sleep 1

# Places inside Ardour's main window (7.3, its default layout).
show_mixer() { xdotool mousemove --window "$main" 1325 73 click 1; sleep 1; }
show_editor() { xdotool mousemove --window "$main" 1325 42 click 1; sleep 1; }
open_kelo() {
    xdotool mousemove --window "$main" 323 238 click --repeat 2 --delay 80 1
    wait_for 10 window_shown "Track: Kelo"
}
kelo_window() { xdotool search --name "Track: Kelo" | head -n 1; }

# A point inside a window, on the screen.
on_screen() {
    local window=$1 x=$2 y=$3
    read -r left top < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { print x, $4 }')
    echo "$((left + x)) $((top + y))"
}

# The size of the page's window inside Ardour's plug-in window.
page_size() { xwininfo -tree -id "$(kelo_window)" | awk '/"KeloWebHelper"/ { split ($5, a, "+"); print a[1]; exit }'; }
# A point of the page, given in hundredths of its width and height, on the screen.
in_page() {
    local page
    page=$(xwininfo -tree -id "$(kelo_window)" | awk '/"KeloWebHelper"/ { print $1; exit }')
    xwininfo -id "$page" | awk -v fx="$1" -v fy="$2" '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
        /Width:/ { w = $2 } /Height:/ { h = $2 } END { print int(x + w * fx / 100), int(y + h * fy / 100) }'
}
session_saved_at() { stat -c %y "$HOME/session/kelo.ardour"; }
playhead() { grep -o ' playhead="[0-9]*"' "$HOME/session/instant.xml" | grep -o '[0-9]*' || echo none; }
allowed_size() {
    local w=${1%x*} h=${1#*x}
    (( w >= 660 && w <= 2200 && h <= 1400 && (w * 7 - h * 11) <= 11 && (h * 11 - w * 7) <= 11 ))
}

paints() { grep -cx /painted "$HOME/page.log" || true; }
painted_since() { (( $(paints) > $1 )); }

show_mixer
for round in $(seq 1 "$rounds"); do
    # The second round opens the editor 2 s after the only one closed: timed
    # from the click in the processor box to the connected page on screen.
    # Where the host only hid the window, the page stayed loaded and is on
    # screen with it; where it loads again, once it has connected and painted.
    painted_before=$(paints)
    opened_at=$(date +%s.%N)
    open_kelo || on_failure "round $round: the editor did not open"
    if ((round == 2)); then
        on_screen_at=$(date +%s.%N) how="the page stayed loaded while the window was closed"
        for ((i = 0; i < 60; ++i)); do painted_since "$painted_before" && break; sleep 0.05; done
        if painted_since "$painted_before"; then
            on_screen_at=$(date +%s.%N) how="the page loaded again, connected and painted"
        fi
        echo "reopen after the only editor closed: $(awk -v a="$opened_at" -v b="$on_screen_at" 'BEGIN { printf "%.2f", b - a }') s" \
             "from the processor-box click ($how)"
    fi

    if ((round == 1)); then
        kelo=$(kelo_window)
        first=$(window_size "$kelo")
        wmctrl -r "Track: Kelo" -e 0,400,420,-1,-1
        wait_for 30 page_asked_for /ready || on_failure "the page did not load"
        sleep 1

        echo "== Typing into the page"
        xdotool mousemove --window "$kelo" 550 150 click 1
        sleep 0.5
        xdotool type --delay 50 kelo
        wait_for 5 page_asked_for /typed/kelo || on_failure "typed text did not arrive: $(grep typed "$HOME/page.log" | tr '\n' ' ')"

        echo "== Keys: in the field they stay in the page, outside it they reach Ardour"
        xdotool windowactivate --sync "$main" key ctrl+s
        sleep 2
        saved=$(session_saved_at)
        [[ "$(playhead)" == 0 ]] || on_failure "the playhead is not at the start: $(playhead)"
        wmctrl -a "Track: Kelo"
        xdotool mousemove --window "$kelo" 550 150 click 1
        sleep 0.5
        xdotool key ctrl+a
        xdotool type --delay 80 "a b"
        xdotool key ctrl+s
        sleep 2
        wait_for 5 page_asked_for "/typed/a b" || on_failure "typed text did not arrive: $(grep typed "$HOME/page.log" | tr '\n' ' ')"
        [[ "$(session_saved_at)" == "$saved" ]] || on_failure "Ctrl+S in the page's field saved the session"
        xdotool windowactivate --sync "$main" key ctrl+s
        sleep 2
        [[ "$(playhead)" == 0 ]] || on_failure "Space in the page's field moved the transport: playhead $(playhead)"
        saved=$(session_saved_at)

        wmctrl -a "Track: Kelo"
        read -r strip_x strip_y < <(in_page 50 45)
        xdotool mousemove "$strip_x" "$strip_y" click 1
        sleep 0.5
        xdotool key space
        sleep 3
        xdotool key space
        sleep 1
        xdotool key ctrl+s
        sleep 2
        [[ "$(session_saved_at)" != "$saved" ]] || on_failure "Ctrl+S outside the page's fields did not save the session"
        rolled=$(playhead)
        (( rolled > 48000 )) || on_failure "Space outside the page's fields did not roll the transport: playhead $rolled"
        sleep 2
        xdotool windowactivate --sync "$main" key ctrl+s
        sleep 2
        [[ "$(playhead)" == "$rolled" ]] || on_failure "Space again did not stop the transport: playhead $rolled, then $(playhead)"
        echo "Space rolled the transport to sample $rolled and stopped it, Ctrl+S saved; in the field neither"

        echo "== The clipboard between the page and another program"
        printf %s "from elsewhere" | xclip -selection clipboard
        xdotool mousemove --window "$kelo" 550 150 click 1
        sleep 0.5
        xdotool key ctrl+a ctrl+v
        wait_for 5 page_asked_for "/typed/from elsewhere" || on_failure "Ctrl+V did not paste: $(grep typed "$HOME/page.log" | tail -n 3 | tr '\n' ' ')"
        xdotool key ctrl+a
        xdotool type --delay 80 "copied in Kelo"
        xdotool key ctrl+a ctrl+c
        sleep 0.5
        [[ "$(xclip -o -selection clipboard)" == "copied in Kelo" ]] || on_failure "Ctrl+C did not copy: $(xclip -o -selection clipboard)"

        # A file dragged from a file manager's stand-in onto the page (the
        # VST3: Ardour's window around the LV2's takes no drops).
        if [[ -n "${KELO_DROP_SOURCE:-}" ]]; then
            echo "== A file dropped on the page"
            "$KELO_DROP_SOURCE" 20 20 "file://$take" & pids+=($!)
            wait_for 10 window_shown "Kelo drop source" || on_failure "the drag source did not start"
            xdotool mousemove 100 100 mousedown 1
            read -r drop_x drop_y < <(in_page 50 20)
            for step in $(seq 1 12); do
                xdotool mousemove $((100 + (drop_x - 100) * step / 12)) $((100 + (drop_y - 100) * step / 12))
                sleep 0.06
            done
            sleep 0.3
            xdotool mouseup 1
            wait_for 5 page_asked_for "/dropped/host.wav/$(stat -c %s "$take")" \
                || on_failure "the dropped file did not reach the page: $(grep dropped "$HOME/page.log" | tr '\n' ' ')"
        fi

        echo "== Dragging a take onto the track"
        show_editor
        wmctrl -a "Track: Kelo"
        sleep 0.5
        read -r from_x from_y < <(on_screen "$kelo" 549 483)     # the take, in the page's lower half
        read -r to_x to_y < <(on_screen "$main" 899 360)         # the track, in the editor
        xdotool mousemove "$from_x" "$from_y"
        sleep 0.3
        xdotool mousedown 1
        wait_for 5 page_asked_for /drag-started || on_failure "the page did not start a drag"
        sleep 0.3
        for step in $(seq 1 10); do
            xdotool mousemove $((from_x + (to_x - from_x) * step / 10)) $((from_y + (to_y - from_y) * step / 10))
            sleep 0.08
        done
        sleep 0.5
        xdotool mouseup 1
        sleep 2
        [[ -f "$HOME/Music/Kelo/Host Drop.wav" ]] || on_failure "no named copy of the take in the library"
        show_mixer

        echo "== Sizes forced on the window"
        for forced in 1500,734 2600,1534 300,200; do
            wmctrl -r "Track: Kelo" -e "0,-1,-1,$forced"
            sleep 3
            size=$(page_size)
            allowed_size "$size" || on_failure "forced $forced: the page is $size"
            sleep 1
            [[ "$(page_size)" == "$size" ]] || on_failure "forced $forced: the size keeps changing"
            echo "forced ${forced/,/x} (with Ardour's toolbar): the page is $size"
        done

        # The window's own resize, as the user drags its edge: larger and not
        # 11:7, then smaller; the window gets smaller with the page inside.
        echo "== Made larger, then smaller"
        for size in 1600x1064 1300x734 1571x1034 900x634; do
            xdotool windowsize "$kelo" "${size%x*}" "${size#*x}"
            sleep 0.5
            page_settles_fitting "$kelo" "$HOME/page.log" ||
                on_failure "sized $size (now $(window_size "$kelo")): $(page_fits "$kelo" "$HOME/page.log")"
            if [[ $size == 1300x734 || $size == 900x634 ]]; then
                window_shrank "$kelo" "$size" "$first" >/dev/null ||
                    on_failure "sized $size after a larger size: the window stays $(window_size "$kelo") (first $first;$(xprop -id "$kelo" WM_NORMAL_HINTS | grep -i minimum | tr -s ' \t' ' '))"
            fi
            echo "sized $size: window $(window_size "$kelo"), page $(page_fits "$kelo" "$HOME/page.log")"
        done
    fi

    # Opened again, the window made smaller than it was left still gets
    # smaller.
    if ((round == 2)); then
        kelo=$(kelo_window)
        wait_for 30 page_fits "$kelo" "$HOME/page.log" >/dev/null || on_failure "reopened: $(page_fits "$kelo" "$HOME/page.log")"
        echo "reopened at $(window_size "$kelo")"
        xdotool windowsize "$kelo" 1300 734
        sleep 0.5
        page_settles_fitting "$kelo" "$HOME/page.log" || on_failure "reopened, sized 1300x734: $(page_fits "$kelo" "$HOME/page.log")"
        window_shrank "$kelo" 1300x734 "$first" >/dev/null ||
            on_failure "reopened, sized 1300x734: the window stays $(window_size "$kelo") (first $first;$(xprop -id "$kelo" WM_NORMAL_HINTS | grep -i minimum | tr -s ' \t' ' '))"
        echo "reopened, sized 1300x734: window $(window_size "$kelo"), page $(page_fits "$kelo" "$HOME/page.log")"
    fi

    # Focus in the page, then the window manager's close: its menu's or the
    # close button on the title bar, in turn.
    kelo=$(kelo_window)
    xdotool mousemove --window "$kelo" 550 150 click 1
    wmctrl -a "kelo - Ardour"
    wmctrl -a "Track: Kelo"
    if ((round % 2 == 0)); then
        read -r close_x close_y < <(on_screen "$kelo" "$(xwininfo -id "$kelo" | awk '/Width:/ { print $2 - 8 }')" -10)
        xdotool mousemove "$close_x" "$close_y" click 1
    else
        wmctrl -c "Track: Kelo"
    fi
    wait_for 10 window_gone "Track: Kelo" || on_failure "round $round: the editor did not close"
    sleep 2
    ardour_lives || on_failure "round $round: Ardour exited when the editor closed"
    echo "round $round: opened, closed, Ardour runs"
done

echo "== Save, quit"
xdotool windowactivate --sync "$main" key ctrl+s
sleep 2
grep -q '<Region name="Host Drop"' "$HOME/session/kelo.ardour" || on_failure "the dropped take is no region of the saved session"
xdotool windowactivate --sync "$main" key ctrl+q
wait_for 30 ardour_ended || on_failure "Ardour did not quit"
wait "$ardour" || fail "Ardour quit with status $?"

# Nothing that ran with this home is left but this script and its helpers.
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
sleep 1
left=()
for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}; pid=${pid%/environ}
    [[ $pid == "$$" || $pid == "$BASHPID" ]] && continue
    if grep -qxz "HOME=$home" "$environ" 2>/dev/null; then
        left+=("$pid $(tr '\0' ' ' < /proc/$pid/cmdline 2>/dev/null)")
    fi
done
((${#left[@]} == 0)) || fail "left running: ${left[*]}"

echo "Ardour GUI: passed"
