#!/usr/bin/env bash
# The program's main job without a router at hand: installs what is missing,
# builds, makes a demo firmware package (settings, a start-up message, an
# image) and appends it to fwupgrade, then runs it in the lab: a private LAN
# of simulated routers (normal, old firmware, recovery mode) that nothing
# outside this machine can see. The package asks for an automatic upgrade of
# the normal router, so the program searches, finds the routers, upgrades
# that one over HTTP and ends. With a display you watch the window; without
# one it runs headless and prints its log, status texts and devices.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-deps.sh
cmake -S . -B build -G Ninja -DFWUPGRADE_TESTS=OFF >/dev/null
cmake --build build --target fwupgrade fwpack routersim

demo=build/demo
mkdir -p "$demo"
# Automatic upgrade of the lab's normal router; its web password is "admin".
build/fwpack settings -o "$demo/control.cfg" --operation put --dst-ip 192.168.1.1 \
    --password admin --flags 0x19
printf '%s\n' '{\rtf1\ansi{\colortbl;\red0\green0\blue160;}' \
    '\qc\b\fs28 fwupgrade demo\b0\par' \
    '\cf1 This package upgrades the lab'"'"'s normal router over HTTP.\par}' > "$demo/hello.rtf"
build/fwpack message -o "$demo/hello.msg" --name Hello --caption "Demo package" \
    --text "$demo/hello.rtf" --live-time 20 --skip-tftp --skip-ftp --color 0xE0FFFF --steady
(yes "fwupgrade demo image" || true) | head -c 65536 > "$demo/demo-image.bin"
build/fwpack build --exe build/fwupgrade -o "$demo/fwupgrade" \
    --add 0x1000:control.cfg:"$demo/control.cfg" \
    --add 0x0401:Hello:"$demo/hello.msg" \
    --add 0x080D:demo-image.bin:"$demo/demo-image.bin"
echo "--- the package appended to $demo/fwupgrade"
build/fwpack list "$demo/fwupgrade"

export LAB_DIR="$PWD/build/lab-run"
rm -rf "$LAB_DIR"
mode=(env FWUPGRADE_HEADLESS=1)
[[ -n "${DISPLAY:-}" ]] && mode=(env)
echo "--- fwupgrade in the lab (routers: tests/lab/three-routers.lab)"
set +e
ROUTERSIM="$PWD/build/routersim" tests/lab/lab.sh run tests/lab/three-routers.lab -- \
    "${mode[@]}" "$demo/fwupgrade" "$@"
rc=$?
set -e
if [[ $rc -eq 77 ]]; then
    echo "--- no lab on this machine: fwupgrade alone, in a private network namespace"
    FWUPGRADE_HEADLESS=1 scripts/isolated.sh "$demo/fwupgrade" "$@"
    exit
fi
echo "--- fwupgrade ended with status $rc; what the normal router received:"
ls -l "$LAB_DIR/normal" | sed 's/^/  /'
if cmp -s "$demo/demo-image.bin" "$LAB_DIR/normal/http-upgrade-images.bin"; then
    echo "  the image arrived byte for byte"
fi
exit $rc
