# shellcheck shell=bash
# Sourced by scripts/demo and scripts/screenshot: the simulator on a
# pseudo-terminal, reachable under a port name that the tool's port field
# accepts (/dev/ttyUSB<n>), and the environment that lists it in the tool.
#
#   simulated_port_start DEVSIM WORK_DIR STORE [tolvik-devsim options]
#       starts DEVSIM --pty --store STORE, links its terminal as the first free
#       /dev/ttyUSB<n> from 90 up (through sudo when not root) and sets
#       SIM_PID, SIM_PTY and SIM_LINK
#   simulated_port_stop
#       ends the simulator and removes the link; safe to call more than once
#   simulated_port_run SHIM COMMAND [ARGS]
#       runs COMMAND (the tool) with SIM_LINK in its port list: the shim
#       (tools/demo/demo_ports.cpp) preloaded, and TOLVIK_DEMO_PORTS naming the link

SIM_PID="" SIM_PTY="" SIM_LINK="" SIM_SUDO=""
[ "$(id -u)" -eq 0 ] || SIM_SUDO="sudo"

simulated_port_start() {
    local devsim="$1" work="$2" store="$3"
    shift 3
    mkdir -p "$store"
    "$devsim" --pty --store "$store" "$@" >"$work/devsim.out" 2>"$work/devsim.err" &
    SIM_PID=$!
    local _
    for _ in $(seq 50); do
        SIM_PTY="$(head -n 1 "$work/devsim.out" 2>/dev/null || true)"
        [ -n "$SIM_PTY" ] && break
        kill -0 "$SIM_PID" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$SIM_PTY" ]; then
        echo "the simulator did not start:" >&2
        cat "$work/devsim.err" >&2
        return 1
    fi
    # ln -s claims a name atomically; one taken meanwhile is skipped.
    local n candidate
    for n in $(seq 90 189); do
        candidate="/dev/ttyUSB$n"
        if [ -e "$candidate" ] || [ -L "$candidate" ]; then
            continue
        fi
        [ -z "$SIM_SUDO" ] || echo "Linking $candidate to the simulator needs root; sudo may ask for your password."
        if $SIM_SUDO ln -s "$SIM_PTY" "$candidate"; then
            SIM_LINK="$candidate"
            return 0
        fi
        [ -L "$candidate" ] || { echo "cannot make $candidate" >&2; return 1; }
    done
    echo "no free /dev/ttyUSB<n> from 90 to 189" >&2
    return 1
}

simulated_port_stop() {
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
        SIM_PID=""
    fi
    # Only the link made here, to the terminal made here.
    if [ -n "$SIM_LINK" ] && [ -L "$SIM_LINK" ] && [ "$(readlink "$SIM_LINK")" = "$SIM_PTY" ]; then
        $SIM_SUDO rm -f "$SIM_LINK" || echo "could not remove $SIM_LINK" >&2
    fi
    SIM_LINK=""
}

simulated_port_run() {
    local shim="$1"
    shift
    TOLVIK_DEMO_PORTS="$SIM_LINK" LD_PRELOAD="$shim${LD_PRELOAD:+:$LD_PRELOAD}" "$@"
}
