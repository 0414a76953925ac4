#!/usr/bin/env bash
# Fuzzes one target for a while: tests/fuzz/run_fuzz.sh BUILD TARGET SECONDS [WORKDIR]
# BUILD is a build folder configured with CC=clang CXX=clang++
# -DFWUPGRADE_FUZZ=ON -DFWUPGRADE_SANITIZE=ON. New inputs collect in
# WORKDIR/<target> (seeded from the corpus here); crashes land in WORKDIR.
# Runs at the lowest priority, in a private network namespace when it can,
# so the targets' loopback peers stay private.
set -euo pipefail
build=$1 target=$2 seconds=$3
work=${4:-/tmp/fwupgrade-fuzz}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/$target"
cp -n "$here/corpus/$target"/* "$work/$target/" 2>/dev/null || true
cmd=(nice -n 19 "$build/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1
     -timeout=10 -rss_limit_mb=1024 -artifact_prefix="$work/$target-" "$work/$target")
if unshare -rn true 2>/dev/null; then
    exec unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "${cmd[@]}"
fi
exec "${cmd[@]}"
