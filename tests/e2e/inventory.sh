#!/usr/bin/env bash
# fwupgrade --inventory in the lab, with a package of one image for ROM ID
# ZEPH0001: five routers (firmware v1, firmware v2, old firmware with FTP, a
# boot loader in recovery, another ROM ID) each get their status against the
# package, in JSON (checked against docs/fwupgrade-inventory.schema.json), CSV,
# the plain table and a node_exporter metrics file (promtool check metrics).
# The routers' records show the search and the echo reached them and nothing
# else: no login, no upload, no FTP command, no TFTP request. A router silent
# to the echo, looked at by its address, is not_answering; a command line
# with an operation word is refused before any packet. On a desk whose
# default route is elsewhere, --interface finds the router.
# Exit 77 when this machine cannot make the lab.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lab="$here/../lab/lab.sh"
bin="${FWUPGRADE_BIN_DIR:?}"
work="$(mktemp -d)"
trap '[[ -n "${KEEP_WORK:-}" ]] || rm -rf "$work"' EXIT
schema="$here/../../docs/fwupgrade-inventory.schema.json"
fail=0
case_name=""
note_fail() { echo "FAIL [$case_name]: $*"; fail=1; }
# result_is and reached.
source "$here/road_helpers.sh"

(yes "image bytes" || true) | head -c 30000 > "$work/ZEPH0001.bin"
# 0x080E: an image for both methods, tied to the ROM ID its name begins with.
"$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/fwupgrade" \
    --add 0x080E:ZEPH0001.bin:"$work/ZEPH0001.bin" >/dev/null || { echo "FAIL: fwpack build"; exit 1; }

common="ping=yes --discovery --discovery-any"
cat > "$work/five.lab" <<LAB
desk 192.168.1.100/16
router v1       192.168.1.1 $common --http --module=ZEPH0001 --description="Office router v1.0"
router v2       192.168.1.2 $common --http --module=ZEPH0001 --description="Office router v2.0"
router old      192.168.1.3 $common --http --ftp --mode=old --module=ZEPH0001 --description="Old firmware router v1.0"
router recovery 192.168.1.4 $common --tftp --mode=recovery --module=ZEPH0001
router other    192.168.1.5 $common --http --module=OTHER001 --description="Other router v2.0"
LAB
# The desk's default route is on another interface, as on a relay: a
# broadcast finds this router only by --interface.
cat > "$work/deaf.lab" <<LAB
desk 192.168.1.100/16
uplink 10.9.0.2/24
router deaf     192.168.1.6 ping=no --discovery --discovery-any --http --module=ZEPH0001 --description="Deaf router v1.0"
LAB

# Runs inside the lab: each command's standard output, standard error and
# exit status into $work/<name>.{out,err,rc}.
cat > "$work/inside.sh" <<'SH'
set -u
one() {  # <name> <arguments...>
    local name="$1"; shift
    timeout -k 5 60 env TEMP="$WORK" XDG_STATE_HOME="$WORK/state" "$WORK/fwupgrade" "$@" \
        >"$WORK/$name.out" 2>"$WORK/$name.err"
    echo $? >"$WORK/$name.rc"
}
if [[ "$1" == five ]]; then
    one refused --inventory put 192.168.1.1 admin null
    # Nothing may reach a router before this point.
    ls "$LAB_DIR"/*/discovery.log >"$WORK/before.ls" 2>/dev/null
    one json --inventory --expect v2 --json
    one csv --inventory --expect v2 --csv
    one text --inventory --expect v2
    mkdir -p "$WORK/textfile"
    one prometheus --inventory --expect v2 --prometheus "$WORK/textfile/fwupgrade.prom"
else
    one deaf --inventory --json 192.168.1.6
    one uplink --inventory --json
    one interface --inventory --json --interface lab0
fi
SH

run_lab() {  # <lab name>: the routers' records in $work/lab (road_helpers.sh reads them there)
    rm -rf "$work/lab" && mkdir -p "$work/lab"
    ROUTERSIM="$bin/routersim" LAB_DIR="$work/lab" "$lab" run "$work/$1.lab" -- \
        env WORK="$work" bash "$work/inside.sh" "$1" 2>"$work/lab-$1.err"
    local rc=$?
    if [[ $rc -eq 77 ]]; then grep '^lab:' "$work/lab-$1.err"; exit 77; fi
    [[ $rc -eq 0 ]] || { echo "FAIL: the lab $1 ended with $rc"; cat "$work/lab-$1.err"; exit 1; }
}
exit_is() {  # <name> <status>
    local rc
    rc="$(cat "$work/$1.rc")"
    [[ "$rc" == "$2" ]] || note_fail "exit status $rc, expected $2; standard error: $(head -3 "$work/$1.err")"
}

run_lab five

case_name=refused
exit_is refused 2
[[ ! -s "$work/refused.out" ]] || note_fail "standard output: $(head -c 200 "$work/refused.out")"
grep -q "^fwupgrade: 'put' is not a router address" "$work/refused.err" ||
    note_fail "standard error: $(cat "$work/refused.err")"
[[ ! -s "$work/before.ls" ]] || note_fail "a probe went out: $(cat "$work/before.ls")"

case_name=json
exit_is json 0
json="$work/json.out"
said="$(python3 - "$schema" "$json" <<'PY' 2>&1
import json, sys
import jsonschema
with open(sys.argv[1]) as f:
    validator = jsonschema.Draft202012Validator(json.load(f))
with open(sys.argv[2]) as f:
    lines = f.read().splitlines()
if len(lines) != 1:
    sys.exit("%d lines, expected one document on one line" % len(lines))
for error in validator.iter_errors(json.loads(lines[0])):
    print("does not fit the schema:", error.message[:200])
    sys.exit(1)
PY
)" || note_fail "standard output: $said"
got="$(jq -c '[.routers[] | [.address, .status, .method, .images]]' "$json")"
want='[["192.168.1.1","needs_upgrade","HTTP",["ZEPH0001.bin"]],["192.168.1.2","up_to_date","HTTP",["ZEPH0001.bin"]],["192.168.1.3","needs_upgrade","HTTP",["ZEPH0001.bin"]],["192.168.1.4","in_recovery","TFTP",[]],["192.168.1.5","no_image","HTTP",[]]]'
[[ "$got" == "$want" ]] || note_fail "routers $got, expected $want"
got="$(jq -c '[.routers[] | [.module, .description, .kind]] | .[3:5]' "$json")"
[[ "$got" == '[["$QuokkaZEPH0001","unknown","crash"],["OTHER001","Other router v2.0","normal"]]' ]] ||
    note_fail "recovery and other answered $got"
got="$(jq -c '[.type, .expect, .target, .interface, .counts]' "$json")"
[[ "$got" == '["inventory","v2","255.255.255.255",null,{"in_recovery":1,"needs_upgrade":2,"no_image":1,"not_answering":0,"up_to_date":1}]' ]] ||
    note_fail "document $got"

# Four inventories took place: the search and the echo reached each router,
# nothing else did (no web request, no FTP command, no TFTP request).
case_name=records
for router in v1 v2 old recovery other; do
    dir="$work/lab/$router"
    [[ -s "$dir/discovery.log" ]] || note_fail "router $router heard no search"
    got="$(reached "$router" | tr '\n' ' ')"
    [[ -z "$got" ]] || note_fail "router $router got: $got"
    # The same, as the three things an upgrade would leave.
    ! ls "$dir"/http-*upg* >/dev/null 2>&1 || note_fail "router $router got an upload"
    ! grep -qs '^STOR' "$dir/ftp.log" || note_fail "router $router got STOR"
    ! grep -qs '^write' "$dir/tftp.log" || note_fail "router $router got a TFTP write request"
done

case_name=csv
exit_is csv 0
csv="$work/csv.out"
[[ "$(head -1 "$csv")" == $'address,module,description,kind,status,method,images\r' ]] ||
    note_fail "header: $(head -1 "$csv")"
[[ "$(wc -l <"$csv")" -eq 6 ]] || note_fail "$(wc -l <"$csv") lines, expected a header and five rows"
got="$(tail -n +2 "$csv" | tr -d '\r' | cut -d, -f1,5 | tr '\n' ' ')"
[[ "$got" == "192.168.1.1,needs_upgrade 192.168.1.2,up_to_date 192.168.1.3,needs_upgrade 192.168.1.4,in_recovery 192.168.1.5,no_image " ]] ||
    note_fail "rows: $got"

case_name=text
exit_is text 0
[[ "$(tail -1 "$work/text.out")" == "5 routers: 1 up_to_date, 2 needs_upgrade, 1 no_image, 1 in_recovery" ]] ||
    note_fail "count line: $(tail -1 "$work/text.out")"
grep -qE '^192\.168\.1\.5 +no_image +OTHER001 +HTTP +Other router v2\.0$' "$work/text.out" ||
    note_fail "no line for 192.168.1.5: $(cat "$work/text.out")"

case_name=prometheus
exit_is prometheus 0
prom="$work/textfile/fwupgrade.prom"
[[ ! -s "$work/prometheus.out" ]] || note_fail "standard output: $(head -3 "$work/prometheus.out")"
if [[ -f "$prom" ]]; then
    if command -v promtool >/dev/null; then
        said="$(promtool check metrics <"$prom" 2>&1)" || note_fail "promtool check metrics: $said"
    else
        note_fail "promtool is missing (scripts/ensure-deps.sh --tests installs it)"
    fi
    [[ "$(ls -A "$work/textfile")" == fwupgrade.prom ]] || note_fail "left beside it: $(ls -A "$work/textfile")"
    [[ "$(stat -c %a "$prom")" == 644 ]] || note_fail "mode $(stat -c %a "$prom"): a collector of another user cannot read it"
    got="$(grep '^fwupgrade_inventory_router_status{.*} 1$' "$prom" | sed 's/.*{address="\([^"]*\)".*status="\([^"]*\)".*/ \1=\2/' | tr -d '\n')"
    [[ "$got" == " 192.168.1.1=needs_upgrade 192.168.1.2=up_to_date 192.168.1.3=needs_upgrade 192.168.1.4=in_recovery 192.168.1.5=no_image" ]] ||
        note_fail "status series set: $got"
    grep -qx 'fwupgrade_inventory_routers{status="needs_upgrade"} 2' "$prom" || note_fail "no count of needs_upgrade"
else
    note_fail "no $prom"
fi

# A router found by the search aimed at it, silent to the echo.
run_lab deaf
case_name=deaf
exit_is deaf 0
got="$(jq -c '[.target, [.routers[] | [.address, .status, .kind, .method]]]' "$work/deaf.out" 2>&1)"
[[ "$got" == '["192.168.1.6",[["192.168.1.6","not_answering","normal IP unreachable",null]]]' ]] ||
    note_fail "inventory $got"
# The broadcast leaves by the default route and finds nothing; by lab0 it
# finds the router.
case_name=interface
exit_is uplink 0
got="$(jq -c '[.interface, .routers]' "$work/uplink.out" 2>&1)"
[[ "$got" == '[null,[]]' ]] || note_fail "by the default route: $got"
exit_is interface 0
got="$(jq -c '[.interface, .target, [.routers[] | [.address, .status]]]' "$work/interface.out" 2>&1)"
[[ "$got" == '["lab0","255.255.255.255",[["192.168.1.6","not_answering"]]]' ]] ||
    note_fail "by lab0: $got"

[[ $fail -eq 0 ]] && echo "inventory: ok"
exit $fail
