# shellcheck shell=bash disable=SC2154  # work, bin_dir, here, repo: set by two_sites.sh
# The two simulated sites of two_sites.sh (sourced inside its namespaces;
# expects $work and $bin_dir). Each site: a relay namespace reached from
# here over 10.200.<n>.0/24, a LAN bridge in it (the relay is
# 192.168.1.100/16 there, interface lan0) and five routers. North's relay
# has its default route on the LAN, so the search's broadcast goes to the
# routers; south's has it on its uplink (mgmt0), as a relay reached over SSH
# usually has, so only a search bound to lan0 reaches them.

# A script that sources this file with its own SITES, UPLINK_DEFAULT,
# ROUTERS and ADDRESS (and its own router_args after it) builds other sites
# the same way (bench/fleet.sh).
if ! declare -p SITES >/dev/null 2>&1; then
    SITES=(north south)
    UPLINK_DEFAULT=(south)
    ROUTERS=(normal old recovery refuses gone)
    declare -gA ADDRESS=([normal]=192.168.1.1 [old]=192.168.1.2 [recovery]=192.168.1.3
        [refuses]=192.168.1.4 [gone]=192.168.1.5)
fi
PIDS=()
declare -A ROUTER_PID

say() { echo "fleet: $*"; }

# 1 for the first site, 2 for the second, ...: its uplink is 10.200.<n>.0/24.
site_number() {
    local i
    for i in "${!SITES[@]}"; do
        [[ "${SITES[$i]}" != "$1" ]] || { echo $((i + 1)); return 0; }
    done
    return 1
}
capitalized() { echo "${1^}"; }

# fwupgrade --json prints a result as its last line. Tried here, in a fresh
# namespace holding only a loopback that is down: nothing can leave.
json_supported() {
    local last
    last="$(cd "$work" && FWUPGRADE_HEADLESS=1 XDG_STATE_HOME="$work/probe-state" \
        timeout 60 "$bin_dir/fwupgrade" --json 2>/dev/null | tail -n 1)" || true
    python3 -c 'import json, sys; sys.exit(json.loads(sys.argv[1]).get("type") != "result")' "$last" 2>/dev/null
}

# ROUTER_ARGS: how routersim plays router $2 of site $1. Those that take
# the image reboot into it (routersim --reboot) and answer with v2.0 after
# a short silence; one never comes back.
router_args() {
    local site="$1" name="$2" who
    who="$(capitalized "$site")"
    ROUTER_ARGS=(--address="${ADDRESS[$name]}" --module=ZEPH0001 --discovery --discovery-any)
    local reboot=(--reboot=new --reboot-silence=2 --reboot-echo)
    case "$name" in
    normal) ROUTER_ARGS+=(--http "--description=$who office router v1.0" "${reboot[@]}"
        "--reboot-description=$who office router v2.0") ;;
    old) ROUTER_ARGS+=(--http --ftp --mode=old "--description=$who old firmware router v1.0" "${reboot[@]}"
        "--reboot-description=$who old firmware router v2.0") ;;
    # In its boot loader it answers only the crash probe (as "unknown");
    # flashed and rebooted by the reboot request, it boots its firmware.
    recovery) ROUTER_ARGS+=(--tftp --http --mode=recovery "--description=$who recovered router v2.0") ;;
    refuses) ROUTER_ARGS+=(--http --http-upg-reply=alert "--description=$who picky router v1.0") ;;
    # Takes the image, goes silent to rewrite its flash and never answers again.
    gone) ROUTER_ARGS+=(--http "--description=$who silent router v1.0" --reboot=never --reboot-echo) ;;
    esac
}

# Starts router $2 of site $1, its records in .../routers/<name>.
start_router() {
    local site="$1" name="$2" ns="fleet-$1-$2" dir
    dir="$work/relay-$site/routers/$name"
    mkdir -p "$dir"
    router_args "$site" "$name"
    ip netns exec "$ns" "$bin_dir/routersim" "${ROUTER_ARGS[@]}" --record-dir="$dir" \
        >"$dir/routersim.log" 2>&1 </dev/null &
    ROUTER_PID[$site-$name]=$!
    PIDS+=($!)
    local _
    for _ in $(seq 250); do
        grep -qs '^routersim: ready$' "$dir/routersim.log" && return 0
        kill -0 "${ROUTER_PID[$site-$name]}" 2>/dev/null || break
        sleep 0.02
    done
    say "router $site-$name did not start:"
    sed 's/^/  /' "$dir/routersim.log"
    exit 1
}

build_site() {
    local site="$1" n relay i=0 name ns
    n="$(site_number "$site")"
    relay="fleet-relay-$site"
    ip netns add "$relay"
    ip link add "mgmt-$site" type veth peer name mgmt0 netns "$relay"
    ip addr add "10.200.$n.1/24" dev "mgmt-$site"
    ip link set "mgmt-$site" up
    ip -n "$relay" link set lo up
    ip -n "$relay" addr add "10.200.$n.2/24" dev mgmt0
    ip -n "$relay" link set mgmt0 up
    ip -n "$relay" link add lan0 type bridge forward_delay 0 2>/dev/null ||
        ip -n "$relay" link add lan0 type bridge
    ip -n "$relay" link set lan0 up
    ip -n "$relay" addr add 192.168.1.100/16 dev lan0
    if [[ " ${UPLINK_DEFAULT[*]} " == *" $site "* ]]; then
        ip -n "$relay" route add default via "10.200.$n.1" dev mgmt0
    else
        ip -n "$relay" route add default dev lan0
    fi
    for name in "${ROUTERS[@]}"; do
        i=$((i + 1))
        ns="fleet-$site-$name"
        ip netns add "$ns"
        ip -n "$relay" link add "r$i" type veth peer name eth0 netns "$ns"
        ip -n "$relay" link set "r$i" master lan0 up
        ip -n "$ns" link set lo up
        ip -n "$ns" link set eth0 up
        ip -n "$ns" addr add "${ADDRESS[$name]}/16" dev eth0
        ip -n "$ns" route add default dev eth0
        start_router "$site" "$name"
    done
}

build_sites() {
    ip link set lo up
    local site
    for site in "${SITES[@]}"; do build_site "$site"; done
}

# An sshd in the relay's namespace: its own configuration, host key and
# files, key-only root login for the key made for this run, and the
# relay's own state folder (fwupgrade's history) and temporary folder.
start_sshd() {
    local site="$1" n dir
    n="$(site_number "$site")"
    dir="$work/relay-$site"
    mkdir -p "$dir/state" "$dir/tmp"
    ssh-keygen -q -t ed25519 -N '' -C "relay-$site" -f "$dir/ssh_host_ed25519_key"
    cat >"$dir/sshd_config" <<EOF
ListenAddress 10.200.$n.2
HostKey $dir/ssh_host_ed25519_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $work/ssh/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
SetEnv XDG_STATE_HOME=$dir/state TMPDIR=$dir/tmp ${RELAY_SETENV:-}
Subsystem sftp internal-sftp
LogLevel VERBOSE
EOF
    /usr/sbin/sshd -t -f "$dir/sshd_config"
    ip netns exec "fleet-relay-$site" /usr/sbin/sshd -D -e -f "$dir/sshd_config" >"$dir/sshd.log" 2>&1 </dev/null &
    PIDS+=($!)
    echo "10.200.$n.2 $(cut -d' ' -f1,2 "$dir/ssh_host_ed25519_key.pub")" >>"$work/ssh/known_hosts"
    local _
    for _ in $(seq 250); do
        grep -qs 'Server listening' "$dir/sshd.log" && return 0
        sleep 0.02
    done
    say "sshd of relay-$site did not start:"
    sed 's/^/  /' "$dir/sshd.log"
    exit 1
}

start_relays_sshd() {
    mkdir -p "$work/ssh"
    ssh-keygen -q -t ed25519 -N '' -C fleet-controller -f "$work/ssh/id_ed25519"
    cp "$work/ssh/id_ed25519.pub" "$work/ssh/authorized_keys"
    local site
    for site in "${SITES[@]}"; do start_sshd "$site"; done
}

# shellcheck disable=SC2317  # runs from the EXIT trap
teardown() {
    local pid ns
    for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${PIDS[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do ip netns del "$ns" 2>/dev/null || true; done
}
