#!/usr/bin/env bash
# Records the Ansible collection's unit-test fixtures from the real program
# in the lab (tests/lab/lab.sh): standard output of `fwupgrade --json` for
# each command the fixtures' README lists. Run it after the JSON output
# changes, then look at the diff and the units (tests/fleet/ansible_test.sh
# units). Needs root (the lab) and a build:
#   FWUPGRADE_BIN_DIR=build-tests tests/fleet/record_fixtures.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(cd "${FWUPGRADE_BIN_DIR:?}" && pwd)"
fixtures="$here/../../ansible_collections/fwupgrade/routers/tests/unit/fixtures"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

common="ping=yes --discovery --discovery-any --discovery-silent=boot --module=ZEPH0001"
cat > "$work/fixtures.lab" <<LAB
desk 192.168.1.100/16
router normal   192.168.1.1 $common --http --description="Office router v2.0"
router old      192.168.1.2 $common --http --ftp --mode=old --description="Old firmware router v1.0"
router recovery 192.168.1.3 ping=yes --discovery --discovery-any --mode=recovery --tftp --module=ZEPH0001
router picky    192.168.1.4 $common --http --http-upg-reply=alert --description="Picky router v1.0"
router flaky    192.168.1.6 $common --http --http-rom-reset-after=4096 --description="Flaky router v1.0"
router deaf     192.168.1.7 ping=yes --discovery --discovery-any --mode=recovery --tftp --tftp-drop-ack=5 --module=ZEPH0001
LAB
(yes "fixture image" || true) | head -c 100000 > "$work/image.bin"
# A program packaged with an image for ZEPH0001, for the inventory.
"$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/fwupgrade-zeph" \
    --add 0x080E:ZEPH0001.bin:"$work/image.bin" >/dev/null

cat > "$work/record.sh" <<'SH'
set -u
record() {  # <fixture> <arguments...>: one run, its standard output kept
    local name="$1"; shift
    (cd "$WORK" && FWUPGRADE_HEADLESS=1 TEMP="$WORK" XDG_STATE_HOME="$WORK/state" \
        "$BIN/fwupgrade" --json "$@" > "$FIXTURES/$name.jsonl" 2>"$WORK/$name.err")
    echo "$name: exit status $?"
}
record search
record put_http_success put 192.168.1.1 admin null image.bin
record put_image_refused put 192.168.1.4 admin null image.bin
record put_router_not_found put 192.168.1.5 admin null image.bin
record get_success get 192.168.1.1 admin null 0x0 0x10000 office.rom
record get_rom_short get 192.168.1.6 admin null 0x0 0x10000 office.rom
record put_tftp_gave_up --tftp-retries 2 --tftp-timeout 100 put 192.168.1.7 admin null image.bin
(cd "$WORK" && TEMP="$WORK" "$WORK/fwupgrade-zeph" --json --inventory --expect v2.0 \
    > "$FIXTURES/inventory.json" 2>"$WORK/inventory.err")
echo "inventory: exit status $?"
SH
ROUTERSIM="$bin/routersim" "$here/../lab/lab.sh" run "$work/fixtures.lab" -- \
    env WORK="$work" BIN="$bin" FIXTURES="$fixtures" bash "$work/record.sh"
