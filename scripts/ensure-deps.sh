#!/usr/bin/env bash
# Installs, from Debian packages, what this machine lacks:
#   scripts/ensure-deps.sh           what building and running the program needs
#   scripts/ensure-deps.sh --tests   that, and what the tests need besides
# Needs root (or sudo) only when something is missing. A package that comes
# with a system service (vsftpd) is left with that service disabled and
# stopped: the tests start their own instances.
set -euo pipefail

packages=(
    cmake ninja-build g++            # the build
    qt6-base-dev                     # Qt 6 Core and Widgets
    libsqlite3-dev                   # the history of runs
    libsodium-dev pkg-config         # package digests and signatures
    iproute2 util-linux              # private network namespaces for the lab
)
if [[ "${1:-}" == --tests ]]; then
    packages+=(
        libgtest-dev                 # GoogleTest
        xvfb xauth                   # a virtual display for looking at the window
        vsftpd                       # a standard FTP server our FTP client is checked against
        binutils                     # strip, which fwpack runs
        clang clang-format clang-tidy # fuzzing, the format and lint checks
        lintian devscripts           # the .deb's checks: lintian, hardening-check
        appstream desktop-file-utils # appstreamcli and desktop-file-validate
        bash-completion              # the completions' test drives it
        python3-jsonschema jq        # --json output checked against its schema
        minisign                     # signatures checked against the reference tool
        prometheus                   # promtool checks the inventory's metrics file
        procps                       # ps and pgrep: the batch roads look for runs left behind
    )
    # The Ansible collection's tests: ansible-test sanity and units on Debian's
    # own Python packages (no package index), the recordings checked against
    # the result schema, and the two-site lab driven over SSH.
    packages+=(
        ansible-core pylint pycodestyle yamllint python3-voluptuous
        python3-pytest python3-pytest-xdist python3-pytest-forked python3-pytest-mock python3-mock
        python3-jsonschema python3-venv   # python3-venv: ansible-test makes its environments with it
        openssh-server openssh-client
    )
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Please install as root: apt-get install ${missing[*]}" >&2; exit 1; }
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# Keep services from starting while the packages install.
guard=""
if [ ! -e /usr/sbin/policy-rc.d ]; then
    guard=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$guard" >/dev/null
    $sudo chmod +x "$guard"
    trap '$sudo rm -f "$guard"' EXIT
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

# ... and from starting at the next boot: nothing we installed listens on
# this machine's network unless a test starts it.
for p in "${missing[@]}"; do
    service=""
    for unit in $(dpkg -L "$p" 2>/dev/null | grep -E '^/(usr/)?lib/systemd/system/[^/@]+\.(service|socket)$' || true); do
        unit="${unit##*/}"
        if [ -d /run/systemd/system ]; then
            $sudo systemctl disable --now "$unit" >/dev/null 2>&1 || true
        elif command -v deb-systemd-helper >/dev/null; then
            $sudo deb-systemd-helper disable "$unit" >/dev/null 2>&1 || true
        fi
        service=1
    done
    for script in $(dpkg -L "$p" 2>/dev/null | grep -E '^/etc/init\.d/[^/]+$' || true); do
        name="${script##*/}"
        $sudo update-rc.d "$name" disable >/dev/null 2>&1 || true
        $sudo "$script" stop >/dev/null 2>&1 || true
        service=1
    done
    [ -z "$service" ] || echo "$p: its system service is disabled and stopped (the tests start their own)"
done
