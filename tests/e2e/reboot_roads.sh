#!/usr/bin/env bash
# The simulated reboot in the lab: the real fwupgrade upgrades a router that
# then goes silent (search and echo) and comes back with the new firmware's
# description, with its old one, or never; or that refuses the image after
# the upload. The desk looks with lab_probe. The confirm-* roads let
# fwupgrade --confirm look for itself and check its JSON result
# (check_json.py, against docs/fwupgrade-result.schema.json). One road per call:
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
    # The same refusal as the result says it.
    confirm_run "--http --reboot=reject --reboot-echo"
    check_result image_refused 1
    advised image.refused
}

# confirm_run <router line> <fwupgrade options...>: upgrades 192.168.1.1
# with --json and those options; its standard output in $json, standard
# error in $out, its length in whole seconds in $took.
json="$work/json"
schema="$here/../../docs/fwupgrade-result.schema.json"
confirm_run() {
    local router="$1"
    shift
    echo "desk 192.168.1.100/16" > "$work/lab.file"
    echo "router r 192.168.1.1 ping=yes --discovery --discovery-any --description=\"Lab firmware 1.0\" $router" >> "$work/lab.file"
    local started=$SECONDS
    ROUTERSIM="$bin/routersim" "$lab" run "$work/lab.file" -- \
        env FWUPGRADE_HEADLESS=1 TEMP="$work" XDG_STATE_HOME="$work/state" \
        "$bin/fwupgrade" --json "$@" put 192.168.1.1 admin null "$image" > "$json" 2> "$out"
    local rc=$?
    took=$((SECONDS - started))
    [[ $rc -eq 77 ]] && { grep '^lab:' "$out"; exit 77; }
    echo "fwupgrade exit $rc after ${took} s" >> "$out"
}

# check_result <kind> <exit status> [--json-path PATH=VALUE ...]
check_result() {
    local kind="$1" status="$2" said
    shift 2
    grep -qx "fwupgrade exit $status after .*" "$out" || note_fail "exit status is not $status"
    said="$(python3 "$here/check_json.py" "$schema" "$json" --kind "$kind" --exit "$status" \
        --operation put --secret admin "$@" 2>&1)" || note_fail "JSON result: $said"
}

# advised <id>: the result's first advice, and its line on standard error.
advised() {
    local got
    got="$(result_field advice.0.id)"
    [[ "$got" == "\"$1\"" ]] || note_fail "advice.0.id is $got, expected \"$1\""
    has "advice: $(tail -n 1 "$json" | jq -r '.advice[0].text')"
}

# A field of the result, as JSON.
result_field() {
    tail -n 1 "$json" | python3 -c 'import json, sys
value = json.load(sys.stdin)
for key in sys.argv[1].split("."):
    value = value[int(key)] if isinstance(value, list) else value[key]
print(json.dumps(value))' "$1"
}

road_confirm-new() {  # the router reboots for 3 s, then answers with the new firmware
    confirm_run "--http --reboot=new --reboot-silence=3 --reboot-echo" --confirm=20 --expect "firmware 2.0"
    check_result confirmed 0 --json-path 'confirmation.kind="confirmed"' \
        --json-path 'confirmation.description="Lab firmware 2.0"' \
        --json-path 'confirmation.module="ZEPH0001"' --json-path 'confirmation.expect="firmware 2.0"' \
        --json-path 'router.description="Lab firmware 2.0"' --json-path 'method="HTTP"' \
        --json-path 'bytesSent=40027'
    local looks after
    looks="$(result_field confirmation.looks)"
    after="$(result_field confirmation.afterMs)"
    ((looks >= 2)) || note_fail "came back at look $looks: the first look should find it silent"
    ((after >= 3000 && after < 12000)) || note_fail "came back after $after ms"
    has 'log: Waiting up to 20 s for 192.168.1.1 to answer again with "firmware 2.0"'
    grep -q '^status: Waiting for 192.168.1.1 to answer again: [0-9]* of 20 s$' "$out" ||
        note_fail "no status line while waiting"
    grep -q '^log: The router answered again after [0-9]* s as ZEPH0001 "Lab firmware 2.0"$' "$out" ||
        note_fail "no log line at the answer"
    python3 -c 'import json, sys
sys.exit(not any(e.get("type") == "phase" and e.get("name") == "confirming"
                 for e in map(json.loads, open(sys.argv[1]))))' "$json" || note_fail "no confirming phase event"
}

road_confirm-never() {  # silent for good: the wait ends at its bound
    confirm_run "--http --reboot=never --reboot-echo" --confirm=6
    check_result not_returned 1 --json-path 'confirmation.kind="not_returned"' \
        --json-path 'confirmation.description=""' --json-path 'method="HTTP"'
    local after waited
    after="$(result_field confirmation.afterMs)"
    waited="$(tail -n 1 "$json" | python3 -c 'import json, sys
print([p["ms"] for p in json.load(sys.stdin)["phases"] if p["name"] == "confirming"][0])')"
    ((after >= 6000)) || note_fail "gave up after $after ms, before its 6 s"
    ((waited <= 11000)) || note_fail "the wait lasted $waited ms: more than 6 s + 5 s"
    has "log: The router did not answer again within 6 s"
    advised confirm.not_returned
    echo "    the wait lasted $waited ms; the whole run $took s"
}

road_confirm-old() {  # an FTP upgrade that did not take: back with the old firmware
    confirm_run "--mode=old --http --ftp --reboot=old --reboot-silence=2 --reboot-echo" \
        --confirm=20 --expect "firmware 2.0"
    check_result other_firmware 1 --json-path 'confirmation.kind="other_firmware"' \
        --json-path 'confirmation.description="Lab firmware 1.0"' --json-path 'method="FTP"'
    grep -q '^log: The router answered again after [0-9]* s as ZEPH0001 "Lab firmware 1.0", not with "firmware 2.0"$' "$out" ||
        note_fail "no log line at the answer"
    advised confirm.other_firmware
}

road_confirm-tftp() {  # recovered over TFTP: the firmware answers the search after the reboot request
    confirm_run "--mode=recovery --tftp" --confirm=20 --expect "firmware 1.0"
    check_result confirmed 0 --json-path 'confirmation.kind="confirmed"' --json-path 'method="TFTP"' \
        --json-path 'confirmation.description="Lab firmware 1.0"'
}

roads="new old never reject confirm-new confirm-never confirm-old confirm-tftp"
if [[ "${1:-}" == "--list" ]]; then echo "$roads"; exit 0; fi
road="${1:?usage: reboot_roads.sh <road>|--list}"
[[ " $roads " == *" $road "* ]] || { echo "unknown road $road"; exit 2; }
"road_$road"
[[ $fail -eq 0 ]] && echo "PASS [$road]"
exit $fail
