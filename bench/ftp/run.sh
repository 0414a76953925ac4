#!/bin/sh
# Builds the FTP benchmark (Release, no sanitizers) and runs it once against
# a vsftpd it starts on 127.0.0.1 (needs root for vsftpd's anonymous
# sessions). Needs vsftpd and curl.
#   bench/ftp/run.sh [--size-mib=64] [--reps=5]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BENCH_BUILD:-$root/build-bench-ftp}

if ! command -v curl >/dev/null 2>&1; then
    echo "installing: curl"
    apt-get install -y curl >/dev/null
fi
# Not installed from here: the package may start a system FTP service.
if [ ! -x /usr/sbin/vsftpd ]; then
    echo "bench/ftp: needs vsftpd (Debian package vsftpd)" >&2
    exit 1
fi

cmake -S "$root/bench/ftp" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_ftp >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
"$build/bench_ftp" --vsftpd=/usr/sbin/vsftpd --work="$work" "$@"
