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

# Waits up to $1 seconds for a command to succeed.
wait_for() {
    local seconds=$1; shift
    for ((i = 0; i < seconds * 10; ++i)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# Starts Xvfb on a free display of the given size and exports DISPLAY; sets
# display to its number.
start_display() {
    exec 3< <(Xvfb -displayfd 1 -screen 0 "$1" -nolisten tcp 2>/dev/null)
    pids+=($!)
    read -r -t 10 display <&3 || fail "Xvfb did not start"
    export DISPLAY=:$display
}
