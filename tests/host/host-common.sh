# Shared by the host scripts (sourced): processes started in the background
# are listed in pids and ended with the script, the temporary folder in work
# removed; a wait with a deadline; a display of the script's own.

pids=()
end_background() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    # What stays on after a moment (openbox now and then does) is killed.
    for _ in $(seq 30); do
        local running=0
        for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && running=1; done
        ((running)) || break
        sleep 0.1
    done
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [[ -n "${work:-}" ]] && rm -rf "$work"
    return 0
}

# Waits up to $1 seconds for a command to succeed, however long each try of
# it takes.
wait_for() {
    local deadline=$((${EPOCHREALTIME//[.,]/} + $1 * 1000000)); shift
    while true; do
        "$@" && return 0
        ((${EPOCHREALTIME//[.,]/} < deadline)) || return 1
        sleep 0.1
    done
}

# Starts Xvfb on a free display of the given size and exports DISPLAY; sets
# display to its number.
start_display() {
    exec 3< <(Xvfb -displayfd 1 -screen 0 "$1" -nolisten tcp 2>/dev/null)
    pids+=($!)
    read -r -t 10 display <&3 || fail "Xvfb did not start"
    export DISPLAY=:$display
}

host_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The first window whose title holds the given text (wmctrl matches titles in
# UTF-8, as the hosts' "—" needs; xdotool's search does not).
window_named() { wmctrl -l 2>/dev/null | awk -v title="$1" 'index($0, title) { print $1; exit }'; }
window_shown() { [[ -n "$(window_named "$1")" ]]; }
window_gone() { [[ -z "$(window_named "$1")" ]]; }

# Where the page's window lies in a plug-in window: "<window width>x<height>
# <page width>x<height>+<x>+<y>", the page's place taken from the window's
# top-left corner; "none" when the window holds no page.
page_placement() {
    local window=$1 frame page
    frame=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
        /Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h, x, y }')
    page=$(xwininfo -tree -id "$window" | awk '/"KeloWebHelper"/ { print $(NF - 1), $NF; exit }')
    [[ -n "$page" ]] || { echo none; return; }
    local size left top page_size page_place page_left page_top
    read -r size left top <<< "$frame"
    read -r page_size page_place <<< "$page"
    IFS=+ read -r _ page_left page_top <<< "$page_place"
    echo "$size ${page_size%%+*}+$((page_left - left))+$((page_top - top))"
}

# Whether the page's window lies inside the plug-in window given and every
# window between them (webview-inside.js), and the page's last reported size
# (/size/WxH in the page server's log, the second argument) is its window's:
# prints the size, or what is wrong.
page_fits() {
    local size said
    size=$(xwininfo -tree -root | node "$host_scripts/webview-inside.js" "$1") || { echo "$size"; return 1; }
    said=$(grep '^/size/' "$2" | tail -n 1)
    [[ "$said" == "/size/$size" ]] || { echo "the page says ${said#/size/}, its window is $size"; return 1; }
    echo "$size"
}

# Waits up to 15 seconds for the page to fit (page_fits) two seconds on end.
page_settles_fitting() {
    local deadline=$((SECONDS + 15))
    while ((SECONDS < deadline)); do
        page_fits "$@" >/dev/null && sleep 2 && page_fits "$@" >/dev/null && return 0
        sleep 0.2
    done
    return 1
}

# The size of a window: "<width>x<height>".
window_size() { xwininfo -id "$1" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }

# Whether a window made smaller got smaller: in each direction no larger than
# the size given it, or than its first size where that is larger (the GTK
# hosts keep the size a plug-in asks for first as their window's minimum).
# Prints the window's size.
# Usage: window_shrank <window> <size given> <first size>
window_shrank() {
    local size given=$2 first=$3
    size=$(window_size "$1")
    echo "$size"
    local w=${size%x*} h=${size#*x} gw=${given%x*} gh=${given#*x} fw=${first%x*} fh=${first#*x}
    (( w <= (gw > fw ? gw : fw) && h <= (gh > fh ? gh : fh) ))
}

# Sizes the plug-in window as a host's own resize does (xdotool windowsize),
# once for each size given, and waits each time for the page to fit, keeping
# a screenshot <prefix>-<step>-<size>.png. Prints a line for each size; sets
# sizes_failed to the sizes where the page did not fit.
# Usage: check_sizes <window> <page server's log> <prefix> <size>...
check_sizes() {
    local window=$1 page_log=$2 prefix=$3 size verdict step=0
    shift 3
    sizes_failed=()
    # At the screen's top left and above the host's other windows, whole in
    # the screenshots.
    wmctrl -i -r "$window" -e 0,0,0,-1,-1
    for size in "$@"; do
        step=$((step + 1))
        xdotool windowsize "$window" "${size%x*}" "${size#*x}"
        xdotool windowactivate "$window" 2>/dev/null || true
        sleep 0.5
        if page_settles_fitting "$window" "$page_log"; then
            verdict="the page fits"
        else
            verdict="the page does NOT fit: $(page_fits "$window" "$page_log")"
            sizes_failed+=("$size")
        fi
        import -window root "$prefix-$step-$size.png" 2>/dev/null || true
        echo "sized $size: window and page $(page_placement "$window"): $verdict"
    done
}

# Processes (id and command line) running with the given home, but this
# script and its subshells.
running_with_home() {
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}; pid=${pid%/environ}
        [[ $pid == "$$" || $pid == "$BASHPID" ]] && continue
        if grep -qxz "HOME=$1" "$environ" 2>/dev/null; then
            echo "$pid $(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null)"
        fi
    done
    return 0
}
