#!/usr/bin/env bash
# Waiting for routers to enter recovery mode, in the lab: --wait-recovery
# against a router powered on late (and against none), and --station
# flashing routers that enter recovery mode one after another, beside a
# router in normal mode. One road per call, in a lab of its own:
#   recovery_roads.sh <road>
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
case_name="$1"

note_fail() { echo "FAIL [$case_name]: $*"; fail=1; grep -v "^qt:" "$out" | tail -15 | sed "s/^/    /"; }
has() { grep -qxF -- "$1" "$out" || note_fail "missing line: $1"; }
# shellcheck source=road_helpers.sh
source "$here/road_helpers.sh"

image="$work/image.bin"
(yes "image bytes" || true) | head -c 50000 > "$image"
loader="ping=yes --discovery --discovery-any --discovery-silent=boot --mode=recovery --tftp --module=ZEPH0001"
# The generic words for bringing a router into recovery mode.
enter_words="No router answered the search. Check the cable and the link light, then power the router off and on into recovery mode (hold its reset button while powering on) and run again."

# lab_run <expected exit> <router line...> -- <command...>: the command runs
# on the desk, its standard output in $json, its standard error in $out.
lab_run() {
    local want="$1"; shift
    local labfile="$work/$case_name.lab"
    echo "desk 192.168.1.100/16" > "$labfile"
    while [[ "$1" != "--" ]]; do echo "router $1" >> "$labfile"; shift; done
    shift
    mkdir -p "$work/lab"
    ROUTERSIM="$bin/routersim" LAB_DIR="$work/lab" "$lab" run "$labfile" -- \
        timeout -k 5 "${RUN_LIMIT:-120}" env FWUPGRADE_HEADLESS=1 TEMP="$work" \
        XDG_STATE_HOME="$work/state" "$@" >"$json" 2>"$out"
    local rc=$?
    if [[ $rc -eq 77 ]]; then grep '^lab:' "$out"; exit 77; fi
    [[ $rc -ne 124 ]] || note_fail "still running after ${RUN_LIMIT:-120} s"
    [[ $rc -eq $want ]] || note_fail "exit status $rc, expected $want"
}
check_json() {
    local said
    said="$(python3 "$here/check_json.py" "$schema" "$json" --kind "$1" --exit "$2" --secret admin 2>&1)" ||
        note_fail "standard output: $said"
}
# Searches a router heard: each search sends one crash probe.
crash_probes() { grep -c '^crash from' "$work/lab/$1/discovery.log" 2>/dev/null || echo 0; }

# Powered on 20 s after the lab starts: the wait searches until it answers,
# then the upgrade starts at once and succeeds.
road_wait_found() {
    lab_run 0 "late 192.168.1.3 $loader --start-after=20" -- \
        "$bin/fwupgrade" --json --wait-recovery=60 put null admin ZEPH0001 "$image"
    check_json success 0
    has "advice: $enter_words"
    grep -q '^status: Waiting for a router in recovery mode (ROM ID ZEPH0001) : [0-9]* s left$' "$out" ||
        note_fail "no count-down"
    grep -q '^log: Router in recovery mode found : 192.168.1.3 ZEPH0001 after [0-9]* searches$' "$out" ||
        note_fail "no line for the router found"
    result_is '[.method, .router.address, .bytesSent]' '["TFTP","192.168.1.3",50000]'
    cmp -s "$image" "$work/lab/late/image.bin" || note_fail "router got other bytes"
    # Asked before it was on, and answered once it was.
    local ignored first_answer tftp_at
    ignored="$(grep -c '^crash from .* ignored$' "$work/lab/late/discovery.log")"
    ((ignored >= 5)) || note_fail "only $ignored searches before the router was on"
    first_answer="$(awk '$2 == "crash" && $3 == "answered" {print $1; exit}' "$work/lab/late/discovery-clock.log")"
    tftp_at="$(jq -r 'select(.type == "phase" and .name == "tftp") | .monotonicMs' "$json" | head -1)"
    if [[ -z "$first_answer" || -z "$tftp_at" ]]; then
        note_fail "no first answer ($first_answer) or no TFTP phase ($tftp_at)"
    else
        local took=$((tftp_at - first_answer))
        echo "first answer to TFTP: $took ms"
        ((took >= 0 && took <= 6000)) || note_fail "TFTP started $took ms after the first answer"
    fi
}

# No router enters recovery mode: the wait ends at its bound with the
# advice, having searched a bounded number of times.
road_wait_none() {
    local started ended
    started=$(date +%s%N)
    lab_run 1 "off 192.168.1.3 $loader --start-after=3600" \
        "normal 192.168.1.1 ping=yes --discovery --discovery-any --discovery-silent=boot --http --module=ZEPH0001" -- \
        "$bin/fwupgrade" --json --wait-recovery=60 put null admin ZEPH0001 "$image"
    ended=$(date +%s%N)
    check_json router_not_found 1
    advised_generic
    result_is '.outcome.reason | test("^no router entered recovery mode within 60 s \\([0-9]+ searches\\)$")' 'true'
    local seconds=$(((ended - started) / 1000000000))
    echo "ended after $seconds s"
    # The lab's own start and end are in the measure: a second or two.
    ((seconds >= 55 && seconds <= 68)) || note_fail "ended after $seconds s, expected 60 ± 5"
    local probes
    probes="$(crash_probes off)"
    echo "searches heard: $probes"
    ((probes >= 20 && probes <= 30)) || note_fail "$probes searches in 60 s, expected 20 to 30"
    [[ ! -e "$work/lab/off/tftp.log" ]] || note_fail "something was sent by TFTP"
    [[ -z "$(reached normal)" ]] || note_fail "the normal router was reached: $(reached normal)"
}
advised_generic() {
    result_is '.advice[0].id' '"recovery.no_reply"'
    result_is '.advice[0].text' "$(jq -cn --arg t "$enter_words" '$t')"
    has "advice: $enter_words"
}

# station_run <stop when this many are done> <router lines...>: the
# station runs until that many routers are done (or 100 s), a few seconds
# more, then gets SIGTERM.
station_run() {
    local until="$1"; shift
    cat > "$work/bench.sh" <<SCRIPT
"$bin/fwupgrade" --json --station put null admin ZEPH0001 "$image" &
pid=\$!
for _ in \$(seq 1 200); do
    grep -q "; done $until, failed" "$work/station.err" 2>/dev/null && break
    sleep 0.5
done
sleep 5
kill -TERM \$pid
wait \$pid
SCRIPT
    lab_run 0 "$@" -- bash -c "bash '$work/bench.sh' 2>'$work/station.err'"
    cat "$work/station.err" >> "$out"
}

# Three routers entering recovery mode at staggered times beside one in
# normal mode: each flashed once, the normal one never.
road_station() {
    station_run 3 "r1 192.168.1.11 $loader --start-after=3" \
        "r2 192.168.1.12 $loader --start-after=12" \
        "r3 192.168.1.13 $loader --start-after=21" \
        "normal 192.168.1.1 ping=yes --discovery --discovery-any --discovery-silent=boot --http --module=ZEPH0001"
    check_json success 0
    result_is '[.station.done, .station.failed, [.station.routers[].address], [.station.routers[].kind]]' \
        '[3,0,["192.168.1.11","192.168.1.12","192.168.1.13"],["success","success","success"]]'
    local n r
    for n in 1 2 3; do
        r="192.168.1.1$n"
        grep -q "^station: $r ZEPH0001 : success in [0-9.]* s; done $n, failed 0$" "$out" ||
            note_fail "no line for $r as router $n"
        cmp -s "$image" "$work/lab/r$n/image.bin" || note_fail "r$n got other bytes"
        [[ "$(grep -c '^write ' "$work/lab/r$n/tftp.log")" == 1 ]] || note_fail "r$n written $(grep -c '^write ' "$work/lab/r$n/tftp.log") times"
    done
    has "station: stopping"
    has "station: stopped: 3 done, 0 failed"
    [[ -z "$(reached normal)" ]] || note_fail "the normal router was reached: $(reached normal)"
    # Each router's run is in the history as a run of its own.
    local rows
    rows="$(env XDG_STATE_HOME="$work/state" "$bin/fwupgrade" --history --json | jq -s 'length')"
    [[ "$rows" == 3 ]] || note_fail "$rows runs in the history, expected 3"
}

# A router that falls back into recovery mode 20 s after its reboot (its
# run takes about 10 s of them) is a new appearance once the station has
# missed it: flashed again, once more.
road_station_again() {
    station_run 2 "again 192.168.1.11 $loader --start-after=2 --recovery-again=20"
    check_json success 0
    result_is '[.station.done, [.station.routers[].address]]' '[2,["192.168.1.11","192.168.1.11"]]'
    local writes
    writes="$(grep -c '^write ' "$work/lab/again/tftp.log")"
    # Stopped a few seconds after the second: a third appearance needs 20 s.
    [[ "$writes" == 2 ]] || note_fail "written $writes times, expected 2"
}

# SIGTERM while a router is being flashed: its run ends cancelled (with its
# own result in the history), then the station ends with its result.
road_station_stop() {
    cat > "$work/bench.sh" <<SCRIPT
"$bin/fwupgrade" --json --station put null admin ZEPH0001 "$image" &
pid=\$!
for _ in \$(seq 1 100); do
    grep -q "^station: flashing" "$work/station.err" 2>/dev/null && break
    sleep 0.2
done
sleep 4
kill -TERM \$pid
wait \$pid
SCRIPT
    lab_run 1 "slow 192.168.1.11 $loader --tftp-delay=200" -- \
        bash -c "bash '$work/bench.sh' 2>'$work/station.err'"
    cat "$work/station.err" >> "$out"
    check_json cancelled 1
    result_is '[.station.done, .station.failed, [.station.routers[].kind]]' '[0,1,["cancelled"]]'
    result_is '.outcome.reason' '"station stopped during the run for 192.168.1.11: 0 done, 1 failed"'
    grep -q '^station: 192.168.1.11 ZEPH0001 : cancelled in [0-9.]* s; done 0, failed 1$' "$out" ||
        note_fail "no line for the cancelled router"
    local kinds
    kinds="$(env XDG_STATE_HOME="$work/state" "$bin/fwupgrade" --history --json | jq -r '.outcome.kind')"
    [[ "$kinds" == cancelled ]] || note_fail "history says $kinds"
}

# SIGTERM while --wait-recovery waits: it ends at once, cancelled.
road_wait_stop() {
    cat > "$work/desk.sh" <<SCRIPT
"$bin/fwupgrade" --json --wait-recovery=60 put null admin ZEPH0001 "$image" &
pid=\$!
sleep 5
start=\$(date +%s%N)
kill -TERM \$pid
wait \$pid
rc=\$?
echo "stopped in \$(( (\$(date +%s%N) - start) / 1000000 )) ms" >&2
exit \$rc
SCRIPT
    lab_run 1 "off 192.168.1.3 $loader --start-after=3600" -- bash "$work/desk.sh"
    check_json cancelled 1
    result_is '.advice[0].id' '"run.cancelled"'
    local ms
    ms="$(sed -n 's/^stopped in \([0-9]*\) ms$/\1/p' "$out")"
    echo "stopped in $ms ms"
    [[ -n "$ms" ]] && ((ms < 1500)) || note_fail "stopped in ${ms:-?} ms"
    [[ ! -e "$work/lab/off/tftp.log" ]] || note_fail "something was sent by TFTP"
}

# The station's window (offscreen, not headless): its lines reach the
# System Log's file; SIGTERM ends it as it ends the headless station.
road_station_window() {
    cat > "$work/bench.sh" <<SCRIPT
env -u FWUPGRADE_HEADLESS QT_QPA_PLATFORM=offscreen FWUPGRADE_LOG="$work/window.log" \
    "$bin/fwupgrade" --station put null admin ZEPH0001 "$image" &
pid=\$!
for _ in \$(seq 1 150); do
    grep -q "; done 1, failed" "$work/window.log" 2>/dev/null && break
    sleep 0.2
done
kill -TERM \$pid
wait \$pid
SCRIPT
    lab_run 0 "r1 192.168.1.11 $loader --start-after=2" -- bash "$work/bench.sh"
    cat "$work/window.log" >> "$out"
    grep -q '^Station : 192.168.1.11 ZEPH0001 : success in [0-9.]* s; done 1, failed 0$' "$out" ||
        note_fail "no line for the router"
    has "Station : stopped: 1 done, 0 failed"
    cmp -s "$image" "$work/lab/r1/image.bin" || note_fail "router got other bytes"
}

# The window (offscreen, not headless): a packaged automatic put that asks
# for TFTP first finds its router silent at start-up, so it offers the wait
# in a box; the router is powered on 8 s later and is upgraded.
road_window_offer() {
    "$bin/fwpack" settings -o "$work/tftp.cfg" --operation put --dst-ip 192.168.1.3 \
        --password admin --flags 0x19 --method-order 3 >/dev/null
    "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/tftp-fwupgrade" \
        --add 0x1000:control.cfg:"$work/tftp.cfg" --add 0x080D:first.bin:"$image" >/dev/null ||
        note_fail "fwpack build failed"
    RUN_LIMIT=60 lab_run 0 "late 192.168.1.3 $loader --start-after=8" -- \
        env -u FWUPGRADE_HEADLESS QT_QPA_PLATFORM=offscreen FWUPGRADE_LOG="$work/window.log" \
        "$work/tftp-fwupgrade"
    cat "$work/window.log" >> "$out"
    has "Advice : $enter_words"
    has "Waiting up to 120 s for a router in recovery mode at 192.168.1.3"
    grep -q '^Router in recovery mode found : 192.168.1.3 ZEPH0001 after [0-9]* searches$' "$out" ||
        note_fail "no line for the router found"
    has "Unsing TFTP upgrade mode to : 192.168.1.3"
    cmp -s "$image" "$work/lab/late/first.bin.tmp" || note_fail "router got other bytes"
}

case "$case_name" in
    wait-found) road_wait_found ;;
    wait-none) road_wait_none ;;
    station) road_station ;;
    station-again) road_station_again ;;
    window-offer) road_window_offer ;;
    station-stop) road_station_stop ;;
    wait-stop) road_wait_stop ;;
    station-window) road_station_window ;;
    *) echo "unknown road $case_name"; exit 2 ;;
esac
if ((fail)); then echo "FAILED: $case_name"; exit 1; fi
echo "ok: $case_name"
