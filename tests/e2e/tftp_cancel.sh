#!/usr/bin/env bash
# A plain TFTP recovery of a 30 MB image, cancelled mid-transfer, stops at
# once: the router takes no DATA block later than TFTP_CANCEL_LIMIT_MS
# (100 by default) after the cancel and is never asked to reboot, and the
# run's result counts exactly the bytes the router acknowledged. Three ways
# to cancel, TFTP_CANCEL_RUNS runs of each (20 by default), each run in a lab
# of its own, TFTP_CANCEL_AT_ONCE (4) labs at once:
#   term   a --json run gets SIGTERM, at a moment that differs from run to run;
#   close  the window (offscreen) is closed and its question answered OK
#          (FWUPGRADE_TEST_CLOSE_ON_USR1: SIGUSR1 closes it); the cancel is
#          the OK, and the figures from the close request are printed too;
#   stall  the router stops acknowledging at a block that differs from run to
#          run, and the watchdog (3 s, from the package) ends the run.
# The router logs every DATA it takes and every ACK it sends with its time
# (--tftp-data-times); the cancel's moment is taken just before the signal,
# and for a stall it is the watchdog's tick (a second after its last
# "StopCounter" line). The figures are printed: last DATA after the cancel
# and the time the program took to end, max and median per way.
#   tftp_cancel.sh [term] [close] [stall]     (all three by default)
# Exit 77 when this machine cannot make the lab.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lab="$here/../lab/lab.sh"
bin="${FWUPGRADE_BIN_DIR:?}"
work="$(mktemp -d)"
trap '[[ -n "${KEEP_WORK:-}" ]] || rm -rf "$work"' EXIT
runs=${TFTP_CANCEL_RUNS:-20}
at_once=${TFTP_CANCEL_AT_ONCE:-4}
limit_ms=${TFTP_CANCEL_LIMIT_MS:-100}
ways=("$@")
((${#ways[@]})) || ways=(term close stall)
fail=0

router="recovery 192.168.1.3 ping=yes --discovery --discovery-any --discovery-silent=boot --mode=recovery --tftp --tftp-data-times"
image="$work/image.bin"
head -c $((30 * 1024 * 1024)) /dev/urandom >"$image"
# The stall's package: the image and a watchdog of 3 seconds.
"$bin/fwpack" settings -o "$work/stall.cfg" --operation put --dst-ip 192.168.1.3 \
    --password admin --flags 0x19 --method-order 2 --timeout 3 >/dev/null || exit 1
"$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/stall-fwupgrade" \
    --add 0x1000:control.cfg:"$work/stall.cfg" --add 0x080D:image.bin:"$image" >/dev/null || exit 1

# Runs inside the lab: starts the program, waits until the router's part of
# the image (<file>) holds <bytes>, sends <signal> (none: no signal), and
# notes the moment (microseconds since the epoch) in <dir>/cancel-us;
# <dir>/end-us is when the program ended.
#   wrapper.sh <dir> <file> <bytes> <signal|none> -- <command...>
cat >"$work/wrapper.sh" <<'EOS'
#!/usr/bin/env bash
dir="$1" file="$2" bytes="$3" sig="$4"; shift 5
"$@" >"$dir/out" 2>"$dir/err" &
pid=$!
( sleep 150; kill -KILL "$pid" ) 2>/dev/null &
killer=$!
if [[ $sig != none ]]; then
    for _ in $(seq 20000); do
        (($(stat -c %s "$file" 2>/dev/null || echo 0) >= bytes)) && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.005
    done
    date +%s%6N >"$dir/cancel-us"
    kill -"$sig" "$pid"
fi
wait "$pid"
rc=$?
date +%s%6N >"$dir/end-us"
kill "$killer" 2>/dev/null
exit $rc
EOS
chmod +x "$work/wrapper.sh"

# One run; what is wrong goes to <dir>/fail, the figures to <dir>/figures.
one_run() {
    local way="$1" i="$2"
    local dir="$work/$way-$i"
    mkdir -p "$dir/lab" "$dir/tmp" "$dir/state"
    # From 1 MB to 19 MB into the transfer; the stall from block 2,000 on.
    local bytes=$(((1 + (i % 10) * 2) * 1024 * 1024)) sig=none line="$router" want=1
    local -a cmd env_=(FWUPGRADE_LOG="$dir/log" FWUPGRADE_LOG_TIME=1 TEMP="$dir/tmp"
        XDG_STATE_HOME="$dir/state")
    case $way in
        term)
            sig=TERM
            cmd=(env --default-signal=TERM "${env_[@]}" FWUPGRADE_HEADLESS=1 "$bin/fwupgrade" --json
                put 192.168.1.3 admin null "$image") ;;
        close)
            sig=USR1
            cmd=(env -u FWUPGRADE_HEADLESS "${env_[@]}" QT_QPA_PLATFORM=offscreen
                FWUPGRADE_TEST_CLOSE_ON_USR1="$dir/answer-us" "$bin/fwupgrade" put 192.168.1.3 admin null "$image") ;;
        stall)
            line="$router --tftp-drop-ack=$((2000 + i * 1500))"
            cmd=(env "${env_[@]}" FWUPGRADE_HEADLESS=1 "$work/stall-fwupgrade" --json) ;;
    esac
    printf 'desk 192.168.1.100/16\nrouter %s\n' "$line" >"$dir/lab.file"
    ROUTERSIM="$bin/routersim" LAB_DIR="$dir/lab" "$lab" run "$dir/lab.file" -- \
        "$work/wrapper.sh" "$dir" "$dir/lab/recovery/image.bin.part" "$bytes" "$sig" -- "${cmd[@]}" >"$dir/lab-out" 2>&1
    local rc=$?
    [[ $rc -eq 77 ]] && { echo 77 >"$dir/skip"; return; }
    local bad=()
    # The window's run ends by its Close with status 1 as well (a run not done).
    [[ $rc -eq $want ]] || bad+=("exit status $rc, expected $want")
    local data="$dir/lab/recovery/tftp-data.log" cancel_us asked_us='' end_us last_data acked
    [[ -s $data ]] || bad+=("the router took no DATA")
    if [[ $way == stall ]]; then
        # The watchdog's verdict: a second after its last count.
        local tick
        tick=$(grep ' StopCounter : ' "$dir/log" | tail -1 | cut -d' ' -f1)
        [[ -n $tick ]] && cancel_us=$(awk -v t="$tick" 'BEGIN { printf "%.0f", t * 1000000 + 1000000 }')
    elif [[ $way == close ]]; then
        # The user's answer cancels; the request came before the question.
        cancel_us=$(cat "$dir/answer-us" 2>/dev/null)
        asked_us=$(cat "$dir/cancel-us" 2>/dev/null)
    else
        cancel_us=$(cat "$dir/cancel-us" 2>/dev/null)
    fi
    end_us=$(cat "$dir/end-us" 2>/dev/null)
    if [[ -z ${cancel_us:-} || -z $end_us ]]; then
        bad+=("no moment of the cancel (the transfer never began?)")
    else
        last_data=$(awk '$1 == "data" { t = $3 } END { printf "%.0f", t }' "$data" 2>/dev/null)
        local after_ms=$(((last_data - cancel_us) / 1000)) exit_ms=$(((end_us - cancel_us) / 1000))
        echo "$after_ms $exit_ms ${asked_us:+$(((last_data - asked_us) / 1000)) $(((cancel_us - asked_us) / 1000))}" >"$dir/figures"
        ((last_data - cancel_us <= limit_ms * 1000)) ||
            bad+=("the router took DATA $after_ms ms after the cancel")
        # Cancelled too late to be mid-transfer: the run says nothing of the cancel.
        grep -q 'write image.bin\(.tmp\)\? from .* complete$' "$dir/lab/recovery/tftp.log" &&
            bad+=("the image was complete before the cancel")
    fi
    ! grep -q '^reboot from' "$dir/lab/recovery/tftp.log" 2>/dev/null || bad+=("reboot request after the cancel")
    # The bytes: the router's last ACK, in blocks of 512.
    acked=$(awk '$1 == "ack" { b = $2 } END { printf "%.0f", b * 512 }' "$data" 2>/dev/null)
    local result said kind=cancelled
    [[ $way == stall ]] && kind=stalled
    if [[ $way == close ]]; then
        result=$(env XDG_STATE_HOME="$dir/state" "$bin/fwupgrade" --history --json 2>/dev/null | tail -1)
    else
        result=$(jq -c 'select(.type == "result")' "$dir/out" 2>/dev/null)
    fi
    said=$(jq -r '[.outcome.kind, .bytesSent] | @tsv' <<<"$result" 2>/dev/null)
    [[ "$said" == "$kind	$acked" ]] ||
        bad+=("result says \"$said\" (kind, bytes), the router acknowledged $acked bytes")
    [[ -z "$(ls "$dir/tmp")" ]] || bad+=("temporary folder left behind")
    if ((${#bad[@]})); then
        { printf '%s\n' "${bad[@]}"; tail -5 "$dir/err" "$dir/log" 2>/dev/null | sed 's/^/    /'; } >"$dir/fail"
    fi
}

# max and median of a column of numbers
spread() { sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "max %d, median %d", v[NR], v[int((NR + 1) / 2)] }'; }

started=$(date +%s)
running=0
for way in "${ways[@]}"; do
    for ((i = 1; i <= runs; i++)); do
        one_run "$way" "$i" &
        if ((++running >= at_once)); then wait -n; ((running--)); fi
    done
done
wait
for way in "${ways[@]}"; do
    failed=0
    for ((i = 1; i <= runs; i++)); do
        dir="$work/$way-$i"
        [[ -e "$dir/skip" ]] && { grep '^lab:' "$dir/lab-out"; exit 77; }
        if [[ -e "$dir/fail" ]]; then
            echo "FAIL [$way $i]:"; sed 's/^/    /' "$dir/fail"
            fail=1; ((++failed))
        fi
    done
    echo "$way: $((runs - failed)) of $runs runs stopped in time;" \
        "last DATA after the cancel (ms): $(cat "$work/$way"-*/figures 2>/dev/null | cut -d' ' -f1 | spread);" \
        "program ended after (ms): $(cat "$work/$way"-*/figures 2>/dev/null | cut -d' ' -f2 | spread)"
    [[ $way == close ]] &&
        echo "close: last DATA after the close request (ms): $(cat "$work/close"-*/figures 2>/dev/null | cut -d' ' -f3 | spread);" \
            "question answered after (ms): $(cat "$work/close"-*/figures 2>/dev/null | cut -d' ' -f4 | spread)"
done
echo "tftp_cancel: ${#ways[@]} ways x $runs runs in $(($(date +%s) - started)) s"
exit $fail
