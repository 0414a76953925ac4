#!/usr/bin/env bash
# fwupgrade --batch in the lab: four routers upgraded by runs of their own,
# two at once (tests/lab/batch.lab): one refuses its image, one never comes
# back from its reboot (--confirm), two come back. Their transfers.log
# records show how many routers took an upload at the same time.
#   batch_roads.sh <road>     batch_roads.sh --list
# Exit 77 when this machine cannot make the lab.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lab="$here/../lab/lab.sh"
bin="${FWUPGRADE_BIN_DIR:?}"
schema="$here/../../docs/fwupgrade-result.schema.json"
work="$(mktemp -d)"
trap '[[ -n "${KEEP_WORK:-}" ]] || rm -rf "$work"' EXIT
out="$work/out"
json="$work/json"
fail=0
road=""

note_fail() { echo "FAIL [$road]: $*"; fail=1; }
show() { grep -v '^qt:' "$out" | tail -25 | sed 's/^/    /'; }

# A 40 000-byte image: ten paced blocks, about two seconds on the wire.
{ head -c 20000 /dev/zero; printf 'FWVERSION=Lab firmware 2.0\n'; head -c 19973 /dev/zero; } >"$work/image.bin"

cat >"$work/routers.txt" <<'LIST'
# the lab's four routers
192.168.1.1 admin
192.168.1.2 admin
192.168.1.3 admin
192.168.1.4 admin Lab firmware 2.0
LIST
names=(good1 refuses gone good2)

# batch <fwupgrade arguments...>: in a fresh lab, with the lab's records in
# $work/lab; standard output in $json, standard error in $out, the exit
# status in $rc. A script given as BATCH_INSIDE runs in the lab instead.
batch() {
    rm -rf "$work/lab" "$work/state" && mkdir -p "$work/lab"
    ROUTERSIM="$bin/routersim" LAB_DIR="$work/lab" "$lab" run "$here/../lab/batch.lab" -- \
        env FWUPGRADE_HEADLESS=1 TEMP="$work" XDG_STATE_HOME="$work/state" \
        bash -c "${BATCH_INSIDE:-\"\$@\"}" _ "${BATCH_PROGRAM:-$bin/fwupgrade}" "$@" >"$json" 2>"$out"
    rc=$?
    [[ $rc -eq 77 ]] && { grep '^lab:' "$out"; exit 77; }
}

# Every line fits the schema; the results and the batch summary as expected.
# check_lines <batch summary jq filter> <its expected compact JSON>
check_lines() {
    local said
    said="$(python3 - "$schema" "$json" <<'PY' 2>&1
import json, sys, jsonschema
validator = jsonschema.Draft202012Validator(json.load(open(sys.argv[1])))
lines = open(sys.argv[2]).read().splitlines()
for n, line in enumerate(lines, 1):
    for e in validator.iter_errors(json.loads(line)):
        print(f"line {n}: {e.message[:200]}")
types = [json.loads(l)["type"] for l in lines]
if types[-1:] != ["batch"] or types.count("batch") != 1 or set(types[:-1]) - {"result"}:
    print(f"lines {types}: results, then one batch summary")
PY
)"
    [[ -z "$said" ]] || note_fail "JSON lines: $said"
    local got
    got="$(jq -c "select(.type == \"batch\") | $1" "$json" 2>&1)"
    [[ "$got" == "$2" ]] || note_fail "batch $1 is $got, expected $2"
}

# kinds: each router's outcome as its own result says it, by address.
kinds() { jq -r 'select(.type == "result") | "\(.router.address) \(.outcome.kind)"' "$json" | sort | tr '\n' ' '; }

# The most uploads the routers' records show under way at one moment.
most_at_once() {
    cat "$work"/lab/*/transfers.log 2>/dev/null |
        awk '{ print $1, 1; print $2, -1 }' | sort -k1,1n -k2,2n |
        awk '{ n += $2; if (n > most) most = n } END { print most + 0 }'
}

# The routers that received any web request.
reached() {
    local n
    for n in "${names[@]}"; do compgen -G "$work/lab/$n/http-*" >/dev/null && echo -n "$n "; done
}

road_two-at-once() {
    batch --json --batch "$work/routers.txt" --parallel 2 --confirm=8 "$work/image.bin"
    [[ $rc -eq 1 ]] || note_fail "exit status $rc, expected 1 (two routers failed)"
    [[ "$(kinds)" == "192.168.1.1 confirmed 192.168.1.2 image_refused 192.168.1.3 not_returned 192.168.1.4 confirmed " ]] ||
        note_fail "outcomes: $(kinds)"
    check_lines '[.succeeded, .failed, .notStarted, .exitStatus, [.routers[].state]]' \
        '[2,2,0,1,["succeeded","failed","failed","succeeded"]]'
    local most
    most="$(most_at_once)"
    [[ "$most" == 2 ]] || note_fail "the routers took $most uploads at once, expected 2 at most (and two at once)"
    grep -qx '192.168.1.2: image_refused: .*' "$out" || note_fail "no line for the refused router"
    grep -q '^192.168.1.3: advice: ' "$out" || note_fail "no advice for the router that did not come back"
    grep -qx 'batch: 4 routers: 2 succeeded, 2 failed, 0 cancelled, 0 not started' "$out" ||
        note_fail "no summary line"
    # One history record per router.
    local history
    history="$(XDG_STATE_HOME="$work/state" "$bin/fwupgrade" --history --json | jq -r '.router.address' | sort | tr '\n' ' ')"
    [[ "$history" == "192.168.1.1 192.168.1.2 192.168.1.3 192.168.1.4 " ]] || note_fail "history: $history"
    echo "    most uploads at once: $most"
}

road_max-fail() {
    batch --batch "$work/routers.txt" --parallel 2 --max-fail 1 --confirm=8 "$work/image.bin"
    cat "$json" >>"$out"  # without --json the lines are on standard output
    [[ $rc -eq 1 ]] || note_fail "exit status $rc, expected 1"
    # Routers 1 and 2 start together; 2's refusal stops the batch: 3 and 4
    # never hear from it, while 1 runs to its end.
    [[ "$(reached)" == "good1 refuses " ]] || note_fail "routers that received requests: $(reached)"
    grep -qx '192.168.1.1: confirmed: .*' "$out" || note_fail "router 1 did not run to its end"
    for a in 192.168.1.3 192.168.1.4; do
        grep -qx "$a: not started" "$out" || note_fail "no line: $a: not started"
    done
    grep -qx 'batch: 4 routers: 1 succeeded, 1 failed, 0 cancelled, 2 not started; stopped after 1 failure' "$out" ||
        note_fail "no summary line"
    [[ "$(XDG_STATE_HOME="$work/state" "$bin/fwupgrade" --history --json | wc -l)" == 2 ]] ||
        note_fail "the history holds other than the two runs"
}

# A packaged program sends its own image to every router of the batch when
# given --package-images, and then takes no IMAGE word.
road_package-images() {
    "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/packaged" \
        --add 0x080D:image.bin:"$work/image.bin" >/dev/null || note_fail "fwpack build failed"
    printf '192.168.1.1 admin\n192.168.1.4 admin\n' >"$work/good.txt"
    BATCH_PROGRAM="$work/packaged" batch --json --batch "$work/good.txt" --parallel 2 --package-images
    [[ $rc -eq 0 ]] || note_fail "exit status $rc, expected 0"
    [[ "$(kinds)" == "192.168.1.1 success 192.168.1.4 success " ]] || note_fail "outcomes: $(kinds)"
    check_lines '[.succeeded, .failed]' '[2,0]'
    local name
    for name in good1 good2; do
        cmp -s "$work/image.bin" "$work/lab/$name/http-upgrade-images.bin" ||
            note_fail "$name did not receive the package's image"
    done
    BATCH_PROGRAM="$work/packaged" batch --batch "$work/good.txt" --package-images "$work/image.bin"
    [[ $rc -eq 2 ]] || note_fail "--package-images with an IMAGE: exit status $rc, expected 2"
    grep -q "takes no IMAGE" "$out" || note_fail "no line saying why: $(head -c 200 "$out")"
}

# A batch refused before any router starts: status 2, one line naming the line.
road_refused() {
    printf '192.168.1.1 admin\n# ok so far\nrouter-two admin\n' >"$work/bad.txt"
    BATCH_INSIDE='
        "$1" --batch "$2/bad.txt" "$2/image.bin"; echo "exit $?"
        "$1" --batch "$2/routers.txt" --parallel 2 --tftp-retries=x "$2/image.bin"; echo "exit $?"
        "$1" --batch "$2/routers.txt" "$2/missing.bin"; echo "exit $?"
        "$1" --batch "$2/routers.txt" --parallel 0 "$2/image.bin"; echo "exit $?"' \
        batch "$work"
    cat "$json" >>"$out"
    for line in "fwupgrade: $work/bad.txt line 3: 'router-two' is not an IPv4 address (ADDRESS [PASSWORD [EXPECTED]])" \
        "fwupgrade: --parallel 0: not a number from 1 to 64"; do
        grep -qxF -- "$line" "$out" || note_fail "missing line: $line"
    done
    grep -q '^fwupgrade: .*missing.bin' "$out" || note_fail "the missing image is not named"
    grep -q '^fwupgrade: --tftp-retries' "$out" || note_fail "the bad option is not named"
    [[ "$(grep -c '^exit 2$' "$out")" == 4 ]] || note_fail "not every refused batch exits 2"
    [[ -z "$(reached)" ]] || note_fail "a refused batch reached routers: $(reached)"
}

# SIGTERM while two runs are under way: every run ends (cancelled), the
# summary still comes, and no run is left behind.
road_cancel() {
    BATCH_INSIDE='
        "$1" --json --batch "$2/routers.txt" --parallel 2 --confirm=60 "$2/image.bin" &
        pid=$!
        # Once router 3 has its upload, its run waits up to 60 s for it.
        for _ in $(seq 200); do [[ -s "$LAB_DIR/gone/transfers.log" ]] && break; sleep 0.1; done
        sleep 0.5
        kill -TERM $pid
        wait $pid; echo "exit $?" >&2
        sleep 0.2
        ps -eo pid=,args= | grep -F -- "$2/image.bin" | grep -v grep | sed "s/^/left: /" >&2
        true' batch "$work"
    grep -qx 'exit 1' "$out" || note_fail "the cancelled batch did not exit 1"
    grep -q '^left: ' "$out" && note_fail "runs left behind: $(grep '^left: ' "$out")"
    grep -qx 'batch: cancelling every run' "$out" || note_fail "no line for the cancel"
    check_lines '[.cancelledByUser, .cancelled >= 1, .notStarted + .cancelled + .succeeded + .failed]' \
        '[true,true,4]'
    [[ "$(jq -r 'select(.type == "result" and .router.address == "192.168.1.3") | .outcome.kind' "$json")" == cancelled ]] ||
        note_fail "router 3's run was not cancelled: $(kinds)"
}

# SIGKILL, which no process can answer: the runs still end with the batch
# (each has its parent-death signal).
road_killed() {
    BATCH_INSIDE='
        "$1" --batch "$2/routers.txt" --parallel 2 --confirm=60 "$2/image.bin" >/dev/null &
        pid=$!
        for _ in $(seq 200); do [[ -s "$LAB_DIR/good1/transfers.log" ]] && break; sleep 0.1; done
        kill -KILL $pid
        wait $pid 2>/dev/null
        for _ in $(seq 100); do
            ps -eo args= | grep -F -- "$2/image.bin" | grep -qv grep || break
            sleep 0.1
        done
        ps -eo pid=,args= | grep -F -- "$2/image.bin" | grep -v grep | sed "s/^/left: /" >&2
        true' batch "$work"
    grep -q '^left: ' "$out" && note_fail "runs left behind: $(grep '^left: ' "$out")"
    # Router 1 was waiting for its router to come back: that run was
    # cancelled and says so in the history. (A run killed while it started
    # reached no router and has no record.)
    local kind
    kind="$(XDG_STATE_HOME="$work/state" "$bin/fwupgrade" --history --json --router 192.168.1.1 | jq -r '.outcome.kind')"
    [[ "$kind" == cancelled ]] || note_fail "router 1's run in the history: $kind"
}

roads="two-at-once max-fail package-images refused cancel killed"
if [[ "${1:-}" == "--list" ]]; then echo "$roads"; exit 0; fi
road="${1:?usage: batch_roads.sh <road>|--list}"
[[ " $roads " == *" $road "* ]] || { echo "unknown road $road"; exit 2; }
started=$SECONDS
"road_$road"
if [[ $fail -eq 0 ]]; then echo "PASS [$road] in $((SECONDS - started)) s"; else show; fi
exit $fail
