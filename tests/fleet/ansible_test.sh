#!/usr/bin/env bash
# Runs ansible-test on the fwupgrade.routers collection, the way collections
# test themselves, with Debian's packages only:
#   tests/fleet/ansible_test.sh sanity|units [ansible-test options...]
# ansible-test insists on a folder named ansible_collections/<ns>/<name>
# and writes its results beside the code, so it runs on a copy in a
# temporary folder. Exit 77 (skipped) when ansible-test is not installed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
collection="$here/../../ansible_collections/fwupgrade/routers"
command="${1:?usage: ansible_test.sh sanity|units [options...]}"
shift

# Debian's own Python and ansible-test, whatever python3 comes first in PATH.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
if [[ ! -x /usr/bin/ansible-test ]] || ! /usr/bin/python3 -c 'import ansible_test' 2>/dev/null; then
    echo "skipped: ansible-test is not installed (scripts/ensure-deps.sh --tests installs ansible-core)"
    exit 77
fi
python_version="$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')"

work="$(mktemp -d "${TMPDIR:-/tmp}/fwupgrade-ansible-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ansible_collections/fwupgrade"
cp -r "$collection" "$work/ansible_collections/fwupgrade/routers"
rm -rf "$work/ansible_collections/fwupgrade/routers/tests/output"
cd "$work/ansible_collections/fwupgrade/routers"
# Its own home, so that its cached environments never mix with a user's.
export HOME="$work/home"
mkdir -p "$HOME"
/usr/bin/python3 "$here/debian_ansible_test.py" "$command" --local --python "$python_version" --color no "$@"
