#!/bin/sh
# Builds the TFTP benchmark (Release, no sanitizers) and runs it once on
# loopback: each run starts its own routersim in recovery mode on 127.0.0.1.
# Needs the tftp client of tftp-hpa (installed here when missing).
# BENCH_PIN=0 runs everything (us, routersim, tftp-hpa) on CPU 0.
#   bench/tftp/run.sh [--size-mib=8] [--reps=5] [--window-mib=1] [--loss-mib=1]
#                     [--peer-loss-kib=128] [--extra-reps=3]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BENCH_BUILD:-$root/build-bench-tftp}

if [ ! -x /usr/bin/tftp ]; then
    echo "installing: tftp-hpa"
    apt-get install -y tftp-hpa >/dev/null
fi

cmake -S "$root/bench/tftp" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_tftp routersim >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
pin=""
[ -n "${BENCH_PIN:-}" ] && pin="taskset -c $BENCH_PIN"
$pin "$build/bench_tftp" --routersim="$build/routersim" --tftp=/usr/bin/tftp --work="$work" "$@"
