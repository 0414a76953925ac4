#!/usr/bin/env bash
# A desk with two interfaces: its default route on an uplink, the router on
# the lab's LAN. fwupgrade's broadcast search sends 255.255.255.255 by the
# default route, so it finds the router only on a desk without the uplink.
# (The ground for choosing the search's interface.) Exit 77 when this machine
# cannot make the lab.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lab="$here/../lab/lab.sh"
bin="${FWUPGRADE_BIN_DIR:?}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
out="$work/out"
fail=0

# search <uplink line or "">: fwupgrade's search at start-up, headless.
search() {
    {
        echo "desk 192.168.1.100/16"
        [[ -z "$1" ]] || echo "$1"
        echo "router r 192.168.1.1 ping=yes --discovery --discovery-any --discovery-silent=boot"
    } > "$work/desk.lab"
    ROUTERSIM="$bin/routersim" "$lab" run "$work/desk.lab" -- \
        env FWUPGRADE_HEADLESS=1 TEMP="$work" "$bin/fwupgrade" >/dev/null 2>"$out"
    local rc=$?
    [[ $rc -eq 77 ]] && { grep '^lab:' "$out"; exit 77; }
    [[ $rc -eq 0 ]] || { echo "FAIL: exit status $rc"; fail=1; }
}

search ""
grep -qx "device: 192.168.1.1" "$out" || { echo "FAIL: one interface: router not found"; fail=1; cat "$out"; }

search "uplink 10.9.0.2/24"
if grep -q "^device: " "$out"; then
    echo "FAIL: the broadcast reached the LAN past the default route"; fail=1; cat "$out"
fi
grep -qx "status: 0 device found" "$out" || { echo "FAIL: no '0 device found'"; fail=1; cat "$out"; }

[[ $fail -eq 0 ]] && echo "two interfaces: ok"
exit $fail
