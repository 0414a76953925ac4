#!/usr/bin/env bash
# A router in recovery mode that answers nothing of the search but the boot
# loader's (crash) probe, beside a normal and an old-firmware router, and
# answers that probe as a loader may: its first request from the desk is
# dropped (a loader that had to look the desk up first), and every answer
# comes up to LOADER_JITTER ms late (default 300: a loader busy between
# polls). Each run has a fresh lab, so each meets the loader for the first
# time: ROUNDS (default 20) dry runs `--check put` must all plan TFTP and
# ROUNDS real `put`s must all send the image by TFTP (the router's own
# records say so, and neither FTP nor the web login was tried). PARALLEL
# labs (default 4) run at once.
#   loader_only.sh
# Exit 77 when this machine cannot make the lab.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lab="$here/../lab/lab.sh"
bin="${FWUPGRADE_BIN_DIR:?}"
work="$(mktemp -d)"
trap '[[ -n "${KEEP_WORK:-}" ]] || rm -rf "$work"' EXIT
schema="$here/../../docs/fwupgrade-result.schema.json"
rounds=${ROUNDS:-20}
parallel=${PARALLEL:-4}

image="$work/image.bin"
(yes "recovery image" || true) | head -c 20000 > "$image"
cat > "$work/loader.lab" <<EOF
desk 192.168.1.100/16
router normal   192.168.1.1 ping=yes --discovery --discovery-any --http
router old      192.168.1.2 ping=yes --discovery --discovery-any --http --ftp --mode=old
router recovery 192.168.1.3 ping=yes --discovery --discovery-any --discovery-answers=crash --discovery-first-unanswered=crash --discovery-jitter=${LOADER_JITTER:-300} --mode=recovery --tftp
EOF

# one <check|put> <round>: one run in a lab of its own; its files in $work/<kind>-<round>/.
one() {
    local kind=$1 dir="$work/$1-$2" check=()
    [[ $kind == check ]] && check=(--check)
    mkdir -p "$dir/lab"
    ROUTERSIM="$bin/routersim" LAB_DIR="$dir/lab" "$lab" run "$work/loader.lab" -- \
        timeout -k 5 90 env FWUPGRADE_HEADLESS=1 TEMP="$dir" XDG_STATE_HOME="$dir/state" \
        "$bin/fwupgrade" --json "${check[@]}" put 192.168.1.3 admin null "$image" \
        >"$dir/json" 2>"$dir/err"
    echo $? > "$dir/status"
}

# What went wrong with one run, one line each; nothing when it went well.
verdict() {
    local kind=$1 dir="$work/$1-$2" rc plan
    rc=$(cat "$dir/status")
    if [[ $rc -eq 77 ]]; then echo skip; return; fi
    [[ $rc -eq 0 ]] || echo "exit status $rc"
    local want=success
    [[ $kind == check ]] && want=checked
    python3 "$here/check_json.py" "$schema" "$dir/json" --kind "$want" --exit "$rc" \
        --secret admin >/dev/null 2>&1 || echo "the result is not $want"
    grep -qx "device: 192.168.1.3   crash" "$dir/err" || echo "not listed in recovery mode: $(grep '^device: 192.168.1.3' "$dir/err")"
    # The loader has no web or FTP server: a run that took it for another
    # kind of router says so in its log.
    grep -qE '^log: (send login PKT error|Unsing (FTP|HTTP) upgrade mode)' "$dir/err" &&
        echo "FTP or the web login was tried"
    if [[ $kind == check ]]; then
        plan="$(jq -c 'select(.type == "result") | [.plan.method, .plan.router]' "$dir/json" 2>&1)"
        [[ "$plan" == '["TFTP","192.168.1.3"]' ]] || echo "plan $plan"
        [[ -e "$dir/lab/recovery/tftp.log" ]] && grep -q . "$dir/lab/recovery/tftp.log" &&
            echo "a dry run reached the TFTP server"
    else
        local result
        result="$(jq -c 'select(.type == "result") | .method' "$dir/json" 2>&1)"
        [[ "$result" == '"TFTP"' ]] || echo "method $result"
        cmp -s "$image" "$dir/lab/recovery/image.bin" || echo "the loader does not hold the image"
        grep -q '^reboot from' "$dir/lab/recovery/tftp.log" 2>/dev/null || echo "no reboot request"
    fi
}

runs=()
for ((i = 1; i <= rounds; i++)); do runs+=("check $i" "put $i"); done
started=0
for r in "${runs[@]}"; do
    # shellcheck disable=SC2086  # "<kind> <round>"
    one $r &
    started=$((started + 1))
    if ((started % parallel == 0)); then wait; fi
done
wait

fail=0
declare -A good=([check]=0 [put]=0)
for r in "${runs[@]}"; do
    read -r kind round <<<"$r"
    said="$(verdict "$kind" "$round")"
    if [[ "$said" == skip ]]; then grep '^lab:' "$work/$kind-$round/err"; exit 77; fi
    if [[ -n "$said" ]]; then
        fail=1
        echo "FAIL [$kind $round]:"
        while IFS= read -r line; do echo "    $line"; done <<<"$said"
        grep -E '^(log|box|device): ' "$work/$kind-$round/err" | tail -8 | sed 's/^/      /'
        grep -h '^crash' "$work/$kind-$round/lab/recovery/discovery.log" 2>/dev/null | sed 's/^/      loader: /'
    else
        good[$kind]=$((good[$kind] + 1))
    fi
done
echo "loader answering only the crash probe, late or to a repeat: ${good[check]} of $rounds dry runs planned TFTP, ${good[put]} of $rounds runs sent the image by TFTP"
exit $fail
