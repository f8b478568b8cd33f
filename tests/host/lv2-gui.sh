#!/usr/bin/env bash
# Kelo's LV2 editor in jalv's GTK window, under Xvfb with openbox and JACK's
# dummy driver: the page loads and connects ("ui-ready" answered), and the
# window is closed by the window manager ten times; jalv must end normally
# each time, without an X error, and leave no web helper behind.
# Then in jalv's GTK and Qt windows, at their first size and at sizes the
# window manager gives them (larger, smaller, not 11:7): the page's window
# lies inside the host's, and the page knows the size it has; a window made
# smaller, after it was made larger, gets smaller (no larger than the size
# given, or than its first size, which jalv.gtk3 keeps as its minimum).
# Usage: lv2-gui.sh <Kelo.lv2 bundle with the tests' page origin> <plug-in URI> <page-side library folder>
set -euo pipefail

bundle=$(cd "$1" && pwd) uri=$2 page_library=$3
here=$(cd "$(dirname "$0")" && pwd)
artifacts=$PWD
work=$(mktemp -d)
export HOME=$work XDG_CONFIG_HOME=$work/.config XDG_CACHE_HOME=$work/.cache XDG_DATA_HOME=$work/.local/share
# A fixed server name: JACK keeps eight servers in its registry and takes back
# the slot of one that died without leaving only for a server of the same name.
export JACK_DEFAULT_SERVER=kelo-lv2-gui JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
mkdir -p "$work/lv2" && ln -s "$bundle" "$work/lv2/Kelo.lv2"
export LV2_PATH=$work/lv2
source "$here/host-common.sh"
trap end_background EXIT

fail() {
    import -window root "$artifacts/lv2-gui-failure.png" 2>/dev/null || true
    echo "FAILED: $*  (screen: $artifacts/lv2-gui-failure.png)"
    exit 1
}

window_shown() { wmctrl -l | grep -q " Kelo$"; }
page_asked_for() { grep -qx "$1" "$work/page.log"; }
helpers() { pgrep -x KeloWebHelper -u "$(id -u)" | while read -r pid; do
                [[ "$(tr '\0' '\n' < /proc/$pid/environ 2>/dev/null | grep -x "HOME=$HOME")" ]] && echo "$pid"; done; }

take="$HOME/Music/Kelo/.takes/host.wav"
mkdir -p "$(dirname "$take")"
sox -n -r 48000 -c 2 -b 24 "$take" synth 1 sine 440 vol 0.5

start_display 1920x1080x24
openbox >/dev/null 2>&1 & pids+=($!)
# Appended to, so that it can be emptied for each host.
node "$here/page-server.js" 47813 "$take" "$page_library" >> "$work/page.log" 2>&1 & pids+=($!)
jackd --no-realtime -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 & pids+=($!)
wait_for 30 wmctrl -m >/dev/null 2>&1 || fail "openbox did not start"
wait_for 30 jack_lsp >/dev/null 2>&1 || fail "jackd did not start: $(cat "$work/jackd.log")"

for round in $(seq 10); do
    jalv.gtk3 -x -n kelo "$uri" > "$work/jalv-$round.log" 2>&1 &
    jalv=$!
    pids+=($jalv)
    wait_for 30 window_shown || fail "round $round: no window: $(cat "$work/jalv-$round.log")"

    if ((round == 1)); then
        wait_for 30 page_asked_for /connected || fail "the page did not connect: $(tr '\n' ' ' < "$work/page.log")"
        sleep 2
        import -window root "$artifacts/lv2-gui.png" 2>/dev/null || true
    fi
    sleep 0.5
    [[ $(helpers | wc -l) -eq 1 ]] || fail "round $round: not one web helper: $(helpers)"

    wmctrl -c Kelo
    status=0
    for _ in $(seq 100); do kill -0 "$jalv" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$jalv" 2>/dev/null && fail "round $round: jalv did not end on close"
    wait "$jalv" || status=$?
    ((status == 0)) || fail "round $round: jalv ended with $status: $(cat "$work/jalv-$round.log")"
    grep -Eq "X Error|BadWindow|BadDrawable|assert" "$work/jalv-$round.log" && fail "round $round: $(cat "$work/jalv-$round.log")"
    wait_for 5 test -z "$(helpers)" || fail "round $round: a web helper was left: $(helpers)"
done

for host in jalv.gtk3 jalv.qt5; do
    : > "$work/page.log"
    "$host" -n kelo "$uri" > "$work/$host.log" 2>&1 &
    jalv=$!
    pids+=($jalv)
    wait_for 30 window_shown || fail "$host: no window: $(cat "$work/$host.log")"
    wait_for 30 page_asked_for /connected || fail "$host: the page did not connect: $(tr '\n' ' ' < "$work/page.log")"
    window=$(xdotool search --name '^Kelo$' | head -1)
    first=$(window_size "$window")

    # Larger at 11:7 and not, each followed by smaller sizes.
    for size in first 1571x1000 1300x700 1600x1030 900x600 1300x700; do
        [[ $size == first ]] || xdotool windowsize "$window" "${size%x*}" "${size#*x}"
        page_settles_fitting "$window" "$work/page.log" ||
            fail "$host, window $size (now $(window_size "$window")): $(page_fits "$window" "$work/page.log")"
        if [[ $size == 1300x700 || $size == 900x600 ]]; then
            window_shrank "$window" "$size" "$first" >/dev/null ||
                fail "$host, window $size after a larger one: it stays $(window_size "$window") (first $first; $(xprop -id "$window" WM_NORMAL_HINTS | grep -i minimum | tr -s ' \t' ' '))"
        fi
        import -window root "$artifacts/lv2-gui-$host-$size.png" 2>/dev/null || true
        echo "$host, window $size (now $(window_size "$window")): page $(page_fits "$window" "$work/page.log")"
    done

    wmctrl -c Kelo
    for _ in $(seq 100); do kill -0 "$jalv" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$jalv" 2>/dev/null && fail "$host did not end on close"
    status=0
    wait "$jalv" || status=$?
    ((status == 0)) || fail "$host ended with $status: $(cat "$work/$host.log")"
    grep -Eq "X Error|BadWindow|BadDrawable|assert" "$work/$host.log" && fail "$host: $(cat "$work/$host.log")"
    wait_for 5 test -z "$(helpers)" || fail "$host: a web helper was left: $(helpers)"
done
echo "PASS"
