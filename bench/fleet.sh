#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The README's fleet playbook at scale: 4 sites of 10 routers each, upgraded
# with serial: 10 from a packaged fwupgrade on each site's relay, over SSH.
# Prints how long the play took (and each batch), the outcomes, and the
# peak memory (resident set) of every fwupgrade run on a relay, with how
# many ran at once there.
#
#   bench/fleet.sh          (as root; exit 0 when the run went as set up)
#
# The sites are tests/fleet/sites.sh's, in private namespaces made here
# (network, mount, PID), 10 routers behind each relay: 4 normal (HTTP), 3 old
# firmware (FTP) and 3 in recovery (TFTP). Two fail: east's second router
# refuses the image, west's sixth has another password. Two relays (south
# and west) have their default route on their uplink; the inventory gives
# them lan_interface, which the README's playbook passes as interface.
# Routers that take the image reboot into v2.0 after a short silence.
#
# The playbook is the README's own (section "Upgrading many routers"),
# taken from it with serial 10 and the package's path on the relays. Each
# fwupgrade the play starts on a relay runs under a small wrapper that
# records its peak resident set (getrusage of the child) and its span.
#
# Environment:
#   FWUPGRADE_BIN_DIR  fwupgrade, fwpack and routersim (default: the
#                      benchmark's build, $BENCH_BUILD, as bench/run.sh
#                      makes it). A sanitizer build's memory says little.
#   FLEET_KEEP=<dir>   keep the logs, records and Ansible output there
set -euo pipefail

readonly SKIP=77
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
fleet="$repo/tests/fleet"
bin_dir="${FWUPGRADE_BIN_DIR:-${BENCH_BUILD:-/tmp/fw-bench}}"
[[ ! -d "$bin_dir" ]] || bin_dir="$(cd "$bin_dir" && pwd)"
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

skip() {
    echo "skipped: $*"
    exit $SKIP
}

outside() {
    [[ $(id -u) -eq 0 ]] || skip "needs root (sshd in the relays' namespaces)"
    local tool
    for tool in ansible-playbook ssh ssh-keygen /usr/sbin/sshd unshare ip python3; do
        command -v "$tool" >/dev/null || skip "$tool is missing (scripts/ensure-deps.sh --tests installs it)"
    done
    local program
    for program in fwupgrade routersim fwpack; do
        [[ -x "$bin_dir/$program" ]] || skip "no $program in $bin_dir (set FWUPGRADE_BIN_DIR)"
    done
    unshare --net --mount --pid --fork --kill-child --mount-proc true 2>/dev/null ||
        skip "no private network, mount and PID namespaces here"
    work="$(mktemp -d /tmp/fwfleet-bench.XXXXXX)"
    local status=0
    unshare --net --mount --pid --fork --kill-child --mount-proc --propagation private \
        "$0" --inside "$work" || status=$?
    if [[ -n "${FLEET_KEEP:-}" ]]; then
        mkdir -p "$FLEET_KEEP"
        cp -r "$work"/. "$FLEET_KEEP"/
        echo "kept in $FLEET_KEEP"
    fi
    rm -rf "$work"
    exit $status
}

if [[ "${1:-}" != --inside ]]; then
    outside
fi

# ---- inside the private namespaces --------------------------------------------

work="$2"
SITES=(east north south west)
UPLINK_DEFAULT=(south west)
ROUTERS=()
declare -A ADDRESS=()
for i in $(seq 10); do
    ROUTERS+=("$(printf 'r%02d' "$i")")
    ADDRESS[$(printf 'r%02d' "$i")]="192.168.1.$i"
done
# The relays find fwupgrade (the wrapper below) on their PATH, as a
# relay with the .deb installed does.
RELAY_SETENV="PATH=$work/bin:/usr/bin:/bin"
# shellcheck source=../tests/fleet/sites.sh
source "$fleet/sites.sh"

# Which router plays what: r01-r04 normal, r05-r07 old firmware, r08-r10
# in recovery; two of them fail.
router_args() {
    local site="$1" name="$2" n who
    n=$((10#${name#r}))
    who="$(capitalized "$site")"
    ROUTER_ARGS=(--address="${ADDRESS[$name]}" --module=ZEPH0001 --discovery --discovery-any)
    local reboot=(--reboot=new --reboot-silence=2 --reboot-echo "--reboot-description=$who $name v2.0")
    if ((n <= 4)); then
        ROUTER_ARGS+=(--http "--description=$who $name v1.0" "${reboot[@]}")
    elif ((n <= 7)); then
        ROUTER_ARGS+=(--http --ftp --mode=old "--description=$who $name v1.0" "${reboot[@]}")
    else
        ROUTER_ARGS+=(--tftp --http --mode=recovery "--description=$who $name v2.0")
    fi
    [[ "$site-$name" != east-r02 ]] || ROUTER_ARGS+=(--http-upg-reply=alert)
    [[ "$site-$name" != west-r06 ]] || ROUTER_ARGS+=(--password=other)
}

links="$(ip -o link show | awk -F': ' '{print $2}' | tr '\n' ' ')"
[[ "$links" == "lo " ]] || { echo "refusing to build the sites: this namespace is not fresh ($links)"; exit 2; }
mount --make-rprivate / 2>/dev/null || true
mount -t tmpfs fleet-run /run
mkdir -p /run/netns /run/sshd
chmod 0755 /run/sshd

trap teardown EXIT
started=$SECONDS
build_sites
start_relays_sshd
say "4 sites, 40 routers and 4 relays up after $((SECONDS - started)) s"

# The package, and the wrappers that measure each run.
controller="$work/controller"
mkdir -p "$work/bin" "$controller/home" "$controller/tmp" "$work/cp" "$work/runs"
head -c 100000 /dev/urandom >"$work/image.bin"
"$bin_dir/fwpack" build --exe "$bin_dir/fwupgrade" -o "$work/office-2.0.real" \
    --add "0x080D:office-2.0.bin:$work/image.bin" >/dev/null
write_wrapper() {  # <path> <program it runs>
    cat >"$1" <<EOF
#!/usr/bin/python3
import json, os, resource, subprocess, sys, time
started = time.time()
status = subprocess.call(['$2'] + sys.argv[1:])
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
with open(os.path.join('$work/runs', '%d.json' % os.getpid()), 'w') as f:
    json.dump(dict(program='$2', args=sys.argv[1:], relay=os.environ.get('XDG_STATE_HOME', ''),
                   start=started, end=time.time(), maxrss_kib=usage.ru_maxrss, status=status), f)
sys.exit(status)
EOF
    chmod 0755 "$1"
}
write_wrapper "$work/bin/fwupgrade" "$bin_dir/fwupgrade"
write_wrapper "$work/office-2.0" "$work/office-2.0.real"

# The inventory: each site's ten routers together, so a batch of ten is one
# site's, all at once on its relay.
{
    echo "all:"
    echo "  vars: {ansible_python_interpreter: /usr/bin/python3}"
    echo "  children:"
    echo "    relays:"
    echo "      vars: {ansible_user: root, ansible_ssh_private_key_file: $work/ssh/id_ed25519, ansible_remote_tmp: $work/remote-tmp}"
    echo "      hosts:"
    for site in "${SITES[@]}"; do
        extra=""
        [[ " ${UPLINK_DEFAULT[*]} " != *" $site "* ]] || extra=", lan_interface: lan0"
        echo "        relay-$site: {ansible_host: 10.200.$(site_number "$site").2$extra}"
    done
    echo "    routers:"
    echo "      vars: {router_password: admin}"
    echo "      hosts:"
    for site in "${SITES[@]}"; do
        for name in "${ROUTERS[@]}"; do
            echo "        $site-$name: {router_address: ${ADDRESS[$name]}, relay: relay-$site}"
        done
    done
} >"$controller/inventory.yml"

# The README's playbook, as it stands there, with serial 10 and this package.
python3 - "$repo/README.md" "$work/office-2.0" >"$controller/upgrade.yml" <<'EOF'
import re, sys
text = open(sys.argv[1], encoding='utf-8').read()
block = re.search(r'```yaml\n# upgrade\.yml\n(.*?)```', text, re.S).group(1)
assert 'serial: 5 ' in block and '/opt/fwupgrade/office-2.0' in block, block
sys.stdout.write(block.replace('serial: 5 ', 'serial: 10').replace('/opt/fwupgrade/office-2.0', sys.argv[2]))
EOF

cat >"$controller/ansible.cfg" <<EOF
[defaults]
forks = 10
callbacks_enabled = fleet_report
callback_plugins = $fleet/callback_plugins
retry_files_enabled = false
collections_paths = $repo
local_tmp = $controller/tmp
host_key_checking = true
deprecation_warnings = false

[ssh_connection]
ssh_args = -o ControlMaster=auto -o ControlPersist=120s -o UserKnownHostsFile=$work/ssh/known_hosts -o StrictHostKeyChecking=yes -o IdentitiesOnly=yes -o BatchMode=yes
control_path_dir = $work/cp
pipelining = true
EOF

say "running the README's playbook with serial: 10 over 40 routers"
play_started="$(date +%s.%N)"
status=0
ANSIBLE_CONFIG="$controller/ansible.cfg" HOME="$controller/home" FLEET_REPORT="$controller/run.json" \
    ansible-playbook -i "$controller/inventory.yml" "$controller/upgrade.yml" \
    >"$controller/run.log" 2>&1 || status=$?
play_ended="$(date +%s.%N)"
say "ansible-playbook ended with $status"

python3 "$here/fleet_figures.py" "$controller/run.json" "$work/runs" "$play_started" "$play_ended" "$status" ||
    { tail -40 "$controller/run.log"; exit 1; }
