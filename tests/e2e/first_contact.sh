#!/usr/bin/env bash
# What a new user meets first: each tool's --version, fwupgrade's --help and
# the line it gives without a display, none of which may send anything (the
# desk's own IPv4 counters, read in the lab, must not move while they run;
# a plain search run there shows that the counters do move), and routersim
# refusing a record folder it cannot write. Exit 77 when there is no lab.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lab="$here/../lab/lab.sh"
bin="${FWUPGRADE_BIN_DIR:?}"
version="${FWUPGRADE_VERSION:?}"
fail=0
note_fail() { echo "FAIL: $*"; fail=1; }

# sent: what the desk has sent so far.
source "$here/sent_packets.sh"

if [[ "${1:-}" == desk ]]; then
    out="$(mktemp)" err="$(mktemp)"
    trap 'rm -f "$out" "$err"' EXIT
    # <what> <expected exit> <stdout pattern> <stderr pattern> <command...>;
    # a pattern "-" means that nothing at all is written there.
    quiet() {
        local what="$1" want="$2" pattern="$3" errpattern="$4"
        shift 4
        local before after rc
        before=$(sent)
        "$@" >"$out" 2>"$err"
        rc=$?
        after=$(sent)
        [[ $rc -eq $want ]] || note_fail "$what: exit status $rc, expected $want"
        if [[ "$pattern" == - ]]; then
            [[ ! -s "$out" ]] || note_fail "$what: standard output: $(head -3 "$out")"
        else
            grep -qE -- "$pattern" "$out" || note_fail "$what: no '$pattern' on standard output"
        fi
        if [[ "$errpattern" == - ]]; then
            [[ ! -s "$err" ]] || note_fail "$what: standard error: $(head -3 "$err")"
        else
            grep -qE -- "$errpattern" "$err" || note_fail "$what: no '$errpattern' on standard error"
        fi
        [[ $after -eq $before ]] || note_fail "$what: sent $((after - before)) IPv4 packets"
    }
    for opt in --help -h; do
        quiet "fwupgrade $opt" 0 "^usage: fwupgrade" - env -u FWUPGRADE_HEADLESS "$bin/fwupgrade" "$opt"
    done
    grep -q "FWUPGRADE_HEADLESS=1" "$out" || note_fail "--help does not tell about FWUPGRADE_HEADLESS"
    grep -q "null" "$out" || note_fail "--help does not tell what null means"
    for opt in --version -V; do
        quiet "fwupgrade $opt" 0 "^fwupgrade $version\$" - "$bin/fwupgrade" "$opt"
    done
    quiet "fwupgrade without a display" 2 - "^fwupgrade: no display; set FWUPGRADE_HEADLESS=1" \
        env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u FWUPGRADE_HEADLESS "$bin/fwupgrade"
    [[ $(wc -l <"$err") -eq 1 ]] || note_fail "without a display: more than one line"
    # The counters do count: a headless search sends probes.
    before=$(sent)
    FWUPGRADE_HEADLESS=1 "$bin/fwupgrade" >/dev/null 2>&1
    [[ $(sent) -gt $before ]] || note_fail "a search sent nothing: the counter proves nothing"
    grep -q "^discovery from" "$LAB_DIR/quiet/discovery.log" 2>/dev/null ||
        note_fail "the router heard no search"
    exit $fail
fi

for tool in fwpack routersim; do
    got="$("$bin/$tool" --version 2>&1)"
    [[ $? -eq 0 && "$got" == "$tool $version" ]] || note_fail "$tool --version: $got"
done
for dir in /nonexistent-folder /etc/hostname; do
    got="$("$bin/routersim" --record-dir="$dir" --discovery --discovery-port=0 2>&1)"
    rc=$?
    [[ $rc -eq 2 && "$got" == "routersim: --record-dir=$dir: "* ]] ||
        note_fail "routersim took record folder $dir (status $rc): $got"
done

labfile="$(mktemp)"
trap 'rm -f "$labfile"' EXIT
echo "router quiet 192.168.1.1 ping=yes --discovery --discovery-any" >"$labfile"
ROUTERSIM="$bin/routersim" "$lab" run "$labfile" -- "$0" desk
rc=$?
[[ $rc -eq 77 ]] && exit 77
[[ $rc -eq 0 ]] || fail=1
[[ $fail -eq 0 ]] && echo "first contact: ok"
exit $fail
