#!/usr/bin/env bash
# The simulated reboot in the lab: the real fwupgrade upgrades a router that
# then goes silent (search and echo) and comes back with the new firmware's
# description, with its old one, or never; or that refuses the image after
# the upload. The desk looks with lab_probe. One road per call:
#   reboot_roads.sh <road>     reboot_roads.sh --list
# Exit 77 when this machine cannot make the lab.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lab="$here/../lab/lab.sh"
bin="${FWUPGRADE_BIN_DIR:?}"
probe="${LAB_PROBE:?}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
out="$work/out"
fail=0
road=""

note_fail() { echo "FAIL [$road]: $*"; fail=1; sed 's/^/    /' "$out" | grep -v "^    qt:" | tail -20; }
has() { grep -qxF -- "$1" "$out" || note_fail "missing line: $1"; }

image="$work/image.bin"
{ head -c 20000 /dev/zero; printf 'FWVERSION=Lab firmware 2.0\n'; head -c 20000 /dev/zero; } > "$image"

# What the desk sees of 192.168.1.1, tagged: the search reply's description
# (or "silent"), and the echo.
cat > "$work/look.sh" <<'EOF'
look() {
    local reply
    reply="$("$LAB_PROBE" discovery 192.168.1.1 --wait=300)"
    echo "$1 search: ${reply:-silent}" | sed 's/^\([^:]*: \)[^ ]* [0-9]* [^|]*| /\1/'
    echo "$1 $("$LAB_PROBE" ping 192.168.1.1)"
}
EOF

# run <router line> <silence seconds>: upgrades 192.168.1.1, then looks at
# once and again after the silence.
run() {
    local router="$1" silence="$2"
    echo "desk 192.168.1.100/16" > "$work/lab.file"
    echo "router r 192.168.1.1 ping=yes --discovery --discovery-any --discovery-silent=boot --description=\"Lab firmware 1.0\" $router" >> "$work/lab.file"
    ROUTERSIM="$bin/routersim" LAB_PROBE="$probe" "$lab" run "$work/lab.file" -- \
        env FWUPGRADE_HEADLESS=1 TEMP="$work" LAB_PROBE="$probe" bash -c '
            . "$1/look.sh"
            look before
            "$2" put 192.168.1.1 admin null "$1/image.bin" 2>&1
            echo "fwupgrade exit $?"
            look during
            sleep "$3"
            look after' _ "$work" "$bin/fwupgrade" "$silence" > "$out" 2>&1
    local rc=$?
    [[ $rc -eq 77 ]] && { grep '^lab:' "$out"; exit 77; }
    [[ $rc -eq 0 ]] || note_fail "lab exit status $rc"
    has "before search: Lab firmware 1.0"
    has "before 192.168.1.1 answered"
}

road_new() {
    run "--http --reboot=new --reboot-silence=2 --reboot-echo" 2.5
    has "log: Upgrade success in New version"
    has "fwupgrade exit 0"
    has "during search: silent"
    has "during 192.168.1.1 silent"
    has "after search: Lab firmware 2.0"
    has "after 192.168.1.1 answered"
}

road_old() {  # an FTP upgrade that did not take
    run "--mode=old --http --ftp --reboot=old --reboot-silence=2 --reboot-echo" 2.5
    has "log: Unsing FTP upgrade to : 192.168.1.1 success"
    has "during search: silent"
    has "during 192.168.1.1 silent"
    has "after search: Lab firmware 1.0"
    has "after 192.168.1.1 answered"
}

road_never() {
    run "--http --reboot=never --reboot-silence=1 --reboot-echo" 1.5
    has "fwupgrade exit 0"
    has "during search: silent"
    has "after search: silent"
    has "after 192.168.1.1 silent"
}

road_reject() {  # the image is refused after the whole upload: no reboot
    run "--http --reboot=reject --reboot-echo" 0
    grep -qx "fwupgrade exit 0" "$out" && note_fail "a refused image reported as success"
    has "during search: Lab firmware 1.0"
    has "during 192.168.1.1 answered"
}

roads="new old never reject"
if [[ "${1:-}" == "--list" ]]; then echo "$roads"; exit 0; fi
road="${1:?usage: reboot_roads.sh <road>|--list}"
[[ " $roads " == *" $road "* ]] || { echo "unknown road $road"; exit 2; }
"road_$road"
[[ $fail -eq 0 ]] && echo "PASS [$road]"
exit $fail
