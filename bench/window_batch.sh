#!/usr/bin/env bash
# The "Upgrade several..." window with ten routers, four at once, in the lab
# (tests/gui/batch_window_roads.sh ten): how long the batch took, the most
# runs and uploads at once, the window's longest event-loop gap (and how much
# of it was waiting for a CPU), and the window's peak memory. Each router's
# run is a child fwupgrade; bench/fleet.sh gives a single run's memory.
#   bench/window_batch.sh BUILD
# BUILD: a build tree with tests (batch_window_lab) and without sanitizers,
# e.g. cmake -S . -B /tmp/fw-rel -DCMAKE_BUILD_TYPE=RelWithDebInfo
#      cmake --build /tmp/fw-rel --target batch_window_lab fwupgrade routersim
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?usage: bench/window_batch.sh BUILD}"
driver="$(find "$build/tests/gui" -name batch_window_lab -type f -perm -u+x | head -1)"
[[ -n "$driver" ]] || { echo "no batch_window_lab in $build" >&2; exit 1; }
[[ -x /usr/bin/time ]] || apt-get install -y time >/dev/null
BATCH_WINDOW_TIME=1 FWUPGRADE_BIN_DIR="$build" BATCH_WINDOW_LAB="$driver" \
    "$src/tests/gui/batch_window_roads.sh" ten | grep -vE '^    event '
