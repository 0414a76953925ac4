#!/usr/bin/env bash
# The program's main job without a router at hand: installs what is missing,
# builds, makes a demo firmware package, appends it to fwupgrade and runs it
# headless where nothing it sends can leave this machine. It prints the
# program's System Log, status texts and what the search found.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target fwupgrade fwpack routersim

demo=build/demo
mkdir -p "$demo"
# The settings a shipped package carries: preset values, FTP first, user release.
build/fwpack settings -o "$demo/control.cfg" --operation set --flags 0x19 --method-order 2
# A recognisable demo image of 64 KiB.
(yes "fwupgrade demo image" || true) | head -c 65536 > "$demo/demo-image.bin"
build/fwpack build --exe build/fwupgrade -o "$demo/fwupgrade" \
    --add 0x1000:control.cfg:"$demo/control.cfg" \
    --add 0x080D:demo-image.bin:"$demo/demo-image.bin"
echo "--- the package appended to $demo/fwupgrade"
build/fwpack list "$demo/fwupgrade"
echo "--- fwupgrade, headless, in a private network namespace"
FWUPGRADE_HEADLESS=1 scripts/isolated.sh "$demo/fwupgrade" "$@"
