#!/usr/bin/env bash
# The history of runs, in the lab: ten upgrades (five at the same time, each
# against a router of its own, as a relay host upgrading a fleet does, that
# make the history together; then five one after the other) leave ten rows;
# --history --json lists them as the very result objects the runs printed,
# --router picks one router's, a history that cannot be written costs the
# run nothing but one line, and one that is no database is moved aside.
# Exit 77 when this machine cannot make the lab.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lab="$here/../lab/lab.sh"
bin="${FWUPGRADE_BIN_DIR:?}"

if [[ "${1:-}" != inside ]]; then
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    {
        echo "desk 192.168.1.100/16"
        for n in 1 2 3 4 5; do
            echo "router r$n 192.168.1.$n ping=yes --discovery --discovery-any --discovery-silent=boot --http"
        done
    } >"$work/fleet.lab"
    (yes "image bytes" || true) | head -c 20000 >"$work/image.bin"
    ROUTERSIM="$bin/routersim" LAB_DIR="$work/lab" "$lab" run "$work/fleet.lab" -- \
        "$0" inside "$work"
    exit $?
fi

work="$2"
fail=0
note_fail() { echo "FAIL: $*"; fail=1; }
export FWUPGRADE_HEADLESS=1 TEMP="$work" XDG_STATE_HOME="$work/state"

upgrade() {  # <n>: one --json run against router n; its output in run-<n>.*
    "$bin/fwupgrade" --json put "192.168.1.$1" admin null "$work/image.bin" \
        >"$work/run-$2.json" 2>"$work/run-$2.err"
    echo $? >"$work/run-$2.rc"
}

for n in 1 2 3 4 5; do upgrade "$n" "$n" & done
wait
for n in 1 2 3 4 5; do upgrade "$n" "$((n + 5))"; done
for i in $(seq 10); do
    [[ "$(cat "$work/run-$i.rc")" == 0 ]] || { note_fail "run $i: exit $(cat "$work/run-$i.rc")"; tail -5 "$work/run-$i.err"; }
done

"$bin/fwupgrade" --history --json >"$work/history.json" || note_fail "--history --json failed"
[[ $(wc -l <"$work/history.json") -eq 10 ]] || note_fail "$(wc -l <"$work/history.json") rows, expected 10"
# The same objects, byte for byte: each run's last line is one row.
tail -qn1 "$work"/run-*.json | sort >"$work/printed"
sort "$work/history.json" >"$work/listed"
cmp -s "$work/printed" "$work/listed" || { note_fail "the history holds other objects than the runs printed"; diff "$work/printed" "$work/listed" | head -6; }
python3 "$here/check_json.py" "$here/../../docs/fwupgrade-result.schema.json" "$work/run-7.json" \
    --kind success --exit 0 || note_fail "run 7's output"

# One router's runs; and the lines for people.
[[ $(jq -r '.router.address' < <("$bin/fwupgrade" --history --json --router 192.168.1.3) | sort -u) == 192.168.1.3 ]] ||
    note_fail "--router 192.168.1.3 lists other routers"
[[ $("$bin/fwupgrade" --history --router 192.168.1.3 | grep -c ' 192.168.1.3 .* put .* success .* exit 0$') -eq 2 ]] ||
    note_fail "the human lines of 192.168.1.3: $("$bin/fwupgrade" --history --router 192.168.1.3)"

# A history that cannot be written: the run goes on and says so once.
touch "$work/not-a-folder"
XDG_STATE_HOME="$work/not-a-folder" "$bin/fwupgrade" --json put 192.168.1.1 admin null "$work/image.bin" \
    >"$work/nohist.json" 2>"$work/nohist.err"
rc=$?
[[ $rc -eq 0 ]] || note_fail "a run without its history: exit $rc"
[[ $(grep -c 'not in the history' "$work/nohist.err") -eq 1 ]] || note_fail "no single line about the history"
[[ $(jq -r 'select(.type == "result") | .outcome.kind' "$work/nohist.json") == success ]] ||
    note_fail "a run without its history did not succeed"

# A history that is no database: moved aside, said once, and the run kept.
mkdir -p "$work/damaged/fwupgrade"
head -c 8192 /dev/urandom >"$work/damaged/fwupgrade/history.sqlite"
XDG_STATE_HOME="$work/damaged" "$bin/fwupgrade" --json put 192.168.1.2 admin null "$work/image.bin" \
    >"$work/damaged.json" 2>"$work/damaged.err" || note_fail "a run beside a damaged history: exit $?"
[[ $(grep -c "history.sqlite.corrupt-.*a new one started" "$work/damaged.err") -eq 1 ]] ||
    note_fail "no single line about the damaged history"
! grep -q 'not in the history' "$work/damaged.err" || note_fail "the run is not in the new history"
ls "$work/damaged/fwupgrade/"history.sqlite.corrupt-* >/dev/null 2>&1 || note_fail "nothing moved aside"
[[ "$(XDG_STATE_HOME="$work/damaged" "$bin/fwupgrade" --history --json)" == "$(tail -n1 "$work/damaged.json")" ]] ||
    note_fail "the new history does not hold the run"

[[ $fail -eq 0 ]] && echo "history: ok"
exit $fail
