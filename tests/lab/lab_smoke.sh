#!/usr/bin/env bash
# The lab's smoke tests. "search": inside the lab the desk finds every router
# by broadcast with the right texts, reaches a default address, and gets echo
# answers only where enabled. "lifecycle": the lab hands back the command's
# status, refuses a bad lab file and leaves nothing behind, even when killed.
# Exit 77 when the lab cannot run here.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lab="$here/lab.sh"
probe="${LAB_PROBE:?set LAB_PROBE to the lab_probe program}"
failures=0

expect() {  # expect <what> <expected text> <command...>
    local what="$1" want="$2" got
    shift 2
    got="$("$@" 2>&1)"
    if [[ "$got" != "$want" ]]; then
        echo "FAIL: $what"
        diff <(echo "$want") <(echo "$got") | sed 's/^/    /'
        failures=$((failures + 1))
    else
        echo "ok: $what"
    fi
}

if [[ "${1:-}" == desk ]]; then
    expect "discovery broadcast finds both routers on one address and the old one" \
"192.168.1.1:9 68 ALPHA01 | Alpha router
192.168.1.1:9 68 TWIN04 | Twin router
192.168.1.2:9 68 BETA02 | Beta router" \
        "$probe" discovery 255.255.255.255 --wait=200
    expect "a default address answers from itself" \
        "192.168.0.1:9 64 BETA02 | Beta router" "$probe" default 192.168.0.1 --wait=200
    expect "boot request from port 68 reaches every router, the loader as itself" \
"192.168.1.1:67 548 ALPHA01 | Alpha router
192.168.1.1:67 548 TWIN04 | Twin router
192.168.1.2:67 548 BETA02 | Beta router
192.168.1.3:67 548 GAMMA03 | Recovery loader" \
        "$probe" boot 255.255.255.255 --wait=200
    expect "crash probe finds the boot loader only" \
        "192.168.1.3:69 36 \$QuokkaGAMMA03" "$probe" crash 255.255.255.255 --wait=200
    expect "echo answered only where enabled" \
"192.168.1.1 answered
192.168.1.2 silent
192.168.1.3 answered
192.168.123.254 silent
192.168.1.77 silent" \
        "$probe" ping 192.168.1.1 192.168.1.2 192.168.1.3 192.168.123.254 192.168.1.77
    expect "the router recorded the broadcast it answered" "1" \
        grep -c '^discovery from 192\.168\.1\.100:[0-9]* to 255\.255\.255\.255:9 4 bytes answered$' \
        "$LAB_DIR/alpha/discovery.log"
    exit $((failures > 0))
fi

"$lab" check || exit $?

case "${1:-}" in
search)
    "$lab" run "$here/smoke.lab" -- "$0" desk
    status=$?
    if ((status != 0)); then
        echo "FAIL: the desk's checks (status $status)"
        failures=$((failures + 1))
    fi
    ;;
lifecycle)
    leftovers() {  # what the lab could have left on the host
        { ip -o link show lab0 2>/dev/null; ip netns list 2>/dev/null | grep '^lab-'; } || true
    }
    [[ -z "$(leftovers)" ]] || { echo "the host already has lab leftovers: $(leftovers)"; exit 1; }
    one="$(mktemp)"
    trap 'rm -f "$one"' EXIT

    # The command's status comes back as the lab's.
    echo "router solo 192.168.7.7 ping=yes --discovery --discovery-any" >"$one"
    "$lab" run "$one" -- sh -c 'exit 7'
    expect "the lab returns the command's status" "7" echo $?
    echo "router solo 192.168.7.7 ping=maybe --discovery" >"$one"
    "$lab" run "$one" -- true 2>/dev/null
    expect "a bad lab file is refused" "3" echo $?

    # Killed outright, the lab still takes every router with it.
    echo "router solo 192.168.7.7 ping=yes --discovery --discovery-any" >"$one"
    export LAB_DIR
    LAB_DIR="$(mktemp -d)"
    "$lab" run "$one" -- sleep 30 &
    pid=$!
    for _ in $(seq 250); do
        grep -qs '^routersim: ready' "$LAB_DIR/solo/routersim.log" && break
        sleep 0.02
    done
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null
    sleep 0.2
    expect "no router outlives a killed lab" "" pgrep -f -- "--record-dir=$LAB_DIR/solo"
    rm -rf "$LAB_DIR"
    expect "nothing left on the host" "" leftovers
    ;;
*)
    echo "usage: lab_smoke.sh search|lifecycle" >&2
    exit 2
    ;;
esac

echo "$failures failure(s)"
exit $((failures > 0))
