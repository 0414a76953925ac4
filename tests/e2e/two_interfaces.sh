#!/usr/bin/env bash
# A desk with two interfaces: its default route on an uplink, the router on
# the lab's LAN. fwupgrade's broadcast search sends 255.255.255.255 by the
# default route, so without --interface it finds the router only on a desk
# without the uplink, and says which interface it went out through. With
# --interface lab0 every socket leaves by the lab's LAN: the search finds
# the router, and on a desk whose address is not even in the router's
# network (so every route to the router points at the uplink) an HTTP
# upgrade, a TFTP recovery and an FTP ROM read still complete.
# Exit 77 when this machine cannot make the lab.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lab="$here/../lab/lab.sh"
bin="${FWUPGRADE_BIN_DIR:?}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
out="$work/out"
json="$work/json"
fail=0
case_name=""

note_fail() { echo "FAIL [$case_name]: $*"; fail=1; grep -v "^qt:" "$out" | tail -15 | sed "s/^/    /"; }
has() { grep -qxF -- "$1" "$out" || note_fail "missing line: $1"; }
lacks_prefix() { ! grep -q "^$1" "$out" || note_fail "unexpected line: $(grep -m1 "^$1" "$out")"; }

# in_lab <name> <expected exit> <lab lines, one an argument> -- <command...>:
# the command, headless, on the desk of a lab of its own; its standard error
# in $out, its standard output in $json, the routers' records in $work/lab.
in_lab() {
    case_name="$1"; local want="$2"; shift 2
    : > "$work/desk.lab"
    while [[ "$1" != "--" ]]; do echo "$1" >> "$work/desk.lab"; shift; done
    shift
    rm -rf "$work/lab" && mkdir -p "$work/lab"
    ROUTERSIM="$bin/routersim" LAB_DIR="$work/lab" "$lab" run "$work/desk.lab" -- \
        timeout -k 5 60 env FWUPGRADE_HEADLESS=1 TEMP="$work" XDG_STATE_HOME="$work/state" \
        "$@" >"$json" 2>"$out"
    local rc=$?
    [[ $rc -eq 77 ]] && { grep '^lab:' "$out"; exit 77; }
    [[ $rc -eq $want ]] || note_fail "exit status $rc, expected $want"
}

router="router r 192.168.1.1 ping=yes --discovery --discovery-any --discovery-silent=boot"
on_lan="desk 192.168.1.100/16"
uplink="uplink 10.9.0.2/24"

in_lab one-interface 0 "$on_lan" "$router" -- "$bin/fwupgrade"
has "device: 192.168.1.1"

# The broadcast leaves by the uplink: nothing found, and the log says so.
in_lab uplink 0 "$on_lan" "$uplink" "$router" -- "$bin/fwupgrade"
lacks_prefix "device: "
has "status: 0 device found"
has "log: The search went out through network interface uplink0 (10.9.0.2) and found no router."
has "log: Other network interfaces here: lab0 (192.168.1.100). To search through one of them, start fwupgrade again with --interface NAME before the other arguments, for example: fwupgrade --interface lab0"

in_lab uplink-chosen 0 "$on_lan" "$uplink" "$router" -- "$bin/fwupgrade" --interface lab0
has "log: Using network interface lab0 (192.168.1.100) only, as --interface asks"
has "device: 192.168.1.1"
lacks_prefix "log: The search went out"

in_lab unknown-name 2 "$on_lan" "$router" -- "$bin/fwupgrade" --interface=nope0 put 192.168.1.1 admin null
grep -q "^box: Initial Error: --interface nope0: no such network interface here (this machine has: lo, lab0" "$out" ||
    note_fail "no box naming the unknown interface"
lacks_prefix "log: Set DstIP"

# A desk outside the routers' network: every route to them goes to the uplink.
off_lan="desk 10.50.0.2/24"
normal="router normal 192.168.1.1 ping=yes --discovery --discovery-any --discovery-silent=boot --http --ftp"
recovery="router recovery 192.168.1.3 ping=yes --discovery --discovery-any --discovery-silent=boot --mode=recovery --tftp"
image="$work/image.bin"
(yes "image bytes" || true) | head -c 50000 > "$image"

in_lab off-lan 1 "$off_lan" "$uplink" "$normal" -- "$bin/fwupgrade" put 192.168.1.1 admin null "$image"
has "log: The search went out through network interface uplink0 (10.9.0.2) and found no router."
[[ ! -e "$work/lab/normal/http-upgrade-images.bin" ]] || note_fail "an upload reached the router"
# Found only through another interface: the first advice says so.
grep -m1 '^advice: ' "$out" | grep -q -- '--interface NAME' || note_fail "the first advice is not --interface"

in_lab off-lan-http 0 "$off_lan" "$uplink" "$normal" -- \
    "$bin/fwupgrade" --json --interface lab0 put 192.168.1.1 admin null "$image"
has "log: Using network interface lab0 (10.50.0.2) only, as --interface asks"
has "log: Upgrade success in New version"
cmp -s "$image" "$work/lab/normal/http-upgrade-images.bin" || note_fail "router got other bytes"
said="$(python3 "$here/check_json.py" "$here/../../docs/fwupgrade-result.schema.json" "$json" \
    --kind success --exit 0 --secret admin 2>&1)" || note_fail "standard output: $said"

# A recovery: the packaged settings name the router, TFTP sends the image.
"$bin/fwpack" settings -o "$work/tftp.cfg" --operation put --dst-ip 192.168.1.3 \
    --password admin --flags 0x19 >/dev/null
"$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/tftp-fwupgrade" \
    --add 0x1000:control.cfg:"$work/tftp.cfg" --add 0x080D:first.bin:"$image" >/dev/null
in_lab off-lan-tftp 0 "$off_lan" "$uplink" "$recovery" -- "$work/tftp-fwupgrade" --interface lab0
has "log: Unsing TFTP upgrade mode to : 192.168.1.3"
cmp -s "$image" "$work/lab/recovery/first.bin.tmp" || note_fail "router got other bytes by TFTP"

# FTP control and data connections (the router connects back to the desk).
in_lab off-lan-ftp 0 "$off_lan" "$uplink" "$normal" -- \
    "$bin/fwupgrade" --interface lab0 get 192.168.1.1 admin null 0 4096 "$work/rom.bin"
has "log: Get ROM data success"
[[ $(stat -c %s "$work/rom.bin" 2>/dev/null) == 4096 ]] || note_fail "ROM file is not 4096 bytes"

[[ $fail -eq 0 ]] && echo "two interfaces: ok"
exit $fail
