#!/usr/bin/env bash
# The benchmark's desk side: runs inside the lab that bench/run.sh builds
# (routers normal 192.168.1.1, old 192.168.1.2, recovery 192.168.1.3, and
# quiet 192.168.1.4, silent to the echo) and
# times each contender, interleaved, then prints the table.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$BENCH_BIN"
w="$BENCH_WORK"
reps="$BENCH_REPS"
speed="$BENCH_SPEED"
mkdir -p "$w"
results="$w/results.tsv"
: >"$results"

now() { date +%s.%N; }

if [[ "$speed" == 100mbit ]]; then
    # Both directions of every lab link.
    shape="rate 100mbit burst 64kb latency 50ms"
    # The bridge's ports (lab1...; /sys shows the host's devices, not ours).
    for dev in $(ip -o link show | awk -F': ' '{print $2}' | cut -d@ -f1 | grep '^lab[1-9]'); do
        tc qdisc add dev "$dev" root tbf $shape
    done
    for ns in $(ip netns list | awk '{print $1}'); do
        ip netns exec "$ns" tc qdisc add dev eth0 root tbf $shape
    done
fi

# The recovery router leaves recovery mode on the reboot request: a fresh
# one before each program run.
recovery_args=$(tr '\0' ' ' </proc/"$(ip netns pids lab-recovery | head -1)"/cmdline)
restart_recovery() {
    local pid
    for pid in $(ip netns pids lab-recovery); do kill "$pid" 2>/dev/null; done
    for pid in $(ip netns pids lab-recovery); do
        while kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
    done
    # shellcheck disable=SC2086
    ip netns exec lab-recovery $recovery_args >"$w/recovery.log" 2>&1 </dev/null &
    for _ in $(seq 100); do
        grep -q . "$w/recovery.log" 2>/dev/null && break
        ip netns exec lab-recovery ss -lun 2>/dev/null | grep -q ':69 ' && break
        sleep 0.02
    done
}

# record <measure> <contender> <wall s> <transfer s> <rss KiB> <stall ms> <ok>
record() { printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$results"; }

# The stamp of the first log line starting with $2 in log file $1 ("last:"
# before the text: of the last such line).
stamp_of() {
    local p="$2" last=0
    [[ "$p" == last:* ]] && { p="${p#last:}"; last=1; }
    awk -v p="$p" -v last="$last" 'index(substr($0, index($0, " ") + 1), p) == 1 {
        s = $1; if (!last) { print s; found = 1; exit } } END { if (last && s != "") print s }' "$1"
}

# ours <measure> <contender> <start line> <end line> <windowed 0|1> <fwupgrade args...>
ours() {
    local measure="$1" who="$2" from="$3" to="$4" windowed="$5"
    shift 5
    local log="$w/log.txt" err="$w/err.txt"
    rm -f "$log"
    local mode=(FWUPGRADE_HEADLESS=1)
    ((windowed)) && mode=(DISPLAY=:57)
    local t0 t1 rc
    t0=$(now)
    # From the work folder: a ROM file name must be short.
    (cd "$w" && env "${mode[@]}" FWUPGRADE_LOG="$log" FWUPGRADE_LOG_TIME=1 FWUPGRADE_STALL_PROBE=1 \
        TEMP="$w" timeout 120 /usr/bin/time -f %M -o "$w/rss" "$bin/fwupgrade" "$@" >/dev/null 2>"$err")
    rc=$?
    t1=$(now)
    local a b transfer="" stall
    a=""
    b=""
    if [[ -n "$from" ]]; then
        a=$(stamp_of "$log" "$from")
        b=$(stamp_of "$log" "$to")
    fi
    [[ -n "$a" && -n "$b" ]] && transfer=$(echo "$b - $a" | bc -l)
    stall=$(sed -n 's/^stall: longest \([0-9.]*\) ms.*/\1/p' "$err" | tail -1)
    # The longest gap inside the transfer phase, from the probe's gap lines.
    local tstall=""
    if [[ -n "$a" && -n "$b" ]]; then
        tstall=$(awk -v a="$a" -v b="$b" '/^stall: gap/ { if ($6 >= a && $6 <= b + 0.1 && $3 > m) m = $3 } END { print m + 0 }' "$err")
    fi
    record "$measure" "$who" "$(echo "$t1 - $t0" | bc -l)" "$transfer" "$(cat "$w/rss" 2>/dev/null | tail -1)" \
        "${stall:-}|${tstall:-}" "$([[ $rc -eq 0 ]] && echo ok || echo "exit$rc")"
    [[ $rc -eq 0 ]] || { echo "  $measure/$who: exit $rc" >&2; grep -v '^qt:' "$err" | tail -5 >&2; }
}

# peer <measure> <contender> <check command> -- <command...>
peer() {
    local measure="$1" who="$2" check="$3"
    shift 4
    local t0 t1 rc
    t0=$(now)
    timeout 300 /usr/bin/time -f %M -o "$w/rss" "$@" >/dev/null 2>"$w/peer-err.txt"
    rc=$?
    t1=$(now)
    if [[ $rc -eq 0 ]] && ! eval "$check"; then rc=99; fi
    local wall
    wall=$(echo "$t1 - $t0" | bc -l)
    record "$measure" "$who" "$wall" "$wall" "$(tail -1 "$w/rss" 2>/dev/null)" "" \
        "$([[ $rc -eq 0 ]] && echo ok || echo "exit$rc")"
    [[ $rc -eq 0 ]] || { echo "  $measure/$who: exit $rc" >&2; tail -3 "$w/peer-err.txt" >&2; }
}

tftp_img="$w/tftp.bin"
http_img="$w/http.bin"
ftp_img="$w/ftp.bin"
head -c "$BENCH_TFTP_BYTES" /dev/urandom >"$tftp_img"
head -c "$BENCH_HTTP_BYTES" /dev/urandom >"$http_img"
head -c "$BENCH_FTP_BYTES" /dev/urandom >"$ftp_img"
"$bin/bench_inputs" "$http_img" "$w/body.bin" "$w/headers.txt" "$w/rom-request.bin" \
    "$BENCH_HTTP_BYTES" admin || exit 1
curl_headers=()
while IFS= read -r h; do curl_headers+=(-H "$h"); done <"$w/headers.txt"
recdir() { echo "$LAB_DIR/$1"; }

Xvfb :57 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
sleep 0.5

# The round trip: ICMP echo, no router program in the way.
rtt_ms=$(ping -q -c 200 -i 0.002 192.168.1.3 2>/dev/null | sed -n 's/.*= [0-9.]*\/\([0-9.]*\)\/.*/\1/p')
blocks=$((BENCH_TFTP_BYTES / 512 + 1))
echo "floor	$rtt_ms	$blocks" >"$w/floor.tsv"

rom_hex=$(printf '0x%x' "$BENCH_HTTP_BYTES")
# BENCH_ONLY="tftp ftp" runs those groups alone (search tftp http rom ftp memory).
want() { [[ -z "${BENCH_ONLY:-}" || " $BENCH_ONLY " == *" $1 "* ]]; }
for ((i = 1; i <= reps; i++)); do
    echo "[$speed] round $i/$reps" >&2
    # The start-up search of the whole lab; the quiet router answers the
    # search but not the echo, which then waits its whole 150 ms.
    if [[ "$speed" == full ]] && want search; then
        ours search fwupgrade "" "" 0
    fi
    # TFTP: 8 MiB to the recovery router.
    if want tftp; then
        restart_recovery
        ours tftp fwupgrade "Sent 0 .." "last:Recv : " 0 put 192.168.1.3 admin null "$tftp_img"
        restart_recovery
        peer tftp tftp-hpa "cmp -s '$tftp_img' '$(recdir recovery)/peer.bin'" -- \
            tftp -m binary 192.168.1.3 -c put "$tftp_img" peer.bin
        if [[ "$speed" == full ]]; then
            restart_recovery
            ours tftp-window fwupgrade "Sent 0 .." "last:Recv : " 1 put 192.168.1.3 admin null "$tftp_img"
        fi
    fi

    # HTTP upload: the same multipart body.
    if want http; then
        peer http-upload "curl -T" "true" -- curl -s -f -o /dev/null -X POST -H "Expect:" \
            "${curl_headers[@]}" -T "$w/body.bin" http://192.168.1.1/upg
        ours http-upload fwupgrade "Send end char" "Send Bin File Length" 0 put 192.168.1.1 admin null "$http_img"
    fi

    # HTTP ROM read: the same 33-byte request.
    if want rom; then
        rm -f "$w/rom.bin" "$w/rom.bin.BAK"
        ours rom-read fwupgrade "Try to use HTTP Get method." "Get ROM file success" 0 get 192.168.1.1 admin null 0x0 "$rom_hex" rom.bin
        if [[ "$speed" == full ]]; then
            rm -f "$w/rom.bin" "$w/rom.bin.BAK"
            ours rom-read-window fwupgrade "Try to use HTTP Get method." "Get ROM file success" 1 get 192.168.1.1 admin null 0x0 "$rom_hex" rom.bin
        fi
        peer rom-read "socat -b 65536" "[ \$(stat -c %s '$w/rom-socat.bin') -ge $BENCH_HTTP_BYTES ]" -- \
            socat -b 65536 -t 60 "OPEN:$w/rom-request.bin!!CREATE:$w/rom-socat.bin" TCP:192.168.1.1:80
    fi

    # FTP: STOR to the old router, RETR of a ROM range from it.
    if want ftp; then
        ours ftp-stor fwupgrade "Unsing FTP upgrade mode to" "Unsing FTP upgrade to" 0 put 192.168.1.2 admin null "$ftp_img"
        peer ftp-stor "curl -P" "true" -- curl -s -f -P 192.168.1.100 -u root:admin -T "$ftp_img" ftp://192.168.1.2/peer.bin
        peer ftp-retr "curl -P" "[ \$(stat -c %s '$w/ftp-curl.bin') -eq $BENCH_FTP_BYTES ]" -- \
            curl -s -f -P 192.168.1.100 -u root:admin -o "$w/ftp-curl.bin" "ftp://192.168.1.2/0%23$BENCH_FTP_BYTES"
        rm -f "$w/ftp-rom.bin" "$w/ftp-rom.bin.BAK"
        ours ftp-retr fwupgrade "Try FTP Get Method first" "Get ROM data success" 0 get 192.168.1.2 admin null 0x0 "$BENCH_FTP_BYTES" ftp-rom.bin
    fi
done

if [[ "$speed" == full ]] && want memory; then
    # Memory: the base (a tiny upload) and a long TFTP run with its whole log.
    head -c 4096 /dev/urandom >"$w/tiny.bin"
    ours base fwupgrade "Send end char" "Send Bin File Length" 0 put 192.168.1.1 admin null "$w/tiny.bin"
    head -c $((31 * 1048576)) /dev/urandom >"$w/tftp31.bin"
    restart_recovery
    ours tftp-31MiB fwupgrade "Sent 0 .." "last:Recv : " 1 put 192.168.1.3 admin null "$w/tftp31.bin"
fi

python3 "$here/table.py" "$results" "$w/floor.tsv" "$speed"
