#!/usr/bin/env bash
# The dry run (--check) of the real fwupgrade in the lab, against each kind
# of router: it goes up to the first image byte, prints the plan and ends
# with "checked"; the routers' own records show what reached them: the
# search, the echo, the web login and index, the FTP login and QUIT, and no
# upload, no reboot request, no ROM request. Failures end the check with
# their reason. Each road's standard output is checked against the schema
# (check_json.py). One road per call, each in a lab of its own:
#   check_roads.sh <road>     check_roads.sh --list
# Exit 77 when this machine cannot make the lab.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lab="$here/../lab/lab.sh"
bin="${FWUPGRADE_BIN_DIR:?}"
work="$(mktemp -d)"
trap '[[ -n "${KEEP_WORK:-}" ]] || rm -rf "$work"' EXIT
out="$work/out"
json="$work/json"
schema="$here/../../docs/fwupgrade-result.schema.json"
fail=0
case_name=""

note_fail() { echo "FAIL [$case_name]: $*"; fail=1; grep -v "^qt:" "$out" | tail -15 | sed "s/^/    /"; }
has() { grep -qxF -- "$1" "$out" || note_fail "missing line: $1"; }
lacks() { ! grep -qxF -- "$1" "$out" || note_fail "unexpected line: $1"; }
sha() { sha256sum "$1" | cut -c1-64; }

# check <name> <expected exit> <expected kind> <router line...> -- <fwupgrade arguments...>
# Runs `fwupgrade --json --check <arguments>` on the desk; the routers'
# records are kept in $work/lab/<router>/.
check() {
    case_name="$1"; local want="$2" kind="$3"; shift 3
    local labfile="$work/$case_name.lab"
    echo "desk 192.168.1.100/16" > "$labfile"
    while [[ "$1" != "--" ]]; do echo "router $1" >> "$labfile"; shift; done
    shift
    rm -rf "$work/lab" && mkdir -p "$work/lab"
    ROUTERSIM="$bin/routersim" LAB_DIR="$work/lab" "$lab" run "$labfile" -- \
        timeout -k 5 60 env FWUPGRADE_HEADLESS=1 TEMP="$work" XDG_STATE_HOME="$work/state" \
        "${program:-$bin/fwupgrade}" --json --check "$@" >"$json" 2>"$out"
    local rc=$?
    if [[ $rc -eq 77 ]]; then grep '^lab:' "$out"; exit 77; fi
    [[ $rc -eq $want ]] || note_fail "exit status $rc, expected $want"
    local said
    said="$(python3 "$here/check_json.py" "$schema" "$json" --kind "$kind" --exit "$rc" \
        --secret "${secret:-admin}" 2>&1)" || note_fail "standard output: $said"
}
# result_is and reached.
source "$here/road_helpers.sh"
# reached_is <router> <expected words, space-separated, in order>
reached_is() {
    local got
    got="$(reached "$1" | tr '\n' ' ' | sed 's/ $//')"
    [[ "$got" == "$2" ]] || note_fail "router $1 got: ${got:-nothing}; expected: ${2:-nothing}"
}

image="$work/image.bin"
(yes "image bytes" || true) | head -c 50000 > "$image"
common="ping=yes --discovery --discovery-any --discovery-silent=boot"
normal="normal 192.168.1.1 $common --http --ftp"
old="old 192.168.1.1 $common --http --ftp --mode=old"
recovery="recovery 192.168.1.3 $common --mode=recovery --tftp"
plan_of() {  # <method> <address>: the plan a check of $image gives
    echo "{\"bytes\":50000,\"images\":[{\"bytes\":50000,\"name\":\"image.bin\",\"sections\":\"\",\"sha256\":\"$(sha "$image")\",\"verified\":false}],\"method\":\"$1\",\"router\":\"$2\"}"
}

# A router in recovery mode: TFTP, which cannot be tried without a write
# request; no write request and no reboot request reach it. Without --json
# the plan is on standard output.
road_tftp() {
    check tftp 0 checked "$recovery" -- put 192.168.1.3 admin null "$image"
    has "log: TFTP not tried in a dry run (a write request starts the recovery) : 192.168.1.3 answers the search in recovery mode and the echo"
    has "log: Dry run, nothing sent : would send 1 image (50000 bytes) to 192.168.1.3 by TFTP"
    result_is '.plan' "$(plan_of TFTP 192.168.1.3)"
    result_is '[.method, .methodsTried, .bytesSent, .outcome.reason, [.phases[].name]]' \
        '["TFTP",["TFTP"],0,"would send 1 image (50000 bytes) to 192.168.1.3 by TFTP",["checking","dry_run"]]'
    reached_is recovery ""
    grep -q '^crash from .* answered$' "$work/lab/recovery/discovery.log" || note_fail "the search did not reach the router"
    # The same without --json: the plan is the program's standard output.
    ROUTERSIM="$bin/routersim" "$lab" run "$work/tftp.lab" -- env FWUPGRADE_HEADLESS=1 TEMP="$work" \
        XDG_STATE_HOME="$work/state" "$bin/fwupgrade" --check put 192.168.1.3 admin null "$image" \
        >"$work/plain" 2>"$out" || note_fail "plain check: exit status $?"
    printf '%s\n' "Dry run, nothing sent : would send 1 image (50000 bytes) to 192.168.1.3 by TFTP" \
        "Dry run image : image.bin, 50000 bytes, SHA-256 $(sha "$image"), section none" \
        "Dry run signature : absent" |
        cmp -s - "$work/plain" || note_fail "standard output is not the plan: $(head -c 300 "$work/plain")"
}

# A normal router: the web login and index, then the plan for HTTP.
road_http() {
    check http 0 checked "$normal" -- put 192.168.1.1 admin null "$image"
    has "log: Login password correct in New version"
    result_is '.plan' "$(plan_of HTTP 192.168.1.1)"
    result_is '[.methodsTried, .bytesSent, [.phases[].name]]' \
        '[["HTTP"],0,["checking","probing_login","dry_run"]]'
    reached_is normal "web:login web:index"
}

# Old firmware: the login probe turns the run to FTP; the FTP login is
# made and QUIT before any PORT or STOR.
road_ftp() {
    check ftp 0 checked "$old" -- put 192.168.1.1 admin null "$image"
    has "log: FTP login taken by 192.168.1.1 : QUIT before any file is sent"
    result_is '.plan' "$(plan_of FTP 192.168.1.1)"
    result_is '[.methodsTried, [.phases[].name]]' '[["HTTP","FTP"],["checking","probing_login","dry_run"]]'
    reached_is old "web:login web:index ftp:USER ftp:PASS ftp:QUIT"
}

# FTP first in the package's method order and no FTP server: the login
# fails and HTTP takes over, as in a real run; the plan is HTTP's.
road_ftp_to_http() {
    "$bin/fwpack" settings -o "$work/ftp-first.cfg" --operation put --dst-ip 192.168.1.1 \
        --password admin --flags 0x19 --method-order 2 >/dev/null
    "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/ftp-first-fwupgrade" \
        --add 0x1000:control.cfg:"$work/ftp-first.cfg" --add 0x080D:image.bin:"$image" >/dev/null
    program="$work/ftp-first-fwupgrade" check ftp-to-http 0 checked "normal 192.168.1.1 $common --http" --
    has "log: Unsing FTP upgrade mode fail : 192.168.1.1"
    result_is '[.operation, .plan.method, .methodsTried, [.phases[].name]]' \
        '["upgrade","HTTP",["FTP","HTTP"],["checking","dry_run","probing_login","dry_run"]]'
    reached_is normal "web:login web:index"
}

# A wrong password, for new firmware (the web login) and for old firmware
# (its FTP login, as a real run tries it): refused, nothing else sent.
road_bad_password() {
    secret=wrong check bad-password-web 1 password_refused "$normal" -- put 192.168.1.1 wrong null "$image"
    has "box: Authentication Failed: Incorrect password. Please check and input again!"
    result_is '[.plan, .outcome.reason]' '[null,"the router refused the password"]'
    reached_is normal "web:login web:index"
    secret=wrong check bad-password-ftp 1 password_refused "$old" -- put 192.168.1.1 wrong null "$image"
    result_is '[.plan, .methodsTried, .outcome.reason]' \
        '[null,["HTTP","FTP"],"Incorrect password. Please check and input again!"]'
    reached_is old "web:login web:index ftp:USER ftp:PASS ftp:QUIT"
}

# No router at the address, and a router that does not answer the echo.
road_unreachable() {
    check unreachable 1 router_not_found "$normal" -- put 192.168.1.30 admin null "$image"
    has "log: Router 192.168.1.30 did not answer the search"
    reached_is normal ""
    check no-echo 1 not_answering "normal 192.168.1.1 ${common/ping=yes/ping=no} --http --ftp" -- \
        put 192.168.1.1 admin null "$image"
    has "log: Unconnect to router : 192.168.1.1"
    result_is '.outcome.reason' '"router 192.168.1.1 does not answer the echo"'
    reached_is normal ""
}

# An image that is not there: found before anything is asked of the router.
road_missing_image() {
    check missing-image 1 local_error "$normal" -- put 192.168.1.1 admin null "$work/none.bin"
    has "log: Upgrade file cannot be sent : $work/none.bin : No such file or directory"
    result_is '.outcome.reason' "\"Upgrade file cannot be sent : $work/none.bin : No such file or directory\""
    reached_is normal ""
}

# A ROM download has no dry run: refused, and no ROM request is made.
road_get() {
    check get 1 refused_input "$normal" -- get 192.168.1.1 admin null 0 4096 "$work/rom.bin"
    has "log: --check is a dry run of an upgrade : a ROM download is not checked, the router was asked for nothing"
    [[ ! -e "$work/rom.bin" ]] || note_fail "a ROM file was written"
    reached_is normal ""
}

road="${1:?usage: check_roads.sh <road> | --list}"
if [[ "$road" == --list ]]; then
    declare -F | sed -n 's/^declare -f road_//p' | tr _ -
    exit 0
fi
declare -F "road_${road//-/_}" >/dev/null || { echo "no road named $road"; exit 2; }
"road_${road//-/_}"
[[ $fail -eq 0 ]] && echo "check road $road: ok"
exit $fail
