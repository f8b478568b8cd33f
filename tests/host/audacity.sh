#!/usr/bin/env bash
# Kelo's LV2 in Audacity, under Xvfb with openbox: Audacity's plug-in scan,
# which makes each new plug-in in a child process, registers Kelo as a valid
# generator; Generate > Kelo opens the effect dialog, which closes without
# generating and, opened again, generates over the selection; quitting
# Audacity leaves no Audacity, web helper or web engine process behind.
# Audacity 3.2 shows its own editor for a generator, never the plug-in's, so
# the page and its sizes are tested in the other hosts.
# Usage: audacity.sh <Kelo.lv2 bundle> <plug-in URI>
set -euo pipefail

bundle=$(cd "$1" && pwd) uri=$2
here=$(cd "$(dirname "$0")" && pwd)
artifacts=$PWD
work=$(mktemp -d)
export HOME=$work XDG_CONFIG_HOME=$work/.config XDG_CACHE_HOME=$work/.cache XDG_DATA_HOME=$work/.local/share
mkdir -p "$work/lv2" "$work/tmp" "$XDG_CONFIG_HOME/audacity" && ln -s "$bundle" "$work/lv2/Kelo.lv2"
export LV2_PATH=$work/lv2
source "$here/host-common.sh"
# Audacity 3.2.4's plug-in checking child crashes as it exits, after it has
# answered, with or without Kelo: no core of it in the test's folder.
ulimit -c 0

# Audacity's script pipes have fixed names for the user, which the script
# module makes again each time it loads.
to_audacity=/tmp/audacity_script_pipe.to.$(id -u)
from_audacity=/tmp/audacity_script_pipe.from.$(id -u)
finish() {
    end_background
    for pipe in "$to_audacity" "$from_audacity"; do
        [[ -p "$pipe" && -z "$(fuser "$pipe" 2>/dev/null)" ]] && rm -f "$pipe"
    done
    return 0
}
trap finish EXIT

fail() {
    import -window root "$artifacts/audacity-failure.png" 2>/dev/null || true
    echo "FAILED: $*  (screen: $artifacts/audacity-failure.png)"
    exit 1
}

# Processes of this HOME: Audacity (and its plug-in validation child), our web
# helper, and the web engine's processes (names cut at 15 characters).
left_behind() {
    local name
    for name in audacity KeloWebHelper WebKitWebProces WebKitNetworkPr; do pgrep -u "$(id -u)" -x "$name"; done | while read -r pid; do
        tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qx "HOME=$HOME" && echo "$pid $(cat "/proc/$pid/comm" 2>/dev/null)"
    done
    return 0
}
ended() { ! kill -0 "$1" 2>/dev/null; }

# Audacity's settings: no welcome dialog, its temporary files (and the
# projects it would offer to recover) in this HOME.
cat > "$XDG_CONFIG_HOME/audacity/audacity.cfg" <<EOF
PrefsVersion=1.1.1r1
[Version]
Major=3
Minor=2
Micro=4
[GUI]
ShowSplashScreen=0
[Directories]
TempDir=$work/tmp
EOF

start_display 1920x1200x24
openbox >/dev/null 2>&1 & pids+=($!)
wait_for 30 wmctrl -m >/dev/null 2>&1 || fail "openbox did not start"

main_window() { wmctrl -l | awk '$NF == "Audacity" { print $1; exit }'; }
dialog_window() { wmctrl -l | awk '$NF == "Kelo" { print $1; exit }'; }
shown() { [[ -n "$("$1")" ]]; }
dialog_closed() { ! shown dialog_window; }
nothing_left() { [[ -z "$(left_behind)" ]]; }
start_audacity() {
    audacity > "$work/audacity-$1.log" 2>&1 &
    audacity=$!
    pids+=($audacity)
    wait_for 60 shown main_window || fail "$1 run: no main window: $(tail -5 "$work/audacity-$1.log")"
}
quit_audacity() {
    wait_for 30 ended "$audacity" || fail "$1 run: Audacity did not quit: $(wmctrl -l)"
    status=0
    wait "$audacity" || status=$?
    ((status == 0)) || fail "$1 run: Audacity ended with $status: $(tail -5 "$work/audacity-$1.log")"
}

# First run: the scan of new plug-ins, each checked in a child process, with
# the script module still off (it is new to this HOME). The child would load
# the module too, and its making the pipes again would leave the main
# process's module waiting on pipes no longer there.
start_audacity first
wmctrl -l | grep -q "Incompatible" && fail "Audacity found Kelo incompatible: $(wmctrl -l)"
sleep 1
wmctrl -i -c "$(main_window)"
quit_audacity first

registry=$XDG_CONFIG_HOME/audacity/pluginregistry.cfg
entry=$(awk -v path="Path=$uri" '/^\[/ { if (found) exit; section = "" } { section = section $0 "\n" } $0 == path { found = 1 } END { if (found) printf "%s", section }' "$registry")
[[ -n "$entry" ]] || fail "Kelo is not in Audacity's plug-in registry"
grep -qx "Valid=1" <<<"$entry" || fail "Audacity registered Kelo as not valid: $entry"
grep -qx "Enabled=1" <<<"$entry" || fail "Audacity registered Kelo as not enabled: $entry"
grep -qx "EffectType=Generate" <<<"$entry" || fail "Kelo is not a generator in Audacity: $entry"

# Second run, the script module on: Audacity wrote its path and date itself.
grep -qx "mod-script-pipe=4" "$XDG_CONFIG_HOME/audacity/audacity.cfg" || fail "no script module noted: $(cat "$XDG_CONFIG_HOME/audacity/audacity.cfg")"
sed -i 's/^mod-script-pipe=4$/mod-script-pipe=1/' "$XDG_CONFIG_HOME/audacity/audacity.cfg"
for pipe in "$to_audacity" "$from_audacity"; do
    [[ -e "$pipe" && -n "$(fuser "$pipe" 2>/dev/null)" ]] && fail "another Audacity of this user holds $pipe"
    rm -f "$pipe"
done
start_audacity second
pipes_made() { [[ -p "$to_audacity" && -p "$from_audacity" ]]; }
wait_for 30 pipes_made || fail "Audacity's script pipes did not come up"
# Both ends opened by us, so that opening never blocks; the module opens them after.
exec 4<>"$to_audacity" 5<>"$from_audacity"
pipes_open() { ls -l "/proc/$audacity/fd" | grep -q "$to_audacity"; }
wait_for 10 pipes_open || fail "Audacity did not open its script pipes"

# A command, and its answer: lines up to "BatchCommand finished: …" and the
# empty line after it. Sets answer, a line each.
script_command() {
    local line
    answer=""
    echo "$1" >&4
    while read -r -t 20 line <&5; do
        answer+="$line"$'\n'
        [[ "$line" == "BatchCommand finished:"* ]] && { read -r -t 2 line <&5 || true; break; }
    done
    [[ "$answer" == *"finished: OK"* ]] || fail "$1 answered: $answer"
}
script_command "NewMonoTrack:"
script_command "Select: Start=0 End=1 Track=0 TrackCount=1 Mode=Set"

# Generate > Kelo… by the keyboard, found by its command (the plug-in's URI)
# among the menu's items as Audacity lists them to a script; its place
# changes with the other plug-ins installed (Debian's LADSPA examples add a
# submenu after it). The script command of an effect would apply it without
# its dialog. Sets kelo_item: how many items come before it.
find_kelo_item() {
    script_command "GetInfo: Type=Menus Format=Brief"
    kelo_item=$(awk -v id="_$uri\"" '
        $1 == 0 { inside = ($3 == "\"Generate\""); next }
        ! inside || $1 != 1 { next }
        $3 == "\"----\"" { next }
        substr($0, length($0) - length(id) + 1) == id { print count; exit }
        { count++ }' <<<"$answer")
    [[ -n "$kelo_item" ]] || fail "no Kelo in Audacity's Generate menu: $(awk '$3 == "\"Generate\"" { on = 1 } on' <<<"$answer" | head -30)"
}
find_kelo_item
main=$(main_window)
open_kelo() {
    xdotool windowactivate --sync "$main"
    xdotool key alt+g
    sleep 1
    xdotool key Home
    for ((i = 0; i < kelo_item; i++)); do xdotool key Down; done
    xdotool key Return
    wait_for 30 shown dialog_window || fail "no Kelo dialog: $(wmctrl -l)"
    dialog=$(dialog_window)
}

# Opened and closed by the window manager: nothing is generated.
open_kelo
wmctrl -i -c "$dialog"
wait_for 30 dialog_closed || fail "the dialog stayed after its close: $(wmctrl -l)"
script_command "GetInfo: Type=Clips Format=Brief"
grep -q "^[0-9]" <<<"$answer" && fail "a closed dialog generated: $answer"

open_kelo
sleep 2
wmctrl -l | grep -qi "instantiate\|error" && fail "Audacity could not make Kelo: $(wmctrl -l)"
import -window root "$artifacts/audacity.png" 2>/dev/null || true
# Audacity 3.2 shows its own editor of the ports for every generator, never
# the plug-in's: there is no page, and no size of it, to check here.
if xwininfo -tree -id "$dialog" | grep -q '"KeloWebHelper"'; then
    echo "NOTE: Audacity shows Kelo's own editor"
else
    echo "NOTE: Audacity shows its own editor for a generator, not Kelo's"
fi

# The dialog's Generate button (its top right): Kelo runs over the selection.
read -r dialog_width < <(xwininfo -id "$dialog" | awk '/Width:/ { print $2 }')
xdotool mousemove --window "$dialog" $((dialog_width - 45)) 22 click 1
wait_for 30 dialog_closed || fail "the dialog stayed after Generate: $(wmctrl -l)"
script_command "GetInfo: Type=Clips Format=Brief"
# A clip from 0 s to 1 s on the first track.
grep -qx "0 0 1 0" <<<"$answer" || fail "no second of Kelo's sound on the track: $answer"

# Back to the project as it started, so that quitting asks nothing.
script_command "Undo:"
script_command "Undo:"
echo "Exit:" >&4
quit_audacity second
exec 4>&- 5>&-
wait_for 40 nothing_left || fail "left behind: $(left_behind)"
echo "PASS"
