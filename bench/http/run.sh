#!/bin/sh
# Builds the HTTP benchmark (Release, no sanitizers) and runs it once on
# loopback: routersim serves 127.0.0.1 only. Needs curl and socat.
#   bench/http/run.sh [--size-mib=64] [--reps=5]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BENCH_BUILD:-$root/build-bench-http}

missing=""
for tool in curl socat; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
    echo "installing:$missing"
    apt-get install -y $missing >/dev/null
fi

cmake -S "$root/bench/http" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_http routersim >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
"$build/bench_http" --routersim="$build/routersim" --work="$work" "$@"
