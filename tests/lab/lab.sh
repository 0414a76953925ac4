#!/usr/bin/env bash
# The lab: a private LAN of simulated routers, built in network namespaces
# that nothing outside can see, and a "desk" on it where a command runs.
#
#   tests/lab/lab.sh run <lab-file> -- <command> [arguments...]
#   tests/lab/lab.sh check      # can the lab run here? (exit 0, or 77 saying why)
#
# The whole lab lives inside a private mount, network and PID namespace made
# by unshare (as root, or as a mapped root in a user namespace otherwise);
# /run/netns is a private tmpfs inside it. The desk is that outer namespace;
# each router gets a namespace of its own with one veth on the bridge "lab0".
# When the lab's first process ends, for whatever reason, the kernel ends
# every router and frees every namespace, so nothing outlives it or reaches
# the host network.
#
# lab file, one entry per line ('#' starts a comment):
#   desk <address>/<prefix>                 (default 192.168.1.100/16)
#   router <name> <addresses> ping=yes|no [routersim arguments...]
#   uplink <address>/<prefix>               (none by default)
# <addresses> is a comma-separated list; "defaults" stands for the four
# default probe addresses 192.168.123.254, 192.168.2.1, 192.168.0.1 and
# 192.168.1.254. Addresses without a prefix get /16, so every router shares
# the desk's 192.168.0.0/16 network. Two routers may hold the same address.
# ping=no makes the router's namespace ignore ICMP echo. Arguments are split
# at blanks; a quoted part ("..." or '...') keeps its blanks. The lab adds
# --address=<first address> and --record-dir=$LAB_DIR/<name> unless the
# arguments give their own. Routers that should hear broadcasts need
# --discovery-any (the example lab files pass it).
# An uplink gives the desk a second interface, "uplink0" (a veth into an
# empty namespace: what leaves by it goes nowhere), and moves the desk's default route to it, as on
# a desk whose default route is its office network and whose router sits on
# another interface: a datagram to 255.255.255.255 then leaves by uplink0.
#
# Environment:
#   ROUTERSIM   the routersim program (else $FWUPGRADE_BIN_DIR/routersim, else
#               build/routersim of this checkout)
#   LAB_DIR     a folder to keep router logs and records in (kept afterwards);
#               else a temporary one, removed at the end. The command sees it
#               as LAB_DIR and can read <name>/routersim.log and the records.
#
# Exit status: the command's own, or 77 when the lab cannot run here, 2 for a
# usage error, 3 for a bad lab file, 4 when a router did not start.
set -euo pipefail

readonly DEFAULT_ADDRESSES="192.168.123.254,192.168.2.1,192.168.0.1,192.168.1.254"
readonly SKIP=77

say() { echo "lab: $*" >&2; }

usage() {
    sed -n '5,6p' "$0" | sed 's/^#   //' >&2
    exit 2
}

find_routersim() {
    local here
    here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
    if [[ -n "${ROUTERSIM:-}" ]]; then
        echo "$ROUTERSIM"
    elif [[ -n "${FWUPGRADE_BIN_DIR:-}" && -x "$FWUPGRADE_BIN_DIR/routersim" ]]; then
        echo "$FWUPGRADE_BIN_DIR/routersim"
    else
        echo "$here/build/routersim"
    fi
}

# Re-runs this script inside fresh private namespaces; prints why not and
# exits 77 when this machine allows none.
enter_namespaces() {
    command -v unshare >/dev/null || { say "cannot run here: unshare (util-linux) is missing"; exit $SKIP; }
    command -v ip >/dev/null || { say "cannot run here: ip (iproute2) is missing"; exit $SKIP; }
    local user=()
    [[ $(id -u) -ne 0 ]] && user=(--user --map-root-user)
    local base=(unshare "${user[@]}" --net --mount --propagation private)
    local attempt why=""
    for attempt in "--pid --fork --kill-child --mount-proc" ""; do
        # shellcheck disable=SC2086
        if why=$("${base[@]}" $attempt true 2>&1); then
            # shellcheck disable=SC2086
            exec "${base[@]}" $attempt "$0" --inside-private-namespaces "$@"
        fi
    done
    say "cannot run here: no private network namespace (${why:-unshare failed})"
    exit $SKIP
}

# --- lab file parsing -----------------------------------------------------------

# Splits "$1" at blanks into the array WORDS, keeping quoted blanks.
split_words() {
    local line="$1" word="" quote="" c i have=0
    WORDS=()
    for ((i = 0; i < ${#line}; i++)); do
        c="${line:i:1}"
        if [[ -n "$quote" ]]; then
            if [[ "$c" == "$quote" ]]; then quote=""; else word+="$c"; fi
        elif [[ "$c" == '"' || "$c" == "'" ]]; then
            quote="$c"
            have=1
        elif [[ "$c" == " " || "$c" == $'\t' ]]; then
            if ((have)); then WORDS+=("$word"); fi
            word=""
            have=0
        else
            word+="$c"
            have=1
        fi
    done
    [[ -z "$quote" ]] || return 1
    if ((have)); then WORDS+=("$word"); fi
    return 0
}

valid_address() {
    local a="${1%/*}" p
    [[ "$a" =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$ ]] || return 1
    for p in "${BASH_REMATCH[@]:1}"; do ((10#$p <= 255)) || return 1; done
    [[ "$1" != */* ]] || [[ "${1#*/}" =~ ^[0-9]{1,2}$ && ${1#*/} -le 32 ]]
}

DESK="192.168.1.100/16"
UPLINK=""
NAMES=()
declare -A ADDRS PING

bad_line() {
    say "$LAB_FILE line $1: $2"
    exit 3
}

read_lab_file() {
    local n=0 line name addrs a expanded ping
    while IFS= read -r line || [[ -n "$line" ]]; do
        n=$((n + 1))
        line="${line%%#*}"
        split_words "$line" || bad_line $n "unbalanced quote"
        ((${#WORDS[@]})) || continue
        case "${WORDS[0]}" in
        desk)
            if ((${#WORDS[@]} != 2)) || ! valid_address "${WORDS[1]}"; then
                bad_line $n "expected: desk <address>/<prefix>"
            fi
            DESK="${WORDS[1]}"
            [[ "$DESK" == */* ]] || DESK+="/16"
            ;;
        uplink)
            if ((${#WORDS[@]} != 2)) || ! valid_address "${WORDS[1]}" || [[ "${WORDS[1]}" != */* ]]; then
                bad_line $n "expected: uplink <address>/<prefix>"
            fi
            UPLINK="${WORDS[1]}"
            ;;
        router)
            ((${#WORDS[@]} >= 4)) ||
                bad_line $n "expected: router <name> <addresses> ping=yes|no [arguments...]"
            name="${WORDS[1]}"
            [[ "$name" =~ ^[A-Za-z0-9_]{1,12}$ ]] ||
                bad_line $n "router name: 1 to 12 letters, digits or _"
            [[ -z "${ADDRS[$name]+x}" ]] || bad_line $n "router $name twice"
            expanded=""
            IFS=, read -ra addrs <<<"${WORDS[2]}"
            for a in "${addrs[@]}"; do
                [[ "$a" == defaults ]] && a="$DEFAULT_ADDRESSES"
                expanded+="${expanded:+,}$a"
            done
            IFS=, read -ra addrs <<<"$expanded"
            ((${#addrs[@]})) || bad_line $n "router $name has no address"
            for a in "${addrs[@]}"; do
                valid_address "$a" || bad_line $n "not an IPv4 address: $a"
            done
            case "${WORDS[3]}" in
            ping=yes) ping=1 ;;
            ping=no) ping=0 ;;
            *) bad_line $n "expected ping=yes or ping=no, got ${WORDS[3]}" ;;
            esac
            NAMES+=("$name")
            ADDRS[$name]="$expanded"
            PING[$name]=$ping
            # The router's arguments, in an array of its own: ARGV_<name>.
            declare -ga "ARGV_$name=()"
            local -n argv="ARGV_$name"
            # shellcheck disable=SC2034  # read through a name reference
            argv=("${WORDS[@]:4}")
            unset -n argv
            ;;
        *) bad_line $n "unknown entry ${WORDS[0]}" ;;
        esac
    done <"$LAB_FILE"
    ((${#NAMES[@]})) || bad_line $n "no router"
}

# --- inside the namespaces --------------------------------------------------

PIDS=()
OWN_DIR=""

# shellcheck disable=SC2317  # runs from the EXIT trap
teardown() {
    local pid name i status
    # A router that ended before the teardown (a sanitizer's report, say)
    # explains whatever its run saw afterwards: say so, with its log.
    for i in "${!PIDS[@]}"; do
        kill -0 "${PIDS[$i]}" 2>/dev/null && continue
        status=0
        wait "${PIDS[$i]}" 2>/dev/null || status=$?
        name="${NAMES[$i]}"
        say "router $name ended during the run (exit status $status); its log:"
        sed 's/^/  /' "$LAB_DIR/$name/routersim.log" 2>/dev/null | tail -5 >&2
    done
    for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${PIDS[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    for name in "${NAMES[@]}"; do ip netns del "lab-$name" 2>/dev/null || true; done
    ip link del lab0 2>/dev/null || true
    ip netns del lab--uplink 2>/dev/null || true
    [[ -z "$OWN_DIR" ]] || rm -rf "$OWN_DIR"
}

# `ip netns` keeps its namespaces under /run/netns: make that a tmpfs only
# this lab sees.
private_netns_dir() {
    mount --make-rprivate / 2>/dev/null || true
    if ! mkdir -p /run/netns 2>/dev/null; then
        mount -t tmpfs lab-run /run || { say "cannot run here: cannot mount a private /run"; exit $SKIP; }
        mkdir -p /run/netns
    fi
    mount -t tmpfs lab-netns /run/netns || { say "cannot run here: cannot mount a private /run/netns"; exit $SKIP; }
    if [[ -d /var/run/netns && ! /var/run/netns -ef /run/netns ]]; then
        mount -t tmpfs lab-netns /var/run/netns
    fi
}

build_network() {
    ip link set lo up
    ip link add lab0 type bridge forward_delay 0 2>/dev/null || ip link add lab0 type bridge
    ip link set lab0 up
    ip addr add "$DESK" dev lab0
    # Everything, broadcast included, leaves by the lab's own link, unless
    # an uplink takes the default route.
    if [[ -n "$UPLINK" ]]; then
        ip netns add lab--uplink
        ip link add uplink0 type veth peer name eth0 netns lab--uplink
        ip -n lab--uplink link set eth0 up
        ip link set uplink0 up
        ip addr add "$UPLINK" dev uplink0
        ip route add default dev uplink0
    else
        ip route add default dev lab0
    fi

    local i=0 name ns a
    for name in "${NAMES[@]}"; do
        ns="lab-$name"
        i=$((i + 1))
        ip netns add "$ns"
        ip link add "lab$i" type veth peer name eth0 netns "$ns"
        ip link set "lab$i" master lab0 up
        ip -n "$ns" link set lo up
        ip -n "$ns" link set eth0 up
        IFS=, read -ra addrs <<<"${ADDRS[$name]}"
        for a in "${addrs[@]}"; do
            [[ "$a" == */* ]] || a+="/16"
            ip -n "$ns" addr add "$a" dev eth0
        done
        ip -n "$ns" route add default dev eth0
        ip netns exec "$ns" sh -c \
            "echo $((1 - PING[$name])) > /proc/sys/net/ipv4/icmp_echo_ignore_all"
    done
}

start_routers() {
    local routersim name ns log first dir pid arg
    routersim="$(find_routersim)"
    [[ -x "$routersim" ]] || { say "no routersim at $routersim (build it, or set ROUTERSIM)"; exit 4; }
    for name in "${NAMES[@]}"; do
        ns="lab-$name"
        local -n args="ARGV_$name"
        first="${ADDRS[$name]%%,*}"
        first="${first%/*}"
        dir="$LAB_DIR/$name"
        mkdir -p "$dir"
        local own_address=0 own_records=0 keep=()
        for arg in "${args[@]}"; do
            if [[ "$arg" == --address=* ]]; then own_address=1; fi
            if [[ "$arg" == --record-dir=* ]]; then own_records=1; fi
        done
        if ((!own_address)); then keep+=("--address=$first"); fi
        if ((!own_records)); then keep+=("--record-dir=$dir"); fi
        log="$dir/routersim.log"
        ip netns exec "$ns" "$routersim" "${keep[@]}" "${args[@]}" >"$log" 2>&1 </dev/null &
        pid=$!
        unset -n args
        PIDS+=("$pid")
    done
    # All start together; each says "routersim: ready" once it listens.
    local i waiting
    for _ in $(seq 500); do
        waiting=0
        for i in "${!NAMES[@]}"; do
            name="${NAMES[$i]}"
            grep -qs '^routersim: ready$' "$LAB_DIR/$name/routersim.log" && continue
            if ! kill -0 "${PIDS[$i]}" 2>/dev/null; then waiting=-1; break; fi
            waiting=1
        done
        ((waiting == 1)) || break
        sleep 0.02
    done
    if ((waiting != 0)); then
        for name in "${NAMES[@]}"; do
            grep -qs '^routersim: ready$' "$LAB_DIR/$name/routersim.log" && continue
            say "router $name did not start:"
            sed 's/^/  /' "$LAB_DIR/$name/routersim.log" >&2
        done
        exit 4
    fi
}

inside() {
    [[ $# -ge 3 && "$1" == run && "$3" == -- ]] || usage
    LAB_FILE="$2"
    shift 3
    (($#)) || usage
    [[ -r "$LAB_FILE" ]] || { say "cannot read $LAB_FILE"; exit 3; }
    read_lab_file
    if [[ -z "${LAB_DIR:-}" ]]; then
        OWN_DIR="$(mktemp -d "${TMPDIR:-/tmp}/fwupgrade-lab.XXXXXX")"
        LAB_DIR="$OWN_DIR"
    fi
    mkdir -p "$LAB_DIR"
    export LAB_DIR
    trap teardown EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    private_netns_dir
    build_network
    start_routers
    local status=0
    "$@" || status=$?
    exit $status
}

# Refuses to build anything unless this really is a fresh network namespace:
# one that holds nothing but its loopback.
assert_fresh_namespace() {
    local links
    links="$(ip -o link show | awk -F': ' '{print $2}' | tr '\n' ' ')"
    if [[ "$links" != "lo " ]]; then
        say "refusing to build the lab: this network namespace is not fresh (links: $links)"
        exit 2
    fi
}

if [[ "${1:-}" == --inside-private-namespaces ]]; then
    shift
    assert_fresh_namespace
    case "${1:-}" in
    run) inside "$@" ;;
    check)
        private_netns_dir
        ip netns add lab-check && ip netns del lab-check
        echo "lab: can run here"
        ;;
    *) usage ;;
    esac
    exit 0
fi

case "${1:-}" in
run)
    [[ $# -ge 4 && "$3" == -- ]] || usage
    [[ -r "$2" ]] || { say "cannot read $2"; exit 3; }
    enter_namespaces "$@"
    ;;
check) enter_namespaces "$@" ;;
*) usage ;;
esac
