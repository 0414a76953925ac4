#!/usr/bin/env bash
# Whole runs of the real fwupgrade, headless, against simulated routers in
# the lab: each road of an upgrade or a ROM download, and how each failure
# ends. Every road runs with --json: its standard error must say what the
# road expects, and its standard output must be JSON Lines that fit
# docs/fwupgrade-result.schema.json and end with the one result whose
# outcome.kind is the road's (check_json.py, with python3-jsonschema).
# One road per call, in a lab of its own (each lab is its own set of
# namespaces, so roads may run side by side):
#   lab_roads.sh <road>     lab_roads.sh --list
# Exit 77 when this machine cannot make the lab.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lab="$here/../lab/lab.sh"
bin="${FWUPGRADE_BIN_DIR:?}"
work="$(mktemp -d)"
trap '[[ -n "${KEEP_WORK:-}" ]] || rm -rf "$work"' EXIT
out="$work/out"
json="$work/json"
schema="$here/../../docs/fwupgrade-result.schema.json"
fail=0
case_name=""

# How each road ends, as its result says it.
declare -A kind_of=(
    [http]=success [old-ftp]=success [ftp-to-http]=success [bad-password]=password_refused
    [rom-ftp]=success [rom-http]=success [rom-short]=rom_short [rom-range]=refused_input
    [rom-nowhere]=local_error [no-image]=local_error [not-answering]=router_not_found
    [not-an-address]=refused_input [stall]=stalled [auto]=success [no-echo]=not_answering
    [away]=router_not_found [ftp-refused]=password_refused [sections]=transfer_failed
    [tftp]=success [tftp-first]=stalled [timeout-200]=success
    [cancel]=cancelled [bad-package]=local_error [qt-noise]=success
    [rom-package]=success [rom-package-text]=success [tftp-beside-web-image]=success
    [rom-nohup]=success [backup]=success [backup-short]=rom_short [tftp-loss]=success [tftp-loss-plain]=stalled [tftp-window]=success
    [tftp-ignore]=success [tftp-refuse]=success
    [ftp-first-bad-password]=password_refused [ftp-429]=transfer_failed
    [ftp-429-split]=transfer_failed [ftp-429-bytes]=transfer_failed [ftp-429-lf]=transfer_failed
    [ftp-429-with-150]=transfer_failed [ftp-425]=transfer_failed [ftp-421-greeting]=transfer_failed
    [ftp-421-stor]=transfer_failed [ftp-reset]=transfer_failed [rom-endless-greeting]=transfer_failed
    [no-ping-http]=success [no-ping-tftp]=success [no-ping-away]=router_not_found [lock-fifo]=success
    [tftp-gave-up]=transfer_failed [stall-put]=stalled
    [package-unused]=refused_input [package-images]=success
)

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
    # --json goes before the operation word, right after the program.
    local cmd=() word placed=0
    for word in "$@"; do
        cmd+=("$word")
        if [[ $placed -eq 0 && "$word" == *fwupgrade ]]; then cmd+=(--json); placed=1; fi
    done
    # A run that never ends is cut off (status 124) rather than left to the
    # test's own time-out, so the road says what went wrong.
    ROUTERSIM="$bin/routersim" LAB_DIR="$work/lab" "$lab" run "$labfile" -- \
        timeout -k 5 "${RUN_LIMIT:-90}" env FWUPGRADE_HEADLESS=1 TEMP="$work" \
        XDG_STATE_HOME="$work/state" "${cmd[@]}" >"$json" 2>"$out"
    local rc=$?
    if [[ $rc -eq 77 ]]; then grep '^lab:' "$out"; exit 77; fi
    [[ $rc -ne 124 ]] || note_fail "still running after ${RUN_LIMIT:-90} s"
    [[ $rc -eq $want ]] || note_fail "exit status $rc, expected $want"
    [[ -z "$(ls "$work" | grep '^fwupgrade-')" ]] || note_fail "temporary folder left behind"
    # Qt has nothing to say to a run without a window.
    ! grep -q '^qt: ' "$out" ||
        note_fail "Qt spoke: $(grep -m1 '^qt: ' "$out")"
    # Runs started through a shell of their own keep their human lines.
    if ((placed)); then check_json "$rc"; fi
}

# The road's standard output against the schema and the road's outcome.
check_json() {
    local said
    said="$(python3 "$here/check_json.py" "$schema" "$json" --kind "${kind_of[$case_name]:-none}" \
        --exit "$1" --secret admin 2>&1)" || note_fail "standard output: $said"
}
# result_is <jq filter on the result> <its expected compact JSON>
result_is() {
    local got
    got="$(jq -c "select(.type == \"result\") | $1" "$json" 2>&1)"
    [[ "$got" == "$2" ]] || note_fail "result $1 is $got, expected $2"
}
sha() { sha256sum "$1" | cut -c1-64; }
# advised <id> [text]: the result's first advice is <id> (with those words,
# when given), and standard error has its line.
advised() {
    result_is '.advice[0].id' "\"$1\""
    local text
    text="$(jq -r 'select(.type == "result") | .advice[0].text' "$json")"
    [[ -z "${2:-}" || "$text" == "$2" ]] || note_fail "advice says \"$text\", expected \"$2\""
    has "advice: $text"
}


image="$work/image.bin"
(yes "image bytes" || true) | head -c 50000 > "$image"
normal="normal 192.168.1.1 ping=yes --discovery --discovery-any --discovery-silent=boot"
old="old 192.168.1.1 ping=yes --discovery --discovery-any --discovery-silent=boot --mode=old"

# A package whose settings record runs an automatic upgrade of 192.168.1.1.
# Extra arguments: more records.
auto_package() {
    "$bin/fwpack" settings -o "$work/auto.cfg" --operation put --dst-ip 192.168.1.1 \
        --password admin --flags 0x19 --timeout 3 >/dev/null
    "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/auto-fwupgrade" \
        --add 0x1000:control.cfg:"$work/auto.cfg" --add 0x080D:image.bin:"$image" "$@" >/dev/null
}
# advice_record <file> <id> <words> [--rom-id ROMID]: a package's own advice.
advice_record() {
    local file="$1" id="$2" words="$3"
    shift 3
    printf '%s\n' "$words" > "$file.txt"
    "$bin/fwpack" advice -o "$file" --id "$id" --text "$file.txt" "$@" || note_fail "fwpack advice failed"
}

# New firmware: HTTP. The password is in none of the program's streams
# (standard error, FWUPGRADE_LOG, standard output): only the window shows it.
# A run without a window loads no window system: a platform that does not
# exist is never asked for.
road_http() {
    run http 0 "$normal --http" -- env FWUPGRADE_LOG="$work/http.log" QT_QPA_PLATFORM=nonexistent \
        "$bin/fwupgrade" put 192.168.1.1 admin null "$image"
    has "log: Set password = ******** in parameter input"
    grep -qxF "Set password = ******** in parameter input" "$work/http.log" || note_fail "FWUPGRADE_LOG lacks the password line"
    ! grep -q admin "$out" "$work/http.log" "$json" || note_fail "the password is written: $(grep -h admin "$out" "$work/http.log" "$json" | head -1)"
    has "log: Login password correct in New version"
    has "log: Unsing HTTP upgrade mode to : 192.168.1.1"
    has "log: Upgrade success in New version"
    cmp -s "$image" "$work/lab/normal/http-upgrade-images.bin" || note_fail "router got other bytes"
    result_is '[.operation, .method, .methodsTried, .bytesSent, .router.address, .router.kind]' \
        '["put","HTTP",["HTTP"],50000,"192.168.1.1","normal"]'
    result_is '.images' "[{\"bytes\":50000,\"name\":\"image.bin\",\"sections\":\"\",\"sha256\":\"$(sha "$image")\",\"verified\":false}]"
    result_is '[.phases[].name] | index("http") > 0' 'true'
    grep -q '^{"done":50000,"total":50000,"type":"progress"}$' "$json" || note_fail "no progress event at the end"
}

# Old firmware: the login probe turns the run to FTP.
road_old_ftp() {
    run old-ftp 0 "$old --http --ftp" -- env QT_QPA_PLATFORM=nonexistent "$bin/fwupgrade" put 192.168.1.1 admin null "$image"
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
    result_is '[.method, .methodsTried]' '["HTTP",["HTTP","FTP","HTTP"]]'
}

# Wrong password for a new-firmware router.
road_bad_password() {
    run bad-password 1 "$normal --http" -- "$bin/fwupgrade" put 192.168.1.1 wrong null "$image"
    has "box: Authentication Failed: Incorrect password. Please check and input again!"
    has "status: Your input password is incorrect, please check again."
    # The box is an event on standard output and a line on standard error, never text on stdout.
    grep -qxF '{"answer":"OK","buttons":["OK"],"caption":"Authentication Failed","text":"Incorrect password. Please check and input again!","type":"box"}' \
        "$json" || note_fail "no box event"
    ! grep -q '"wrong"\|= wrong ' "$json" || note_fail "the password is on standard output"
    advised login.password
}

# ROM download by FTP, numbers in hexadecimal and decimal.
road_rom_ftp() {
    run rom-ftp 0 "$normal --http --ftp" -- \
        "$bin/fwupgrade" get 192.168.1.1 admin null 0x1000 4096 "$work/rom-ftp.bin"
    has "log: Try FTP Get Method first..."
    has "log: Get ROM data success"
    [[ $(stat -c %s "$work/rom-ftp.bin" 2>/dev/null) == 4096 ]] || note_fail "ROM file is not 4096 bytes"
    has "log: Data=4096#4096"
    result_is '.rom' "{\"bytes\":4096,\"file\":\"$work/rom-ftp.bin\",\"length\":4096,\"partialKept\":false,\"sha256\":\"$(sha "$work/rom-ftp.bin")\",\"start\":4096}"
    result_is '[.operation, .method, .bytesSent]' '["get","FTP",0]'
}

# --backup before an upgrade: the router's records show the ROM request
# before the upload, and the result names the backup.
road_backup() {
    local rom="$work/backup.rom" order
    run backup 0 "$normal --http" -- \
        "$bin/fwupgrade" --backup "$rom" 0 4096 put 192.168.1.1 admin null "$image"
    has "log: Upgrade success in New version"
    [[ $(stat -c %s "$rom" 2>/dev/null) == 4096 ]] || note_fail "backup is not 4096 bytes"
    cmp -s "$image" "$work/lab/normal/http-upgrade-images.bin" || note_fail "router got other bytes"
    order=$(find "$work/lab/normal" -name 'http-*.bin' -printf '%f\n' | sort |
        sed -n 's/^http-[0-9]*-\(rom\|upg\)\.bin$/\1/p' | paste -sd' ')
    [[ "$order" == "rom upg" ]] || note_fail "router's requests: '$order', expected 'rom upg'"
    result_is '.backup' "{\"bytes\":4096,\"file\":\"$rom\",\"length\":4096,\"partialKept\":false,\"sha256\":\"$(sha "$rom")\",\"start\":0}"
    result_is '[.phases[].name] | index("backing_up") < index("http")' 'true'
}

# A backup that breaks off: no image byte leaves, what arrived is kept as
# .partial, and the run ends as a short ROM read.
road_backup_short() {
    local rom="$work/short-backup.rom"
    run backup-short 1 "$normal --http --http-rom-reset-after=1000" -- \
        "$bin/fwupgrade" --backup "$rom" 0 4096 put 192.168.1.1 admin null "$image"
    [[ ! -e "$rom" ]] || note_fail "a short backup under the asked name"
    [[ $(stat -c %s "$rom.partial" 2>/dev/null) == 1000 ]] || note_fail "partial backup not kept"
    find "$work/lab/normal" -name 'http-*-upg.bin' | grep -q . && note_fail "the router was sent an upload"
    [[ ! -e "$work/lab/normal/http-upgrade-images.bin" ]] || note_fail "the router got image bytes"
    result_is '[.backup.partialKept, .backup.bytes, .bytesSent]' '[true,1000,0]'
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
    result_is '[.rom.partialKept, .rom.bytes, .method]' '[true,1000,"HTTP"]'
}

# Two runs at once from one desk against two routers, as a relay host that
# upgrades several routers does: both end well and each router holds
# exactly its own image, round after round (PARALLEL_ROUNDS, default 20;
# a router in recovery mode leaves it on the reboot request, so each round
# has a lab of its own).
parallel_router() {  # <name> <address> <kind>
    local common="ping=yes --discovery --discovery-any --discovery-silent=boot"
    case $3 in
        http) echo "$1 $2 $common --http" ;;
        tftp) echo "$1 $2 $common --mode=recovery --tftp" ;;
    esac
}
parallel_command() {  # <name> <address> <kind>: the run, as one line for sh
    case $3 in
        http) echo "'$bin/fwupgrade' put $2 admin null '$work/$1.bin'" ;;
        tftp)
            "$bin/fwpack" settings -o "$work/$1.cfg" --operation put --dst-ip "$2" \
                --password admin --flags 0x19 --method-order 2 >/dev/null
            "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/$1-fwupgrade" \
                --add 0x1000:control.cfg:"$work/$1.cfg" --add "0x080D:$1.bin:$work/$1.bin" >/dev/null
            echo "'$work/$1-fwupgrade'" ;;
    esac
}
parallel_received() {  # <name> <kind>
    case $2 in
        http) echo "$work/lab/$1/http-upgrade-images.bin" ;;
        tftp) echo "$work/lab/$1/$1.bin.tmp" ;;
    esac
}
road_parallel() {  # <kind of run a> <kind of run b>
    local rounds=${PARALLEL_ROUNDS:-20} i
    local -A kind=([a]=$1 [b]=$2) addr=([a]=192.168.1.11 [b]=192.168.1.12) cmd
    for r in a b; do
        (yes "image for router $r" || true) | head -c 30000 > "$work/$r.bin"
        cmd[$r]=$(parallel_command $r "${addr[$r]}" "${kind[$r]}")
    done
    # shellcheck disable=SC2016
    local both='eval "$1" >"$3" 2>&1 & a=$!; eval "$2" >"$4" 2>&1 & b=$!
        wait $a; sa=$?; wait $b; sb=$?
        echo "statuses $sa $sb" >&2; [ $sa -eq 0 ] && [ $sb -eq 0 ]'
    for ((i = 1; i <= rounds; i++)); do
        run "parallel-$1-$2-$i" 0 "$(parallel_router a "${addr[a]}" "${kind[a]}")" \
            "$(parallel_router b "${addr[b]}" "${kind[b]}")" -- \
            sh -c "$both" sh "${cmd[a]}" "${cmd[b]}" "$work/run-a.err" "$work/run-b.err"
        for r in a b; do
            cmp -s "$work/$r.bin" "$(parallel_received $r "${kind[$r]}")" ||
                note_fail "router $r does not hold its own image (run $r: ${kind[$r]})"
        done
        if ((fail)); then
            for r in a b; do grep -v '^qt:' "$work/run-$r.err" | tail -8 | sed "s/^/    $r: /"; done
            return
        fi
    done
    echo "parallel $1 + $2: $rounds rounds, both runs ended well and each router got its own image"
}
# Two broadcast searches at once from one desk: both probe from port 68 once
# their boot request is out, and the answers to it (unicast, from routers
# that answer only the boot request or only the crash probe, late as a
# busy boot loader does) must reach both.
road_parallel_search() {
    local rounds=${PARALLEL_ROUNDS:-20}
    local common="ping=yes --discovery --discovery-any --discovery-delay=120"
    # shellcheck disable=SC2016
    local both='for i in $(seq "$1"); do
            fwupgrade >/dev/null 2>"$2/a-$i.err" & a=$!
            fwupgrade >/dev/null 2>"$2/b-$i.err" & b=$!
            wait $a || echo "round $i: run a ended with status $?" >>"$2/ended"
            wait $b || echo "round $i: run b ended with status $?" >>"$2/ended"
        done'
    # Forty searches, two at a time, take the best part of 90 s on a busy
    # machine: the cut-off is for a run that never ends, not a slow one.
    RUN_LIMIT=240 run parallel-search 0 "recovery 192.168.1.11 $common --mode=recovery --discovery-silent=boot" \
        "boot 192.168.1.12 $common --discovery-answers=boot" -- \
        env PATH="$bin:$PATH" sh -c "$both" sh "$rounds" "$work"
    [[ -e "$work/ended" ]] && note_fail "$(cat "$work/ended")"
    local i r want
    for ((i = 1; i <= rounds; i++)); do
        for r in a b; do
            for want in "device: 192.168.1.11   crash" "device: 192.168.1.12"; do
                grep -qxF -- "$want" "$work/$r-$i.err" ||
                    note_fail "round $i, search $r: missing line: $want"
            done
        done
        ((fail)) && return
    done
    echo "parallel search + search: $rounds rounds, each search listed both routers"
}
road_parallel_http_tftp() { road_parallel http tftp; }
road_parallel_tftp_tftp() { road_parallel tftp tftp; }
road_parallel_http_http() { road_parallel http http; }

# Started under nohup (SIGHUP ignored), a ROM read goes on through a
# hang-up and completes; meanwhile no thread but the main one can take a
# fatal signal (bits of SIGHUP, SIGINT, SIGQUIT and SIGTERM in SigBlk).
road_rom_nohup() {
    local rom="$work/nohup.bin"
    # shellcheck disable=SC2016
    local hangup='trap "" HUP; "$@" & p=$!; sleep 1.5
        for t in /proc/$p/task/*; do
            [ "${t##*/}" = "$p" ] && continue
            b=$(sed -n "s/^SigBlk:\t//p" "$t/status")
            [ $((0x$b & 0x4007)) -eq $((0x4007)) ] || echo "thread ${t##*/} ($(cat $t/comm)) takes signals: $b" >&2
        done
        kill -HUP $p; echo "hang-up sent" >&2; wait $p'
    run rom-nohup 0 "$normal --http --http-rom-trickle=50" -- \
        sh -c "$hangup" sh "$bin/fwupgrade" get 192.168.1.1 admin null 0 60 "$rom"
    has "hang-up sent"
    grep -q "takes signals" "$out" && note_fail "a thread other than the main one takes signals"
    [[ $(stat -c %s "$rom" 2>/dev/null) == 60 ]] || note_fail "ROM file is not 60 bytes"
}

# Numbers that cannot be a ROM range: refused with the reason by the ROM
# download itself (the line is still a get: no reset, no LAN search), and
# the router is asked for nothing.
road_rom_range() {
    run rom-range 1 "$normal --http" -- \
        "$bin/fwupgrade" get 192.168.1.1 admin null 0 -5 "$work/range.bin"
    has "log: ROM length -5 refused : a negative number"
    has "box: Failure: HTTP Get ROM Error"
    has "title: Device ROM data download V1.1.0"
    lacks "log: Clear all setting by parameter input error."
    lacks "status: Please Wait for Searching Router..."
    lacks "log: Try FTP Get Method first..."
}

# A get package made without --rom-start (an empty start): read from 0,
# and "4096abc" reads as 4096.
road_rom_package() {
    "$bin/fwpack" settings -o "$work/get.cfg" --operation get --dst-ip 192.168.1.1 \
        --password admin --flags 0x19 --file-name "$work/r.bin" --rom-length 4096 >/dev/null ||
        note_fail "fwpack settings refused the get record"
    "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/get-fwupgrade" \
        --add 0x1000:control.cfg:"$work/get.cfg" >/dev/null
    run rom-package 0 "$normal --http --ftp" -- "$work/get-fwupgrade"
    has "log: Data=0#4096"
    [[ $(stat -c %s "$work/r.bin" 2>/dev/null) == 4096 ]] || note_fail "ROM file is not 4096 bytes"
    run rom-package-text 0 "$normal --http --ftp" -- \
        "$bin/fwupgrade" get 192.168.1.1 admin null "" 4096abc "$work/r2.bin"
    has "log: Data=0#4096"
    [[ $(stat -c %s "$work/r2.bin" 2>/dev/null) == 4096 ]] || note_fail "ROM file is not 4096 bytes"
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

# A packaged program given a put without an image: its own images stay
# unused and the run says that there is nothing to send (the router is
# there); --package-images sends them to the command line's router.
road_package_images() {
    "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/pkg-fwupgrade" \
        --add 0x080D:image.bin:"$image" >/dev/null || note_fail "fwpack build failed"
    run package-unused 1 "$normal --http" -- "$work/pkg-fwupgrade" put 192.168.1.1 admin null
    result_is '.outcome.reason' '"no image to send: a command line without IMAGE leaves the package'"'"'s images unused (--package-images sends them)"'
    result_is '.router.kind' '"normal"'
    lacks "log: send login PKT success"
    [[ ! -e "$work/lab/normal/http-upgrade-images.bin" ]] || note_fail "the router got image bytes"
    advised input.refused
    run package-images 0 "$normal --http" -- "$work/pkg-fwupgrade" --package-images put 192.168.1.1 admin null
    has "log: Sending the package's own images, as --package-images asks"
    has "log: Upgrade success in New version"
    cmp -s "$image" "$work/lab/normal/http-upgrade-images.bin" || note_fail "router got other bytes"
    result_is '[.outcome.kind, .method, .bytesSent, .images[0].name]' '["success","HTTP",50000,"image.bin"]'
}

# The address asked for does not answer: it stays, and nothing else is
# prepared.
road_not_answering() {
    run not-answering 1 "$normal --http" -- "$bin/fwupgrade" put 192.168.1.30 admin null "$image"
    has "log: Router 192.168.1.30 did not answer the search"
    has "status: Router 192.168.1.30 did not answer the search"
    lacks "log: send login PKT success"
    advised recovery.no_reply
}

# An address that is not one is refused.
road_not_an_address() {
    run not-an-address 1 "$normal --http" -- "$bin/fwupgrade" put 192.168.1.300 admin null "$image"
    has "log: Router address 192.168.1.300 refused : not a dotted IPv4 address (such as 192.168.1.1)"
    lacks "log: send login PKT success"
}

# The settings record's automatic upgrade, stalled: the watchdog fails it.
# The package's advice for another ROM ID is not this router's: the
# generic words stand.
road_stall() {
    advice_record "$work/other.advice" transfer.stalled "Words for another model." --rom-id ZEPH0002
    auto_package --add 0x4000:advice-other:"$work/other.advice"
    run stall 1 "$normal --http --http-upg-stall" -- "$work/auto-fwupgrade"
    has "log: Set Time out value to : 3"
    has "log: StopCounter : 2"
    has "box: HTTP Upgrade Failure: Upgrade Abnormal Terminate and Please ReRun the program to ReUpgrade"
    result_is '[.operation, .outcome.kind]' '["upgrade","stalled"]'
    advised transfer.stalled
    lacks "advice: Words for another model."
}

# A put whose upload is sent whole but never gets its verdict: the watchdog
# fails it, and the result still names its operation.
road_stall_put() {
    run stall-put 1 "$normal --http --http-upg-reply=hang" -- "$bin/fwupgrade" put 192.168.1.1 admin null "$image"
    has "box: HTTP Upgrade Failure: Upgrade Abnormal Terminate and Please ReRun the program to ReUpgrade"
    result_is '[.operation, .method, .outcome.kind]' '["put","HTTP","stalled"]'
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

# An automatic put with FTP first in the method order, with <password>.
ftp_first_package() {
    "$bin/fwpack" settings -o "$work/ftp-first.cfg" --operation put --dst-ip 192.168.1.1 \
        --password "$1" --flags 0x19 --method-order 2 >/dev/null
    "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/ftp-first-fwupgrade" \
        --add 0x1000:control.cfg:"$work/ftp-first.cfg" --add 0x080D:image.bin:"$image" >/dev/null
}

# FTP first, no FTP server, and a wrong password for the web server the run
# falls back to: the box, and the unattended run ends.
road_ftp_first_bad_password() {
    ftp_first_package wrong
    run ftp-first-bad-password 1 "$normal --http" -- "$work/ftp-first-fwupgrade"
    has "log: Unsing FTP upgrade mode fail : 192.168.1.1"
    has "box: Authentication Failed: Incorrect password. Please check and input again!"
}

# Old firmware whose FTP upload fails in one of the ways routers fail, with
# no web server to fall back to: the unattended run ends, failed.
#   ftp_fails <road> <routersim FTP options...>
ftp_fails() {
    local name="$1"
    shift
    ftp_first_package admin
    run "$name" 1 "$old --ftp $*" -- "$work/ftp-first-fwupgrade"
    has "log: Unsing FTP upgrade mode to : 192.168.1.1"
    has "log: Unsing FTP upgrade mode fail : 192.168.1.1"
    lacks "log: Unsing FTP upgrade to : 192.168.1.1 success"
}
road_ftp_429() { ftp_fails ftp-429 --ftp-stor-final=429; }
road_ftp_429_split() { ftp_fails ftp-429-split --ftp-stor-final=429 --ftp-stor-final-shape=split; }
road_ftp_429_bytes() { ftp_fails ftp-429-bytes --ftp-stor-final=429 --ftp-stor-final-shape=bytes; }
road_ftp_429_lf() { ftp_fails ftp-429-lf --ftp-stor-final=429 --ftp-stor-final-shape=lf; }
road_ftp_429_with_150() { ftp_fails ftp-429-with-150 --ftp-stor-final=429 --ftp-stor-final-shape=with150; }
road_ftp_425() { ftp_fails ftp-425 --ftp-stor-reply=425; }
road_ftp_421_greeting() { ftp_fails ftp-421-greeting --ftp-greeting=refuse; }
road_ftp_421_stor() { ftp_fails ftp-421-stor --ftp-stor-reply=421; }
road_ftp_reset() { ftp_fails ftp-reset --ftp-stor-reset-after=20000; }

# A ROM read whose FTP greeting never ends, from a router without a web
# server: the read gives up and the program ends, failed.
road_rom_endless_greeting() {
    # A reply's whole bound is a minute from its first line; no QUIT (whose
    # answer would be buried the same way) follows it.
    local first last
    RUN_LIMIT=90 run rom-endless-greeting 1 "$normal --ftp --ftp-greeting=endless" -- \
        env FWUPGRADE_LOG="$work/endless.log" FWUPGRADE_LOG_TIME=1 \
        "$bin/fwupgrade" get 192.168.1.1 admin null 0 4096 "$work/endless.bin"
    has "log: Try FTP Get Method first..."
    has "log: FTP error : Reply Timed out"
    [[ ! -e "$work/endless.bin" ]] || note_fail "a ROM file from a router that sent none"
    # The greeting's lines are not logged: from the line said just before
    # the connection (the router greets at once) to the failure.
    first="$(grep -m1 ' Try FTP Get Method first' "$work/endless.log" | cut -d' ' -f1)"
    last="$(grep -m1 ' FTP error : Reply Timed out' "$work/endless.log" | cut -d' ' -f1)"
    if [[ -z "$first" || -z "$last" ]]; then
        note_fail "the log lacks the FTP attempt or its end"
    else
        local took
        took="$(echo "$last - $first" | bc)"
        echo "rom-endless-greeting: the FTP read gave up ${took} s after it began"
        (($(echo "$took < 62" | bc))) || note_fail "the FTP read gave up $took s after it began"
    fi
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
    run tftp 0 "$recovery" -- env QT_QPA_PLATFORM=nonexistent "$work/tftp-fwupgrade"
    has "log: FTP upgrade method first used."
    has "log: Unsing TFTP upgrade mode to : 192.168.1.3"
    has "log: Total upgrade file count in TFTP mode: 3"
    # The remote name is the extracted file's name.
    cmp -s "$image" "$work/lab/recovery/first.bin.tmp" || note_fail "first image differs"
    cmp -s "$work/second.bin" "$work/lab/recovery/second.bin.tmp" || note_fail "second image differs"
    cmp -s "$work/third.bin" "$work/lab/recovery/third.bin.tmp" || note_fail "third image differs"
    grep -q '^reboot from' "$work/lab/recovery/tftp.log" || note_fail "no reboot request"
    result_is '[.operation, .method, .images[].name, .bytesSent]' \
        '["upgrade","TFTP","first.bin","second.bin","third.bin",54024]'
    result_is '.images[1].sha256' "\"$(sha "$work/second.bin")\""
}

# A recovery beside an HTTP-only image too large for TFTP: only what TFTP
# sends is checked, so the recovery runs.
road_tftp_beside_web_image() {
    local recovery="recovery 192.168.1.3 ping=yes --discovery --discovery-any --discovery-silent=boot --mode=recovery --tftp"
    "$bin/fwpack" settings -o "$work/rescue.cfg" --operation put --dst-ip 192.168.1.3 \
        --password admin --flags 0x19 >/dev/null
    truncate -s 40M "$work/web.bin"
    "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/rescue-fwupgrade" \
        --add 0x1000:control.cfg:"$work/rescue.cfg" --add 0x0809:rescue.bin:"$image" \
        --add 0x0805:web.bin:"$work/web.bin" >/dev/null || note_fail "fwpack build failed"
    rm -f "$work/web.bin"
    run tftp-beside-web-image 0 "$recovery" -- "$work/rescue-fwupgrade"
    grep -q '^log: Upgrade file cannot be sent' "$out" && note_fail "the web image was checked"
    grep -q '^log: Ignore Upgrade File for TFTP check disable >>.*web\.bin' "$out" ||
        note_fail "the web image was not passed over"
    has "log: Total upgrade file count in TFTP mode: 1"
    cmp -s "$image" "$work/lab/recovery/rescue.bin.tmp" || note_fail "recovery image differs"
}

# TFTP first in the method order with a normal router: TFTP is tried (and
# fails, as a normal router has no boot loader listening).
road_tftp_first() {
    "$bin/fwpack" settings -o "$work/tftp-first.cfg" --operation put --dst-ip 192.168.1.1 \
        --password admin --flags 0x19 --method-order 3 --timeout 4 >/dev/null
    advice_record "$work/all.advice" tftp.no_ack "Words for every router."
    advice_record "$work/zeph.advice" tftp.no_ack \
        "Unplug the ZEPH0001 from power, hold its reset pin
and plug it back in." --rom-id zeph0001
    "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/tftp-first-fwupgrade" \
        --add 0x1000:control.cfg:"$work/tftp-first.cfg" --add 0x080D:image.bin:"$image" \
        --add 0x4000:advice-all:"$work/all.advice" --add 0x4000:advice-zeph:"$work/zeph.advice" >/dev/null
    run tftp-first 1 "$normal --http" -- "$work/tftp-first-fwupgrade"
    has "log: TFTP upgrade method first used."
    has "log: Unsing TFTP upgrade mode to : 192.168.1.1"
    lacks "log: Unsing HTTP upgrade mode to : 192.168.1.1"
    # A normal router never acknowledges the first block; the package's own
    # words for its ROM ID (one for every router is passed over).
    local words="Unplug the ZEPH0001 from power, hold its reset pin and plug it back in."
    result_is '.advice[0]' "{\"id\":\"tftp.no_ack\",\"text\":\"$words\"}"
    advised tftp.no_ack "$words"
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
    grep -q '^log: .*--tftp-retries' "$out" || note_fail "the stall's log does not name --tftp-retries"
    lacks "log: Total upgrade file count in TFTP mode: 1"
    ! grep -q '^log: No answer from router' "$out" || note_fail "resent without being asked to"
    advised transfer.stalled  # blocks were acknowledged before the loss
}

# A router that stops acknowledging at block 5: with two resends the run
# gives up, and the result, the history and so the playbook's msg say why
# and how much the router took (4 blocks); no reboot request follows.
road_tftp_gave_up() {
    local why="TFTP gave up: no answer to block 5 after 3 tries"
    run tftp-gave-up 1 "$recovery_tftp --tftp-drop-ack=5" -- \
        "$bin/fwupgrade" --tftp-retries 2 --tftp-timeout 100 put 192.168.1.3 admin null "$image"
    has "log: $why"
    result_is '[.outcome.kind, .outcome.reason, .bytesSent, .method]' "[\"transfer_failed\",\"$why\",2048,\"TFTP\"]"
    local recorded
    recorded="$(XDG_STATE_HOME="$work/state" "$bin/fwupgrade" --history --json |
        jq -c 'select(.router.address == "192.168.1.3") | [.outcome.reason, .bytesSent]')"
    [[ "$recorded" == "[\"$why\",2048]" ]] || note_fail "the history says $recorded"
    ! grep -q '^reboot from' "$work/lab/recovery/tftp.log" || note_fail "reboot request after a failed transfer"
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

# SIGINT in the middle of a stalled upload: the run is cancelled, the
# program ends as usual (temporary folder removed) and says so in its result.
road_cancel() {
    cat >"$work/interrupt.sh" <<'EOS'
#!/usr/bin/env bash
# interrupt.sh <program> <arguments...>: SIGINT once the HTTP upload is on its way.
# A background job of a script starts with SIGINT ignored: this one with the default.
err="$(mktemp)"
env --default-signal=INT "$@" 2>"$err" &
pid=$!
for _ in $(seq 200); do
    grep -q '^log: Unsing HTTP upgrade mode' "$err" && break
    sleep 0.05
done
sleep 0.3
kill -INT "$pid"
wait "$pid"
rc=$?
cat "$err" >&2
rm -f "$err"
exit $rc
EOS
    chmod +x "$work/interrupt.sh"
    run cancel 1 "$normal --http --http-upg-stall" -- "$work/interrupt.sh" "$bin/fwupgrade" \
        put 192.168.1.1 admin null "$image"
    has "log: Unsing HTTP upgrade mode to : 192.168.1.1"
    result_is '[.methodsTried, .router.address]' '[["HTTP"],"192.168.1.1"]'
}

# Signal during a run, one row per method and signal, each row in a lab of
# its own and the rows side by side. The program starts with SIGINT and
# SIGQUIT at their default (a script's background job would start with
# them ignored), or, for the rows that must go on, with SIGINT ignored as
# `trap "" INT` or nohup leave it. A row says what the files are afterwards (the ROM file, its
# .partial, the temporary folder), whether the result line is there and
# names the file, how long the program took to end after the signal
# (SIGNAL_EXIT_LIMIT_MS, 2000 by default, on a loaded machine; each row's
# figure is printed), and for TFTP whether the router was asked to reboot.
#   mode json: --json, the run ends cancelled with its result (exit 1);
#   mode plain: no --json, the process ends by the signal (128 + its number);
#   mode ignored: SIGINT inherited as ignored, the run completes (exit 0).
# romftp: the ROM read over FTP, cut off in the middle of its data.
signal_rows=(
    "rom TERM json" "rom INT json" "rom HUP json" "rom QUIT json" "rom TERM plain" "rom INT plain" "rom INT ignored"
    "backup TERM json" "backup INT json" "backup HUP json" "backup QUIT json" "backup TERM plain" "backup INT plain" "backup INT ignored"
    "tftp TERM json" "tftp INT json" "tftp HUP json" "tftp QUIT json" "tftp TERM plain" "tftp INT plain" "tftp INT ignored"
    "message TERM json" "message INT json" "message HUP json" "message QUIT json" "message TERM plain" "message INT plain" "message INT ignored"
    "romftp TERM json" "romftp HUP json" "romftp TERM plain"
)

# The wrapper that runs inside the lab: starts the program, waits for the
# row's trigger line in a file (the program's standard error, or a router's
# record), sends the signal, and notes how long the program took to end.
#   signal_wrapper.sh <row folder> <file> <trigger> <delay> <signal> -- <command...>
signal_wrapper() {
    cat >"$work/signal_wrapper.sh" <<'EOS'
#!/usr/bin/env bash
dir="$1" watched="$2" trigger="$3" delay="$4" sig="$5"; shift 6
"$@" >"$dir/json" 2>"$dir/err" &
pid=$!
( sleep 60; kill -KILL "$pid" ) 2>/dev/null &
killer=$!
seen=0
for _ in $(seq 600); do
    grep -qF -- "$trigger" "$watched" 2>/dev/null && { seen=1; break; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
done
if ((seen)); then
    sleep "$delay"
    t0=$(date +%s%N)
    kill -"$sig" "$pid"
fi
wait "$pid"
rc=$?
t1=$(date +%s%N)
kill "$killer" 2>/dev/null
((seen)) && echo $(((t1 - t0) / 1000000)) >"$dir/exit-ms"
exit $rc
EOS
    chmod +x "$work/signal_wrapper.sh"
}

# One row; what is wrong goes to <row folder>/fail.
signal_row() {
    local method="$1" sig="$2" mode="$3"
    local dir="$work/signals/$method-$sig-$mode"
    mkdir -p "$dir/lab" "$dir/tmp"
    local rom="$dir/rom.bin" labfile="$dir/lab.file" trigger delay=0.6 router program watched="$dir/err"
    local -a args json_opt=() start=("--default-signal=INT,QUIT")
    [[ $mode == plain ]] || json_opt=(--json)
    [[ $mode == ignored ]] && start=("--ignore-signal=INT" "--default-signal=QUIT")
    program="$bin/fwupgrade"
    case $method in
        rom)
            router="$normal --http --http-rom-trickle=40"
            trigger="status: Connecting to router"
            args=(get 192.168.1.1 admin null 0 60 "$rom") ;;
        backup)
            router="$normal --http --http-rom-trickle=40"
            trigger="status: Connecting to router"
            args=(--backup "$rom" 0 60 put 192.168.1.1 admin null "$image") ;;
        romftp)
            # The FTP read: 1000 bytes, then the data connection goes quiet
            # (the read would give up after a second of it).
            router="$normal --ftp --ftp-retr-stall-after=1000"
            watched="$dir/lab/normal/ftp.log"
            trigger="RETR "
            delay=0.3
            args=(get 192.168.1.1 admin null 0 4096 "$rom") ;;
        tftp)
            router="$recovery_tftp --tftp-delay=5"
            trigger="log: Begin to Send"
            args=(put 192.168.1.3 admin null "$work/signal-image.bin") ;;
        message)
            router="$normal --http --http-rom-trickle=5"
            trigger="message: "
            delay=0.3
            program="$work/message-fwupgrade"
            args=(get 192.168.1.1 admin null 0 60 "$rom") ;;
    esac
    printf 'desk 192.168.1.100/16\nrouter %s\n' "$router" >"$labfile"
    ROUTERSIM="$bin/routersim" LAB_DIR="$dir/lab" "$lab" run "$labfile" -- \
        "$work/signal_wrapper.sh" "$dir" "$watched" "$trigger" "$delay" "$sig" -- \
        env "${start[@]}" FWUPGRADE_HEADLESS=1 TEMP="$dir/tmp" XDG_STATE_HOME="$dir/state" \
        FWUPGRADE_LOG="$dir/log" "$program" "${json_opt[@]}" "${args[@]}" >"$dir/lab-out" 2>&1
    local rc=$?
    [[ $rc -eq 77 ]] && { echo 77 >"$dir/skip"; return; }
    local bad=() want ms
    case $mode in
        json) want=1 ;;
        plain) want=$((128 + $(kill -l "$sig"))) ;;
        ignored) want=0 ;;
    esac
    [[ $rc -eq $want ]] || bad+=("exit status $rc, expected $want")
    [[ -z "$(ls "$dir/tmp")" ]] || bad+=("temporary folder left behind")
    if [[ $mode != ignored ]]; then
        ms="$(cat "$dir/exit-ms" 2>/dev/null)"
        if [[ -z "$ms" ]]; then
            bad+=("the trigger \"$trigger\" never came")
        else
            echo "$ms" >"$dir/measured"
            ((ms <= ${SIGNAL_EXIT_LIMIT_MS:-2000})) || bad+=("ended $ms ms after the signal")
        fi
    fi
    # The files: a ROM read and a backup that were cancelled keep what came
    # in <file>.partial; one that completed leaves the file whole.
    local partial=0
    [[ -e "$rom.partial" ]] && partial=$(stat -c %s "$rom.partial")
    case "$method/$mode" in
        rom/json | backup/json)
            [[ ! -e "$rom" ]] || bad+=("a ROM file under the asked name")
            ((partial > 0)) || bad+=("no .partial kept") ;;
        romftp/json)
            [[ ! -e "$rom" ]] || bad+=("a ROM file under the asked name")
            ((partial == 1000)) || bad+=(".partial holds $partial bytes, not 1000") ;;
        rom/ignored | backup/ignored | message/ignored)
            [[ $(stat -c %s "$rom" 2>/dev/null) == 60 ]] || bad+=("ROM file is not 60 bytes")
            [[ ! -e "$rom.partial" ]] || bad+=("a .partial beside a complete read") ;;
        *)
            [[ ! -e "$rom" && ! -e "$rom.partial" ]] || bad+=("a ROM file or .partial left: $(ls "$dir" | tr '\n' ' ')") ;;
    esac
    # The result: there, last, of the right kind, and naming the file.
    if [[ $mode != plain ]]; then
        local want_kind=cancelled said got want_json
        [[ $mode == ignored ]] && want_kind=success
        said="$(python3 "$here/check_json.py" "$schema" "$dir/json" --kind "$want_kind" --exit "$want" \
            --secret admin 2>&1)" || bad+=("standard output: $said")
        case "$method/$mode" in
            rom/json | romftp/json) got="$(jq -c 'select(.type == "result") | [.operation, .rom.file, .rom.partialKept, .rom.bytes]' "$dir/json")"
                want_json="[\"get\",\"$rom\",true,$partial]" ;;
            backup/json) got="$(jq -c 'select(.type == "result") | [.operation, .backup.file, .backup.partialKept, .backup.bytes, .bytesSent]' "$dir/json")"
                want_json="[\"put\",\"$rom\",true,$partial,0]" ;;
            tftp/*) got="$(jq -c 'select(.type == "result") | [.operation, .method, .images[0].name]' "$dir/json")"
                want_json='["put","TFTP","signal-image.bin"]' ;;
            rom/ignored | message/*) got="$(jq -c 'select(.type == "result") | [.operation, .rom.file // null]' "$dir/json")"
                want_json="[\"get\",$([[ $mode == ignored ]] && echo "\"$rom\"" || echo null)]" ;;
            backup/ignored) got="$(jq -c 'select(.type == "result") | [.operation, .backup.file, .backup.bytes]' "$dir/json")"
                want_json="[\"put\",\"$rom\",60]" ;;
        esac
        [[ "$got" == "$want_json" ]] || bad+=("result says $got, expected $want_json")
    fi
    # The router's records: no image byte after a cancelled backup, and no
    # reboot request after a cancelled TFTP upload (one after a complete one).
    case "$method/$mode" in
        backup/ignored) cmp -s "$image" "$dir/lab/normal/http-upgrade-images.bin" || bad+=("router did not get the image") ;;
        backup/*) [[ ! -s "$dir/lab/normal/http-upgrade-images.bin" ]] || bad+=("image bytes left after the cancel") ;;
        tftp/ignored) grep -q '^reboot from' "$dir/lab/recovery/tftp.log" || bad+=("no reboot request") ;;
        tftp/*) ! grep -q '^reboot from' "$dir/lab/recovery/tftp.log" 2>/dev/null || bad+=("reboot request after a cancel") ;;
    esac
    # No password in any stream but the window's.
    ! grep -q admin "$dir/err" "$dir/log" "$dir/json" || bad+=("the password is written: $(grep -h admin "$dir/err" "$dir/log" "$dir/json" | head -1)")
    if ((${#bad[@]})); then
        { printf '%s\n' "${bad[@]}"; grep -v "^qt:" "$dir/err" | tail -8 | sed 's/^/    /'; } >"$dir/fail"
    fi
}

road_signals() {
    signal_wrapper
    head -c 204800 /dev/urandom >"$work/signal-image.bin"
    printf 'Keep the router powered during the upgrade.\n' >"$work/note.txt"
    "$bin/fwpack" message -o "$work/note.msg" --name NOTE --caption "Before the upgrade" \
        --text "$work/note.txt" --live-time 80 --skip-tftp --skip-ftp >/dev/null
    "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/message-fwupgrade" \
        --add 0x0401:NOTE:"$work/note.msg" >/dev/null || note_fail "fwpack build failed"
    local row running=0 started
    started=$(date +%s)
    for row in "${signal_rows[@]}"; do
        # shellcheck disable=SC2086
        signal_row $row &
        if ((++running >= ${SIGNAL_ROWS_AT_ONCE:-7})); then wait -n; ((running--)); fi
    done
    wait
    local dir name
    for dir in "$work"/signals/*/; do
        name="$(basename "$dir")"
        [[ -e "$dir/skip" ]] && { echo "lab: cannot run here"; exit 77; }
        if [[ -e "$dir/fail" ]]; then
            case_name="signals $name"
            echo "FAIL [signals $name]:"; sed 's/^/    /' "$dir/fail"; fail=1
        fi
        [[ -e "$dir/measured" ]] && echo "signals $name: ended $(cat "$dir/measured") ms after the signal"
    done
    echo "signals: ${#signal_rows[@]} rows in $(($(date +%s) - started)) s"
}

# A package with two messages before its image, upgraded over HTTP, and
# SIGTERM (--json) while the first message is shown: the run ends cancelled
# at once. Ten times, a few side by side, each in a lab of its own: every
# time the first message is the only one (no later "message" event or
# "message:" line), the selection walks no further, a "message" phase stood
# between the upload's, no image byte reached the router, and the program
# ended within MESSAGE_EXIT_LIMIT_MS (500 by default) of the signal.
road_message_cancel() {
    case_name="message-cancel"
    signal_wrapper
    local n caption
    for n in First Second; do
        printf '%s message before the image.\n' "$n" >"$work/$n.txt"
        "$bin/fwpack" message -o "$work/$n.msg" --name "${n^^}" --caption "$n message" \
            --text "$work/$n.txt" --live-time 80 >/dev/null || note_fail "fwpack message failed"
    done
    "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/two-messages-fwupgrade" \
        --add 0x0401:FIRST:"$work/First.msg" --add 0x0401:SECOND:"$work/Second.msg" \
        --add 0x080D:image.bin:"$image" >/dev/null || note_fail "fwpack build failed"
    local i running=0
    for i in $(seq 10); do
        message_cancel_row "$i" &
        if ((++running >= ${MESSAGE_ROWS_AT_ONCE:-4})); then wait -n; ((running--)); fi
    done
    wait
    local dir
    for dir in "$work"/message-cancel/*/; do
        [[ -e "$dir/skip" ]] && { echo "lab: cannot run here"; exit 77; }
        if [[ -e "$dir/fail" ]]; then
            echo "FAIL [message-cancel $(basename "$dir")]:"; sed 's/^/    /' "$dir/fail"; fail=1
        fi
        [[ -e "$dir/exit-ms" ]] && echo "message-cancel $(basename "$dir"): ended $(cat "$dir/exit-ms") ms after the signal"
    done
}

message_cancel_row() {
    local dir="$work/message-cancel/$1" bad=()
    mkdir -p "$dir/lab" "$dir/tmp"
    printf 'desk 192.168.1.100/16\nrouter %s --http\n' "$normal" >"$dir/lab.file"
    ROUTERSIM="$bin/routersim" LAB_DIR="$dir/lab" "$lab" run "$dir/lab.file" -- \
        "$work/signal_wrapper.sh" "$dir" "$dir/err" "message: First message" 0.1 TERM -- \
        env FWUPGRADE_HEADLESS=1 TEMP="$dir/tmp" XDG_STATE_HOME="$dir/state" \
        "$work/two-messages-fwupgrade" --json --package-images put 192.168.1.1 admin null \
        >"$dir/lab-out" 2>&1
    local rc=$?
    [[ $rc -eq 77 ]] && { echo 77 >"$dir/skip"; return; }
    [[ $rc -eq 1 ]] || bad+=("exit status $rc, expected 1")
    local ms
    ms="$(cat "$dir/exit-ms" 2>/dev/null)"
    if [[ -z "$ms" ]]; then
        bad+=("the first message never came")
    else
        ((ms <= ${MESSAGE_EXIT_LIMIT_MS:-500})) || bad+=("ended $ms ms after the signal")
    fi
    local said shown
    said="$(python3 "$here/check_json.py" "$schema" "$dir/json" --kind cancelled --exit 1 \
        --secret admin 2>&1)" || bad+=("standard output: $said")
    shown="$(jq -c 'select(.type == "message") | .caption' "$dir/json" | tr '\n' ' ')"
    [[ "$shown" == '"First message" ' ]] || bad+=("message events: $shown")
    ! grep -q '^message: Second message' "$dir/err" || bad+=("the second message was shown")
    # The upload walks no further through the package once cancelled.
    local after
    after="$(awk '/^message: First message/ { shown = 1; next } shown && /^log: (i= |File Attribute)/' "$dir/err")"
    [[ -z "$after" ]] || bad+=("the selection went on after the cancel: $(echo "$after" | head -2 | tr '\n' ' ')")
    # The message stood in a phase of its own between the upload's.
    [[ "$(jq -r 'select(.type == "phase") | .name' "$dir/json" | tr '\n' ' ')" == *"http message finished "* ]] ||
        bad+=("phases: $(jq -r 'select(.type == "phase") | .name' "$dir/json" | tr '\n' ' ')")
    [[ ! -s "$dir/lab/normal/http-upgrade-images.bin" ]] || bad+=("image bytes reached the router")
    [[ -z "$(ls "$dir/tmp")" ]] || bad+=("temporary folder left behind")
    if ((${#bad[@]})); then
        { printf '%s\n' "${bad[@]}"; grep -v "^qt:" "$dir/err" | tail -8 | sed 's/^/    /'; } >"$dir/fail"
    fi
}

# A package that cannot be read: start-up fails (exit 2), as a local error.
road_bad_package() {
    "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/bad-fwupgrade" \
        --add 0x080D:image.bin:"$image" >/dev/null
    local size
    size=$(stat -c %s "$work/bad-fwupgrade")
    printf '\x63' | dd of="$work/bad-fwupgrade" bs=1 seek=$((size - 10)) conv=notrunc status=none
    run bad-package 2 "$normal" -- "$work/bad-fwupgrade"
    has "box: Initial Error: Read Imbed File Error !!"
    result_is '.exitStatus' '2'
}

# A run without a window loads no window system: even with every Qt debug
# category on, Qt has nothing to say (run() checks that no "qt:" line came),
# and standard output holds JSON Lines alone.
road_qt_noise() {
    run qt-noise 0 "$normal" -- env QT_LOGGING_RULES='*.debug=true' "$bin/fwupgrade"
    has "device: 192.168.1.1"
    [[ "$(jq -c 'select(.type == "device") | [.address, .kind]' "$json")" == '["192.168.1.1","normal"]' ]] ||
        note_fail "no device event for 192.168.1.1"
    result_is '[.operation, .routersFound[].address]' '["search","192.168.1.1"]'
}

# A user who may send no echo: outside the desk's ping range
# (net.ipv4.ping_group_range "1 0") and without CAP_NET_RAW. A router that
# answers the search is listed as it answered and upgraded; the log says
# once that ICMP is not available.
as_user() {  # writes $work/as-user.sh: <program> <arguments...> as user nobody
    chmod 755 "$work"
    mkdir -p "$work/user"
    chown 65534:65534 "$work/user"
    cat >"$work/as-user.sh" <<EOS
#!/usr/bin/env bash
echo "1 0" >/proc/sys/net/ipv4/ping_group_range || exit 77
# The lock folder is the host's: what this user makes there stays in the lab.
mount -t tmpfs -o mode=1777 lab-lock /run/lock || exit 77
export TEMP="$work/user" XDG_STATE_HOME="$work/user/state"
exec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --bounding-set=-all "\$@"
EOS
    chmod 755 "$work/as-user.sh"
}
no_ping_said() {
    has "log: ICMP echo not available: ping socket: Permission denied; raw socket: Operation not permitted"
    [[ $(grep -c '^log: ICMP echo not available' "$out") -eq 1 ]] || note_fail "said more than once"
    lacks "box: Router connection failure: Unconnect to router"
    ! compgen -G "$work/user/fwupgrade-*" >/dev/null || note_fail "temporary folder left behind"
}
road_no_ping_http() {
    command -v setpriv >/dev/null || { echo "setpriv is missing"; exit 77; }
    as_user
    run no-ping-http 0 "$normal --http" -- "$work/as-user.sh" "$bin/fwupgrade" \
        put 192.168.1.1 admin null "$image"
    no_ping_said
    has "device: 192.168.1.1"
    has "log: Upgrade success in New version"
    cmp -s "$image" "$work/lab/normal/http-upgrade-images.bin" || note_fail "router got other bytes"
    # A router not found by a user who may not ping: that is advice too.
    run no-ping-away 1 "$normal --http" -- "$work/as-user.sh" "$bin/fwupgrade" \
        put 192.168.1.30 admin null "$image"
    result_is '[.advice[].id]' '["recovery.no_reply","network.no_ping"]'
}
road_no_ping_tftp() {
    command -v setpriv >/dev/null || { echo "setpriv is missing"; exit 77; }
    as_user
    local recovery="recovery 192.168.1.3 ping=yes --discovery --discovery-any --discovery-silent=boot --mode=recovery --tftp"
    run no-ping-tftp 0 "$recovery" -- "$work/as-user.sh" "$bin/fwupgrade" \
        put 192.168.1.3 admin null "$image"
    no_ping_said
    has "device: 192.168.1.3   crash"
    has "log: Unsing TFTP upgrade mode to : 192.168.1.3"
    cmp -s "$image" "$work/lab/recovery/image.bin" || note_fail "router got other bytes"
}

# A FIFO put at the boot client port's lock file (its folder is everyone's):
# the search passes it by, says so once, and lists the router in its usual
# time.
road_lock_fifo() {
    cat >"$work/fifo-lock.sh" <<'EOS'
#!/usr/bin/env bash
mount -t tmpfs -o mode=1777 lab-lock /run/lock || exit 77
# The file of port 68 in this network namespace.
lock=/run/lock/fwupgrade-udp-port-68-net$(readlink /proc/self/ns/net | tr -cd 0-9).lock
mkfifo "$lock" || exit 77
echo "$lock" >"$LOCK_PATH_FILE"
exec "$@"
EOS
    chmod +x "$work/fifo-lock.sh"
    local started=$SECONDS
    RUN_LIMIT=30 run lock-fifo 0 "normal 192.168.1.1 ping=yes --discovery --discovery-any" -- \
        env LOCK_PATH_FILE="$work/lock-path" "$work/fifo-lock.sh" "$bin/fwupgrade"
    has "log: Lock file $(cat "$work/lock-path") not used (not a plain file): the search goes on without it"
    [[ $(grep -c '^log: Lock file' "$out") -eq 1 ]] || note_fail "said more than once"
    has "device: 192.168.1.1"
    result_is '[.routersFound[].address]' '["192.168.1.1"]'
    ((SECONDS - started < 25)) || note_fail "took $((SECONDS - started)) s"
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
