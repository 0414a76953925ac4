#!/usr/bin/env bash
# fwupgrade's LAN search in the lab, headless: every simulated router is
# listed with its exact item text, and a typed address that answers only
# echo gets its own row. Exit 77 when this machine cannot make the lab.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lab="$here/../lab/lab.sh"
bin="${FWUPGRADE_BIN_DIR:?}"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
fail=0

expect_lines() {  # <prefix> <expected lines...>: the lines with that prefix, in order
    local prefix="$1"; shift
    local got want
    got="$(grep "^$prefix" "$out")"
    want="$(printf '%s\n' "$@")"
    if [[ "$got" != "$want" ]]; then
        echo "FAIL: $prefix lines"; echo "--- expected"; echo "$want"; echo "--- got"; echo "$got"
        fail=1
    fi
}

run() {  # <lab-file> <fwupgrade arguments...>
    local labfile="$1"; shift
    ROUTERSIM="$bin/routersim" "$lab" run "$here/$labfile" -- \
        env FWUPGRADE_HEADLESS=1 TEMP=/tmp "$bin/fwupgrade" "$@" >/dev/null 2>"$out"
    local rc=$?
    [[ $rc -eq 77 ]] && { grep '^lab:' "$out"; exit 77; }
    return $rc
}

# The broadcast search at start-up (no package, no settings: search and wait).
run scan.lab
rc=$?
[[ $rc -eq 0 ]] || { echo "FAIL: exit status $rc"; fail=1; }
expect_lines "device: " \
    "device: 192.168.0.1" \
    "device: 192.168.1.1" \
    "device: 192.168.1.3   crash" \
    "device: 192.168.1.4   IP unreachable" \
    "device: 192.168.1.5" \
    "device: 192.168.1.5   IP duplicate" \
    "device: 192.168.1.6"
grep -qx "status: 7 devices found" "$out" || { echo "FAIL: no '7 devices found'"; fail=1; }

# A typed address (command line) that answers only echo.
run ping-only.lab set 192.168.1.9 null null
expect_lines "device: " "device: 192.168.1.9   unknow device"
grep -qx "status: 1 device found" "$out" || { echo "FAIL: no '1 device found'"; fail=1; }

[[ $fail -eq 0 ]] && echo "lab scan: ok"
[[ $fail -eq 0 ]] || { echo "--- last run"; cat "$out"; }
exit $fail
