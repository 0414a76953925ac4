#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Two simulated sites upgraded from one Ansible playbook, over SSH, as a
# fleet is in production:
#
#   tests/fleet/two_sites.sh         (as root; exit 0 passed, 1 failed, 77 skipped)
#
# Everything lives in private namespaces made here (network, mount, PID):
# the outer one is the controller; each site, "north" and "south", has a
# relay namespace reached from the controller over its own link
# (10.200.<n>.2) and, behind it, a LAN bridge with five simulated routers,
# each in a namespace of its own. Both LANs use the same 192.168.1.x
# addresses, as identical branch offices do. North's routers are upgraded
# from a packaged fwupgrade (package:), south's with an image from a relay
# whose default route is on its uplink (the play gives interface:). An sshd runs in each relay
# namespace with its own configuration and host key, and takes only a key
# made for this run. When the script ends the kernel ends every process it
# started; the script then checks that none is left.
#
# Environment:
#   FWUPGRADE_BIN_DIR  where fwupgrade and routersim are (else build/)
#   FLEET_KEEP=<dir>   keep the logs, records and Ansible output there
set -euo pipefail

readonly SKIP=77
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
bin_dir="${FWUPGRADE_BIN_DIR:-$repo/build}"
# The sites' commands run from other folders.
[[ ! -d "$bin_dir" ]] || bin_dir="$(cd "$bin_dir" && pwd)"
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

skip() {
    echo "skipped: $*"
    exit $SKIP
}

outside() {
    [[ $(id -u) -eq 0 ]] || skip "needs root (sshd in the relays' namespaces)"
    local tool
    for tool in ansible-playbook ssh ssh-keygen /usr/sbin/sshd unshare ip; do
        command -v "$tool" >/dev/null || skip "$tool is missing (scripts/ensure-deps.sh --tests installs it)"
    done
    [[ -x "$bin_dir/fwupgrade" && -x "$bin_dir/routersim" && -x "$bin_dir/fwpack" ]] ||
        skip "no fwupgrade, routersim and fwpack in $bin_dir (build them, or set FWUPGRADE_BIN_DIR)"
    unshare --net --mount --pid --fork --kill-child --mount-proc true 2>/dev/null ||
        skip "no private network, mount and PID namespaces here"

    work="$(mktemp -d /tmp/fwfleet.XXXXXX)"
    local status=0
    unshare --net --mount --pid --fork --kill-child --mount-proc --propagation private \
        "$0" --inside "$work" || status=$?
    # The PID namespace is gone: nothing that the run started may remain.
    local left
    left="$(pgrep -a -f -- "$work" || true)"
    if [[ -n "$left" ]]; then
        echo "FAILED: processes left running after the run:"
        echo "$left"
        status=1
    fi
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
# shellcheck source=sites.sh
source "$here/sites.sh"

links="$(ip -o link show | awk -F': ' '{print $2}' | tr '\n' ' ')"
[[ "$links" == "lo " ]] || { echo "refusing to build the sites: this namespace is not fresh ($links)"; exit 2; }
mount --make-rprivate / 2>/dev/null || true
mount -t tmpfs fleet-run /run
mkdir -p /run/netns /run/sshd
chmod 0755 /run/sshd

json_supported || skip "$bin_dir/fwupgrade has no --json result yet (it comes with the JSON result work)"

trap teardown EXIT
build_sites
start_relays_sshd

# shellcheck source=fleet_runs.sh
source "$here/fleet_runs.sh"
run_fleet
