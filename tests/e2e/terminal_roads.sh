#!/usr/bin/env bash
# What a person at a terminal sees of an unattended run: an HTTP, an FTP and
# a TFTP upgrade, each on a pseudo-terminal (script(1)), show one progress
# line that reaches 100 % and a summary, and none of the System Log's lines;
# --quiet shows the summary alone, on a terminal or not. Exit 77 when there
# is no lab.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lab="$here/../lab/lab.sh"
bin="${FWUPGRADE_BIN_DIR:?}"
fail=0
note_fail() { echo "FAIL: $*"; fail=1; }

if [[ "${1:-}" == desk ]]; then
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    head -c 300000 /dev/urandom >"$work/image.bin"
    # The run's standard error is the terminal; what the terminal showed, with
    # its carriage returns, lands in the file.
    on_terminal() {
        script -qec "env FWUPGRADE_HEADLESS=1 $*" /dev/null >"$work/tty" 2>&1
    }
    for row in 192.168.1.1:HTTP 192.168.1.2:FTP 192.168.1.3:TFTP; do
        ip=${row%%:*} method=${row#*:}
        on_terminal "$bin/fwupgrade" put "$ip" admin null "$work/image.bin" ||
            note_fail "$method: exit status $?"
        summary="fwupgrade: success: Upgrade of $ip by $method : 1 image, 300000 bytes sent, success"
        grep -qF "$summary" "$work/tty" || note_fail "$method: no summary in: $(tail -3 "$work/tty")"
        # One transfer, one line: every drawing of it starts with a carriage
        # return and a clear, and only its last one holds 100 %.
        # (TFTP counts whole blocks of 512 bytes.)
        [[ $(grep -c $'\r\e\[K100%  \(300.0 kB of 300.0 kB\|299.5 kB of 299.5 kB\)' "$work/tty") -eq 1 ]] ||
            note_fail "$method: the progress line did not end at 100 % once: $(cat -v "$work/tty")"
        ! grep -qE '^(log|status|box): |Send : |Recv : ' "$work/tty" ||
            note_fail "$method: the System Log reached the terminal: $(grep -m3 -E 'log: |Send : ' "$work/tty")"
        # The recovery router has left recovery mode now: it has its new image.
        [[ $method == TFTP ]] && continue
        on_terminal "$bin/fwupgrade" --quiet put "$ip" admin null "$work/image.bin"
        [[ "$(tr -d '\r' <"$work/tty")" == "$summary" ]] ||
            note_fail "$method --quiet: $(cat -v "$work/tty")"
    done
    # --quiet without a terminal: the summary alone on standard error too.
    FWUPGRADE_HEADLESS=1 "$bin/fwupgrade" --quiet put 192.168.1.1 admin null "$work/image.bin" \
        >"$work/out" 2>"$work/err"
    [[ ! -s "$work/out" && "$(cat "$work/err")" == "fwupgrade: success: Upgrade of 192.168.1.1 by HTTP : 1 image, 300000 bytes sent, success" ]] ||
        note_fail "--quiet into a file: $(cat "$work/out" "$work/err")"
    exit $fail
fi

ROUTERSIM="$bin/routersim" "$lab" run "$here/../lab/three-routers.lab" -- "$0" desk
rc=$?
[[ $rc -eq 77 ]] && exit 77
[[ $rc -eq 0 ]] || fail=1
[[ $fail -eq 0 ]] && echo "terminal roads: ok"
exit $fail
