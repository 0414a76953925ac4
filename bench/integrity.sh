#!/usr/bin/env bash
# Verifying a signed 32 MB package (every record's SHA-256 against the
# manifest, the signature against a trusted key: what fwupgrade does at
# start-up) against sha256sum over the same bytes. Interleaved runs; prints
# min and median of each and the ratio of medians.
#   bench/integrity.sh [reps]     (default 7)
# FWUPGRADE_BIN_DIR: the folder holding fwpack (default: the benchmark's
# build, $BENCH_BUILD, as bench/run.sh makes it). A sanitizer build's
# numbers say little.
set -euo pipefail
reps="${1:-7}"
bin="${FWUPGRADE_BIN_DIR:-${BENCH_BUILD:-/tmp/fw-bench}}"
[[ -x "$bin/fwpack" ]] || { echo "no fwpack in $bin (set FWUPGRADE_BIN_DIR)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
head -c $((32 << 20)) /dev/urandom > "$work/image.bin"
"$bin/fwpack" keygen -p "$work/k.pub" -s "$work/k.sec" >/dev/null
"$bin/fwpack" pack -o "$work/package" --sign "$work/k.sec" --add 0x080D:image.bin:"$work/image.bin"
# Warm the page cache for both.
cat "$work/package" > /dev/null

ms() {  # <command...>: milliseconds of one run
    local t0 t1
    t0=$(date +%s%N)
    "$@" > /dev/null
    t1=$(date +%s%N)
    echo $(( (t1 - t0) / 1000000 ))
}
verify=() sum=()
for ((i = 0; i < reps; i++)); do
    verify+=("$(ms "$bin/fwpack" list --trusted-key "$work/k.pub" "$work/package")")
    sum+=("$(ms sha256sum "$work/package")")
done
"$bin/fwpack" list --trusted-key "$work/k.pub" "$work/package" | grep -q 'signature good$' ||
    { echo "the package did not verify" >&2; exit 1; }
stats() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {printf "%d %d", a[1], a[int((NR+1)/2)]}'; }
read -r vmin vmed <<<"$(stats "${verify[@]}")"
read -r smin smed <<<"$(stats "${sum[@]}")"
printf '%-34s %8s %8s\n' "32 MB signed package, $reps runs" "min ms" "median"
printf '%-34s %8d %8d\n' "fwpack list --trusted-key" "$vmin" "$vmed"
printf '%-34s %8d %8d\n' "sha256sum" "$smin" "$smed"
awk -v a="$vmed" -v b="$smed" 'BEGIN {if (b > 0) printf "ratio of medians: %.2f\n", a / b}'
