#!/usr/bin/env bash
# Runs a command in a network namespace of its own with no way out, so a
# search or an upgrade can never reach the real network. Refuses to run the
# command when no such namespace can be made.
set -euo pipefail
for prefix in "unshare --net --" "unshare --map-root-user --net --"; do
    if $prefix true 2>/dev/null; then
        exec $prefix "$@"
    fi
done
echo "isolated.sh: cannot make a private network namespace here (unshare --net failed); not running $1" >&2
exit 77
