#!/usr/bin/env bash
# Takes the README's pictures again, docs/message.png and docs/window.png:
# ./run.sh's demo on a virtual display (Xvfb, reachable only through its
# local socket) with a window manager (openbox) for real window frames, shot
# as it runs: the start-up message, then the main window as the HTTP upgrade
# of the lab's normal router goes (or has just gone) through. Needs: apt-get install xvfb openbox x11-utils x11-apps netpbm
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for tool in Xvfb openbox xwininfo xwd xwdtopnm pnmcrop pnmtopng; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
    echo "screenshots.sh: missing ${missing[*]}; apt-get install xvfb openbox x11-utils x11-apps netpbm" >&2
    exit 1
fi

work="$(mktemp -d)"
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

n=90
while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.05; done
export DISPLAY=":$n"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

# The root window, cropped to what is drawn on it.
shoot() {
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmcrop 2>/dev/null | pnmtopng >"$1.new"
    mv "$1.new" "$1"
    echo "screenshots.sh: took $1"
}

export FWUPGRADE_LOG="$work/fwupgrade.log"
./run.sh >"$work/run.out" 2>&1 &
run=$!
message="" window=""
while kill -0 "$run" 2>/dev/null; do
    if [[ -z "$message" ]] && xwininfo -root -tree 2>/dev/null | grep -q '"Demo package"'; then
        sleep 0.7  # painted, and its text shown
        shoot docs/message.png
        message=1
    fi
    if [[ -z "$window" ]] && grep -qs "Unsing HTTP upgrade mode to" "$FWUPGRADE_LOG"; then
        sleep 0.2
        shoot docs/window.png
        window=1
    fi
    sleep 0.1
done
status=0
wait "$run" || status=$?
if [[ $status -ne 0 || -z "$message" || -z "$window" ]]; then
    echo "screenshots.sh: the demo ended with status $status; shots: message ${message:-missing}, window ${window:-missing}" >&2
    tail -20 "$work/run.out" >&2
    exit 1
fi
