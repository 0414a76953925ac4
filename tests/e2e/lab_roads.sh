#!/usr/bin/env bash
# Whole runs of the real fwupgrade, headless, against simulated routers in
# the lab: each road of an upgrade or a ROM download, and how each failure
# ends. One road per call, in a lab of its own (each lab is its own set of
# namespaces, so roads may run side by side):
#   lab_roads.sh <road>     lab_roads.sh --list
# Exit 77 when this machine cannot make the lab.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lab="$here/../lab/lab.sh"
bin="${FWUPGRADE_BIN_DIR:?}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
out="$work/out"
fail=0
case_name=""

note_fail() { echo "FAIL [$case_name]: $*"; fail=1; grep -v "^qt:" "$out" | tail -15 | sed "s/^/    /"; }
has() { grep -qxF -- "$1" "$out" || note_fail "missing line: $1"; }
lacks() { ! grep -qxF -- "$1" "$out" || note_fail "unexpected line: $1"; }

# run <name> <expected exit> <router line...> -- <fwupgrade program> <arguments...>
run() {
    case_name="$1"; local want="$2"; shift 2
    local labfile="$work/$case_name.lab"
    echo "desk 192.168.1.100/16" > "$labfile"
    while [[ "$1" != "--" ]]; do echo "router $1" >> "$labfile"; shift; done
    shift
    rm -rf "$work/lab" && mkdir -p "$work/lab"
    ROUTERSIM="$bin/routersim" LAB_DIR="$work/lab" "$lab" run "$labfile" -- \
        env FWUPGRADE_HEADLESS=1 TEMP="$work" "$@" >/dev/null 2>"$out"
    local rc=$?
    if [[ $rc -eq 77 ]]; then grep '^lab:' "$out"; exit 77; fi
    [[ $rc -eq $want ]] || note_fail "exit status $rc, expected $want"
    [[ -z "$(ls "$work" | grep '^fwupgrade-')" ]] || note_fail "temporary folder left behind"
}


image="$work/image.bin"
(yes "image bytes" || true) | head -c 50000 > "$image"
normal="normal 192.168.1.1 ping=yes --discovery --discovery-any --discovery-silent=boot"
old="old 192.168.1.1 ping=yes --discovery --discovery-any --discovery-silent=boot --mode=old"

# A package whose settings record runs an automatic upgrade of 192.168.1.1.
auto_package() {
    "$bin/fwpack" settings -o "$work/auto.cfg" --operation put --dst-ip 192.168.1.1 \
        --password admin --flags 0x19 --timeout 3 >/dev/null
    "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/auto-fwupgrade" \
        --add 0x1000:control.cfg:"$work/auto.cfg" --add 0x080D:image.bin:"$image" >/dev/null
}

# New firmware: HTTP.
road_http() {
    run http 0 "$normal --http" -- "$bin/fwupgrade" put 192.168.1.1 admin null "$image"
    has "log: Login password correct in New version"
    has "log: Unsing HTTP upgrade mode to : 192.168.1.1"
    has "log: Upgrade success in New version"
    cmp -s "$image" "$work/lab/normal/http-upgrade-images.bin" || note_fail "router got other bytes"
}

# Old firmware: the login probe turns the run to FTP.
road_old_ftp() {
    run old-ftp 0 "$old --http --ftp" -- "$bin/fwupgrade" put 192.168.1.1 admin null "$image"
    has "log: Unsing FTP upgrade mode to : 192.168.1.1"
    has "log: Unsing FTP upgrade to : 192.168.1.1 success"
    lacks "log: Unsing HTTP upgrade mode to : 192.168.1.1"
    cmp -s "$image" "$work/lab/old/$(basename "$image")" || note_fail "router got other bytes by FTP"
}

# FTP fails: HTTP takes over (and does not go back to FTP).
road_ftp_to_http() {
    run ftp-to-http 0 "$old --http --ftp --ftp-stor-final=451" -- \
        "$bin/fwupgrade" put 192.168.1.1 admin null "$image"
    has "log: Unsing FTP upgrade mode fail : 192.168.1.1"
    has "log: Unsing HTTP upgrade mode to : 192.168.1.1"
    [[ $(grep -c '^log: Unsing FTP upgrade mode to' "$out") -eq 1 ]] || note_fail "FTP tried twice"
}

# Wrong password for a new-firmware router.
road_bad_password() {
    run bad-password 1 "$normal --http" -- "$bin/fwupgrade" put 192.168.1.1 wrong null "$image"
    has "box: Authentication Failed: Incorrect password. Please check and input again!"
    has "status: Your input password is incorrect, please check again."
}

# ROM download by FTP, numbers in hexadecimal and decimal.
road_rom_ftp() {
    run rom-ftp 0 "$normal --http --ftp" -- \
        "$bin/fwupgrade" get 192.168.1.1 admin null 0x1000 4096 "$work/rom-ftp.bin"
    has "log: Try FTP Get Method first..."
    has "log: Get ROM data success"
    [[ $(stat -c %s "$work/rom-ftp.bin" 2>/dev/null) == 4096 ]] || note_fail "ROM file is not 4096 bytes"
    has "log: Data=4096#4096"
}

# ROM download by HTTP when the router has no FTP server, into a path
# longer than the settings record's field.
road_rom_http() {
    mkdir -p "$work/downloads/router-backups"
    local rom="$work/downloads/router-backups/router-rom.bin"
    run rom-http 0 "$normal --http" -- "$bin/fwupgrade" get 192.168.1.1 admin null 0 65536 "$rom"
    has "log: Try to use HTTP Get method."
    [[ $(stat -c %s "$rom" 2>/dev/null) == 65536 ]] || note_fail "ROM file is not 65536 bytes"
}

# A router that sends 1,000 of the 65,536 bytes and resets: a failure, and
# no file that looks like a complete backup.
road_rom_short() {
    local rom="$work/short.bin"
    run rom-short 1 "$normal --http --http-rom-reset-after=1000" -- \
        "$bin/fwupgrade" get 192.168.1.1 admin null 0 65536 "$rom"
    has "log: ROM data short: 1000 of 65536 bytes"
    has "box: Failure: HTTP Get ROM Error"
    [[ ! -e "$rom" ]] || note_fail "a short ROM file under the asked name"
    [[ $(stat -c %s "$rom.partial" 2>/dev/null) == 1000 ]] || note_fail "partial data not kept"
}

# Numbers that cannot be a ROM range: refused with the reason, and the
# router is asked for nothing.
road_rom_range() {
    run rom-range 1 "$normal --http" -- \
        "$bin/fwupgrade" get 192.168.1.1 admin null 0 -5 "$work/range.bin"
    has "log: ROM length -5 refused : a negative number"
    lacks "log: Try FTP Get Method first..."
}

# An output file that cannot be made: refused with the path and the reason.
road_rom_nowhere() {
    run rom-nowhere 1 "$normal --http" -- \
        "$bin/fwupgrade" get 192.168.1.1 admin null 0 16 "$work/missing/rom.bin"
    has "log: cannot create a file beside $work/missing/rom.bin : No such file or directory"
    has "box: Failure: HTTP Get ROM Error"
    lacks "log: Try FTP Get Method first..."
    ls "$work/lab/normal" | grep -q rom && note_fail "the router was asked for ROM data"
}

# An image that cannot be read is found before anything is sent.
road_no_image() {
    run no-image 1 "$normal --http" -- "$bin/fwupgrade" put 192.168.1.1 admin null "$work/none.bin"
    has "log: Upgrade file cannot be sent : $work/none.bin : No such file or directory"
    lacks "log: send login PKT success"
}

# The address asked for does not answer: it stays, and nothing else is
# prepared.
road_not_answering() {
    run not-answering 1 "$normal --http" -- "$bin/fwupgrade" put 192.168.1.30 admin null "$image"
    has "log: Router 192.168.1.30 did not answer the search"
    has "status: Router 192.168.1.30 did not answer the search"
    lacks "log: send login PKT success"
}

# An address that is not one is refused.
road_not_an_address() {
    run not-an-address 1 "$normal --http" -- "$bin/fwupgrade" put 192.168.1.300 admin null "$image"
    has "log: Router address 192.168.1.300 refused : not a dotted IPv4 address (such as 192.168.1.1)"
    lacks "log: send login PKT success"
}

# The settings record's automatic upgrade, stalled: the watchdog fails it.
road_stall() {
    auto_package
    run stall 1 "$normal --http --http-upg-stall" -- "$work/auto-fwupgrade"
    has "log: Set Time out value to : 3"
    has "log: StopCounter : 2"
    has "box: HTTP Upgrade Failure: Upgrade Abnormal Terminate and Please ReRun the program to ReUpgrade"
}

# The same package against a willing router: done, and the program ends.
road_auto() {
    auto_package
    run auto 0 "$normal --http" -- "$work/auto-fwupgrade"
    has "log: Upgrade success in New version"
}

# Router not answering echo.
road_no_echo() {
    run no-echo 1 "normal 192.168.1.1 ping=no --discovery --discovery-any --discovery-silent=boot --http" -- \
        "$bin/fwupgrade" put 192.168.1.1 admin null "$image"
    has "device: 192.168.1.1   IP unreachable"
    lacks "log: send login PKT success"
}

# The settings record names a router that does not answer the search.
road_away() {
    "$bin/fwpack" settings -o "$work/away.cfg" --operation put --dst-ip 192.168.1.30 \
        --password admin --flags 0x19 >/dev/null
    "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/away-fwupgrade" \
        --add 0x1000:control.cfg:"$work/away.cfg" --add 0x080D:image.bin:"$image" >/dev/null
    run away 1 "$normal --http" -- "$work/away-fwupgrade"
    has "log: Router 192.168.1.30 did not answer the search"
    has "status: Router 192.168.1.30 did not answer the search"
    lacks "log: send login PKT success"
}

# An old router whose FTP server refuses the login: the box, and the run
# ends (nothing is left running that would keep the program open).
road_ftp_refused() {
    run ftp-refused 1 "$old --http --ftp --ftp-refuse-login" -- \
        "$bin/fwupgrade" put 192.168.1.1 admin null "$image"
    grep -q '^box: Authentication Failed: ' "$out" || note_fail "no Authentication Failed box"
    lacks "log: Unsing HTTP upgrade mode to : 192.168.1.1"
}

# Section check: an image for another ROM ID is not sent, so the router
# lacks a section of the package.
road_sections() {
    "$bin/fwpack" settings -o "$work/sections.cfg" --operation put --dst-ip 192.168.1.1 \
        --password admin --flags 0x59 >/dev/null
    "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/sections-fwupgrade" \
        --add 0x1000:control.cfg:"$work/sections.cfg" \
        --add 0x0816:OTHER0001.bin:"$image" --add 0x082D:common.bin:"$image" >/dev/null
    run sections 1 "$normal --http --module=ZEPH0001" -- "$work/sections-fwupgrade"
    has "log: Enabled Section ID check."
    has "log: Total section list : AB"
    has "box: Upgrade Warning: Upgrade Not complete, please run this program again !"
}

# A router in recovery mode: three images by TFTP, then the reboot
# request; the automatic run ends by itself. FTP is first in the method
# order, but a router in recovery mode keeps TFTP.
road_tftp() {
    local recovery="recovery 192.168.1.3 ping=yes --discovery --discovery-any --discovery-silent=boot --mode=recovery --tftp"
    "$bin/fwpack" settings -o "$work/tftp.cfg" --operation put --dst-ip 192.168.1.3 \
        --password admin --flags 0x19 --method-order 2 >/dev/null
    head -c 3000 "$image" > "$work/second.bin"
    head -c 1024 "$image" > "$work/third.bin"
    "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/tftp-fwupgrade" \
        --add 0x1000:control.cfg:"$work/tftp.cfg" --add 0x080D:first.bin:"$image" \
        --add 0x080D:second.bin:"$work/second.bin" --add 0x080D:third.bin:"$work/third.bin" >/dev/null
    run tftp 0 "$recovery" -- "$work/tftp-fwupgrade"
    has "log: FTP upgrade method first used."
    has "log: Unsing TFTP upgrade mode to : 192.168.1.3"
    has "log: Total upgrade file count in TFTP mode: 3"
    # The remote name is the extracted file's name.
    cmp -s "$image" "$work/lab/recovery/first.bin.tmp" || note_fail "first image differs"
    cmp -s "$work/second.bin" "$work/lab/recovery/second.bin.tmp" || note_fail "second image differs"
    cmp -s "$work/third.bin" "$work/lab/recovery/third.bin.tmp" || note_fail "third image differs"
    grep -q '^reboot from' "$work/lab/recovery/tftp.log" || note_fail "no reboot request"
}

# TFTP first in the method order with a normal router: TFTP is tried (and
# fails, as a normal router has no boot loader listening).
road_tftp_first() {
    "$bin/fwpack" settings -o "$work/tftp-first.cfg" --operation put --dst-ip 192.168.1.1 \
        --password admin --flags 0x19 --method-order 3 --timeout 4 >/dev/null
    "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/tftp-first-fwupgrade" \
        --add 0x1000:control.cfg:"$work/tftp-first.cfg" --add 0x080D:image.bin:"$image" >/dev/null
    run tftp-first 1 "$normal --http" -- "$work/tftp-first-fwupgrade"
    has "log: TFTP upgrade method first used."
    has "log: Unsing TFTP upgrade mode to : 192.168.1.1"
    lacks "log: Unsing HTTP upgrade mode to : 192.168.1.1"
}

# TFTP over a bad link the router plays: 5 % of DATA lost, every answer 5 ms
# late. With resends the 2 MiB image arrives whole; without them the first
# loss stalls the transfer until the stop timer ends it.
recovery_tftp="recovery 192.168.1.3 ping=yes --discovery --discovery-any --discovery-silent=boot --mode=recovery --tftp"
bad_link="--tftp-loss=5 --tftp-delay=5 --tftp-seed=3"
road_tftp_loss() {
    head -c 2097152 /dev/urandom > "$work/big.bin"
    run tftp-loss 0 "$recovery_tftp $bad_link" -- \
        "$bin/fwupgrade" --tftp-retries 5 --tftp-timeout 100 put 192.168.1.3 admin null "$work/big.bin"
    has "log: Total upgrade file count in TFTP mode: 1"
    grep -q '^log: No answer from router, sending block ' "$out" || note_fail "nothing was resent"
    cmp -s "$work/big.bin" "$work/lab/recovery/big.bin" || note_fail "router got other bytes"
}
road_tftp_loss_plain() {
    head -c 2097152 /dev/urandom > "$work/big.bin"
    run tftp-loss-plain 1 "$recovery_tftp $bad_link" -- \
        "$bin/fwupgrade" put 192.168.1.3 admin null "$work/big.bin"
    has "box: TFTP Upgrade Failure: Recover Not Complete. Please Power OFF and Power ON the router then execution program again !!"
    lacks "log: Total upgrade file count in TFTP mode: 1"
    ! grep -q '^log: No answer from router' "$out" || note_fail "resent without being asked to"
}

# A window of 8 blocks granted by a router 10 ms away: the blocks go to its
# transfer port, in windows.
road_tftp_window() {
    head -c 524288 /dev/urandom > "$work/half.bin"
    run tftp-window 0 "$recovery_tftp --tftp-options=grant --tftp-delay=10" -- \
        "$bin/fwupgrade" --tftp-windowsize 8 --tftp-tsize put 192.168.1.3 admin null "$work/half.bin"
    has "log: Router took the TFTP options: blocks of 512 bytes, 8 at a time"
    cmp -s "$work/half.bin" "$work/lab/recovery/half.bin" || note_fail "router got other bytes"
    grep -q '^granted windowsize=8 tsize=524288$' "$work/lab/recovery/tftp.log" || note_fail "not granted"
}

# Routers that ignore or refuse the options get the plain 512-byte transfer.
road_tftp_fallback() {
    local mode line
    for mode in ignore refuse; do
        line="log: Router ignored the TFTP options: blocks of 512 bytes, one at a time"
        [[ $mode == refuse ]] && line="log: Router refused the TFTP options (error 8: option negotiation refused): plain write request"
        run "tftp-$mode" 0 "$recovery_tftp --tftp-options=$mode" -- \
            "$bin/fwupgrade" --tftp-blksize 1428 --tftp-windowsize 8 put 192.168.1.3 admin null "$image"
        has "$line"
        cmp -s "$image" "$work/lab/recovery/image.bin" || note_fail "router got other bytes"
    done
}

# A time-out byte of 200 reads as -56, a limit of 65,480 seconds.
road_timeout_200() {
    "$bin/fwpack" settings -o "$work/t200.cfg" --operation set --flags 0x19 --timeout -56 >/dev/null
    "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/t200-fwupgrade" \
        --add 0x1000:control.cfg:"$work/t200.cfg" >/dev/null
    run timeout-200 0 "$normal" -- "$work/t200-fwupgrade"
    has "log: Set Time out value to : -56"
}

road="${1:?usage: lab_roads.sh <road> | --list}"
if [[ "$road" == --list ]]; then
    declare -F | sed -n 's/^declare -f road_//p' | tr _ -
    exit 0
fi
declare -F "road_${road//-/_}" >/dev/null || { echo "no road named $road"; exit 2; }
"road_${road//-/_}"
[[ $fail -eq 0 ]] && echo "lab road $road: ok"
exit $fail
