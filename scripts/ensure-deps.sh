#!/usr/bin/env bash
# Installs, from Debian packages, whatever the build and the tests need and
# this machine lacks. Needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++            # the build
    qt6-base-dev                     # Qt 6 Core and Widgets
    libgtest-dev                     # GoogleTest
    iproute2 util-linux              # private network namespaces for the lab
    xvfb xauth                       # a virtual display for looking at the window
    vsftpd                           # a standard FTP server our FTP client is checked against
    clang clang-format clang-tidy    # tests only: fuzzing, the format and lint checks
)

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
# Packages such as vsftpd would start a system service on install; the tests
# start their own instances, so keep services from starting meanwhile.
guard=""
if [ ! -e /usr/sbin/policy-rc.d ]; then
    guard=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$guard" >/dev/null
    $sudo chmod +x "$guard"
    trap '$sudo rm -f "$guard"' EXIT
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
