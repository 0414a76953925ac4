#!/usr/bin/env bash
# Bad command lines, as people mistype them: each ends at once with its exit
# status and one line that names the word or the file, and sends nothing (the
# desk's UDP, TCP and ICMP counters, read in the lab, do not move; a plain
# search at the end shows that they do move). With --json the result says
# why. Exit 77 when there is no lab.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lab="$here/../lab/lab.sh"
bin="${FWUPGRADE_BIN_DIR:?}"
fail=0
note_fail() { echo "FAIL: $*"; fail=1; }

# sent: what the desk has sent so far.
source "$here/sent_packets.sh"

if [[ "${1:-}" == desk ]]; then
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    head -c 4096 /dev/urandom >"$work/image.bin"
    : >"$work/empty.bin"
    img="$work/image.bin"
    schema="$here/../../docs/fwupgrade-result.schema.json"
    ip=192.168.1.1
    # <exit> <kind> <text the one line holds> -- <arguments...>
    cases=(
        "2|refused_input|unknown option --bogus|--bogus"
        "2|refused_input|did you mean --json?|--jsn put $ip admin null $img"
        "2|refused_input|unknown option --chek|--json --chek put $ip admin null $img"
        "2|refused_input|--confirm=60|--confirm 60 put $ip admin null $img"
        "2|refused_input|--confirm=soon: not a number|--confirm=soon put $ip admin null $img"
        "2|refused_input|LENGTH put is not a number|--backup f 0 put $ip admin null $img"
        "2|refused_input|--backup needs FILE START LENGTH|--backup f 0"
        "2|refused_input|--tftp-retries needs a value|--tftp-retries"
        "2|refused_input|--tftp-blksize 7: not a number|--tftp-blksize 7 put $ip admin null $img"
        "2|refused_input|--expect needs a text|--expect"
        "2|refused_input|--interface needs|--interface"
        "2|refused_input|--help stands alone|--help put $ip admin null"
        "1|refused_input|'extra' is one word too many|put $ip admin null $img log extra"
        "1|refused_input|'lg' must be the word log|put $ip admin null $img lg"
        "1|refused_input|'upgrade' is not put, set or get|upgrade $ip admin null"
        "1|refused_input|get needs IP PASSWORD ROMID START LENGTH FILE|get $ip admin null 0 16"
        "0|refused_input|'extra' is one word too many|set $ip admin null $img log extra"
        "1|local_error|$work/empty.bin : an empty file|put $ip admin null $work/empty.bin"
        "1|local_error|$work/none.bin : No such file or directory|put $ip admin null $work/none.bin"
        "1|local_error|$work : a folder, not a file|put $ip admin null $work"
        "1|refused_input|Backup refused: ROM length 0|--backup $work/b.bin 0 0 put $ip admin null $img"
    )
    for row in "${cases[@]}"; do
        IFS='|' read -r want kind text line <<<"$row"
        read -ra words <<<"$line"
        for json in no yes; do
            [[ $json == no && "${words[0]}" == --json ]] && continue
            what="fwupgrade $line ($([[ $json == yes ]] && echo --json || echo headless))"
            opts=()
            [[ $json == yes && "${words[0]}" != --json ]] && opts=(--json)
            before=$(sent)
            FWUPGRADE_HEADLESS=1 "$bin/fwupgrade" "${opts[@]}" "${words[@]}" \
                >"$work/out" 2>"$work/err"
            rc=$?
            after=$(sent)
            [[ $after -eq $before ]] || note_fail "$what: sent $((after - before)) packets"
            [[ $rc -eq $want ]] || note_fail "$what: exit status $rc, expected $want"
            [[ $(wc -l <"$work/err") -eq 1 ]] ||
                note_fail "$what: not one line on standard error: $(head -3 "$work/err")"
            grep -qF -- "$text" "$work/err" || note_fail "$what: no '$text' in: $(cat "$work/err")"
            if [[ $json == yes ]]; then
                python3 "$here/check_json.py" "$schema" "$work/out" --kind "$kind" \
                    --exit "$want" --secret admin >"$work/check" ||
                    note_fail "$what: $(cat "$work/check")"
            elif [[ -s "$work/out" ]]; then
                note_fail "$what: standard output: $(head -3 "$work/out")"
            fi
        done
    done
    # The counters do count: a headless search sends probes.
    before=$(sent)
    FWUPGRADE_HEADLESS=1 "$bin/fwupgrade" >/dev/null 2>&1
    [[ $(sent) -gt $before ]] || note_fail "a search sent nothing: the counter proves nothing"
    exit $fail
fi

labfile="$(mktemp)"
trap 'rm -f "$labfile"' EXIT
echo "router normal 192.168.1.1 ping=yes --discovery --discovery-any --http" >"$labfile"
ROUTERSIM="$bin/routersim" "$lab" run "$labfile" -- "$0" desk
rc=$?
[[ $rc -eq 77 ]] && exit 77
[[ $rc -eq 0 ]] || fail=1
[[ $fail -eq 0 ]] && echo "bad command lines: ok"
exit $fail
