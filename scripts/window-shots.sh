#!/usr/bin/env bash
# Screenshots of the windows in their main states, on a real X display with a
# window manager, into docs/: scripts/window-shots.sh [build folder] [point size]
# Needs xvfb, openbox, imagemagick and xdotool (Debian packages). Runs in a
# network namespace of its own: the search window broadcasts.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
points=${2:-12}

if [ -z "${WINDOW_SHOTS_ISOLATED:-}" ]; then
    for tool in Xvfb openbox import xdotool; do
        command -v "$tool" >/dev/null ||
            { echo "window-shots.sh: $tool is missing (apt-get install xvfb openbox imagemagick xdotool)" >&2; exit 1; }
    done
    cmake --build "$build" --target window_shots >/dev/null
    WINDOW_SHOTS_ISOLATED=1 exec scripts/isolated.sh "$0" "$build" "$points"
fi

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $wm $xvfb 2>/dev/null || true; wait 2>/dev/null || true' EXIT
wm=""
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
# The desktop font at the chosen size, as a user's settings would give it.
QT_QPA_PLATFORM=xcb "$build/tests/gui/window_shots" docs "$points"
