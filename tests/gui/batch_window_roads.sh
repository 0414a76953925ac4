#!/usr/bin/env bash
# The "Upgrade several..." window in the lab (tests/lab/batch.lab), on a
# virtual display (xvfb-run; Qt's offscreen platform where there is none):
# batch_window_lab drives the window, and this script reads what the
# routers recorded and the history the runs left.
#   batch_window_roads.sh <two-at-once|max-fail|cancel|ten>
# "ten": ten routers that all come back (tests/lab/batch-ten.lab), four at
# once; bench/window_batch.sh runs it for its figures.
# Exit 77 when this machine cannot make the lab.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${FWUPGRADE_BIN_DIR:?}"
driver="${BATCH_WINDOW_LAB:?}"
road="${1:?usage: batch_window_roads.sh <road>}"
work="$(mktemp -d)"
trap '[[ -n "${KEEP_WORK:-}" ]] || rm -rf "$work"' EXIT
fail=0
note_fail() { echo "FAIL [$road]: $*"; fail=1; }

{ head -c 20000 /dev/zero; printf 'FWVERSION=Lab firmware 2.0\n'; head -c 19973 /dev/zero; } >"$work/image.bin"
display=(env QT_QPA_PLATFORM=offscreen)
command -v xvfb-run >/dev/null && display=(xvfb-run -a -s "-screen 0 1280x1024x24")

mkdir -p "$work/lab"
labfile="$here/../lab/batch.lab"
[[ $road == ten ]] && labfile="$here/../lab/batch-ten.lab"
ROUTERSIM="$bin/routersim" LAB_DIR="$work/lab" "$here/../lab/lab.sh" run "$labfile" -- \
    env TEMP="$work" XDG_STATE_HOME="$work/state" LSAN_OPTIONS="suppressions=$here/xcb_lsan.supp" \
    "${display[@]}" ${BATCH_WINDOW_TIME:+/usr/bin/time -f "window peak RSS: %M KiB"} \
    "$driver" "$road" "$bin/fwupgrade" "$work/image.bin" "$work/lab" \
    >"$work/out" 2>&1
rc=$?
[[ $rc -eq 77 ]] && { grep '^lab:' "$work/out"; exit 77; }
grep -E '^(outcomes|summary|most|longest|batch took|window peak|FAIL)' "$work/out" | sed 's/^/    /'
# On a failure, the window's events and its longest gaps too.
[[ $rc -eq 0 ]] || { note_fail "the window's checks (exit $rc)"; grep -v '^qt:' "$work/out" | tail -40 | sed 's/^/    /'; }

# The most uploads the routers' records show under way at one moment.
most="$(cat "$work"/lab/*/transfers.log 2>/dev/null | awk '{ print $1, 1; print $2, -1 }' |
    sort -k1,1n -k2,2n | awk '{ n += $2; if (n > most) most = n } END { print most + 0 }')"
echo "    most uploads at once in the routers' records: $most"
history="$(XDG_STATE_HOME="$work/state" "$bin/fwupgrade" --history --json | jq -r '.router.address' | sort | tr '\n' ' ')"
case "$road" in
two-at-once)
    [[ "$most" == 2 ]] || note_fail "$most uploads at once, expected two (and never more)"
    [[ "$history" == "192.168.1.1 192.168.1.2 192.168.1.3 192.168.1.4 " ]] || note_fail "history: $history"
    ;;
max-fail)
    ((most <= 2)) || note_fail "$most uploads at once"
    for r in gone good2; do
        compgen -G "$work/lab/$r/http-*" >/dev/null && note_fail "router $r was reached after the first failure"
    done
    [[ "$history" == "192.168.1.1 192.168.1.2 " ]] || note_fail "history: $history"
    ;;
ten)
    [[ "$most" == 4 ]] || note_fail "$most uploads at once, expected four (and never more)"
    [[ "$(wc -w <<<"$history")" == 10 ]] || note_fail "history: $history"
    ;;
cancel)
    ((most <= 2)) || note_fail "$most uploads at once"
    left="$(ps -eo pid=,args= | grep -F -- "$work/image.bin" | grep -v grep)"
    [[ -z "$left" ]] || note_fail "runs left behind: $left"
    ;;
esac
[[ $fail -eq 0 ]] && echo "PASS [$road]"
exit $fail
