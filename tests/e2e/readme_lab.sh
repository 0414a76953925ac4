#!/usr/bin/env bash
# The README's lab walkthrough, run as written: the sh block under "Trying it
# in the lab" is read from README.md and each line is run, in a scratch
# folder where build/ is the build under test and tests/ this checkout's.
# Every "lab ..." line must do what its comment says; a line whose comment
# this test does not know fails, so the README and this test change
# together. Exit 77 when this machine cannot make the lab.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "$here/../.." && pwd)"
bin="${FWUPGRADE_BIN_DIR:?}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail=0
note_fail() { echo "FAIL [$line]: $*"; fail=$((fail + 1)); }
shown=0

# The block: from the heading to the end of the first sh fence after it.
mapfile -t block < <(awk '
    /^## Trying it in the lab/ { section = 1; next }
    section && /^## / { exit }
    section && /^```sh$/ && !done { inside = 1; next }
    inside && /^```$/ { inside = 0; done = 1; next }
    inside { print }' "$src/README.md")
((${#block[@]})) || { echo "FAIL: no sh block under 'Trying it in the lab' in README.md"; exit 1; }

# Which router of the README's lab file holds which address.
labfile="$src/tests/lab/three-routers.lab"
declare -A router_at
while read -r kind name addr _; do
    [[ "$kind" == router ]] && router_at[${addr%%,*}]=$name
done <"$labfile"

ln -s "$bin" "$work/build"
ln -s "$src/tests" "$work/tests"
cd "$work" || exit 1
export LAB_DIR="$work/lab-records"
# The runs' history stays in the scratch folder.
export XDG_STATE_HOME="$work/state"
out="$work/out"
stdout="$work/stdout"

has() { grep -qF -- "$1" "$out" || note_fail "no line: $1"; }

check_upgrade() {  # <comment> <words of the command...>
    local comment="$1" ip image router kind
    shift
    ip="$3" image="$6"
    router="${router_at[$ip]:-}"
    [[ -n "$router" ]] || { note_fail "no router at $ip in $labfile"; return; }
    case "$comment" in
    HTTP)
        kind=HTTP
        has "log: Unsing HTTP upgrade mode to : $ip"
        has "log: Upgrade success in New version"
        cmp -s "$image" "$LAB_DIR/$router/http-upgrade-images.bin" ||
            note_fail "the router did not receive the image byte for byte"
        ;;
    *TFTP)
        kind=TFTP
        has "log: Unsing TFTP upgrade mode to : $ip"
        has "status: Recover success"
        cmp -s "$image" "$LAB_DIR/$router/$(basename "$image")" ||
            note_fail "the router did not receive the image byte for byte"
        ;;
    *FTP)
        kind=FTP
        has "log: Unsing FTP upgrade to : $ip success"
        cmp -s "$image" "$LAB_DIR/$router/$(basename "$image")" ||
            note_fail "the router did not receive the image byte for byte"
        ;;
    esac
    # Nothing but the method named was used.
    for other in HTTP FTP TFTP; do
        [[ "$other" == "$kind" ]] && continue
        ! grep -q "^log: Unsing $other upgrade" "$out" || note_fail "$other was tried too"
    done
}

declare -A seen
for line in "${block[@]}"; do
    code="${line%%#*}"
    comment="${line#"$code"}"
    comment="${comment#\#}"
    comment="$(echo "$comment" | sed 's/^ *//; s/ *$//')"
    if [[ "$code" != "lab "* ]]; then
        eval "$code" || note_fail "the line failed"
        continue
    fi
    rm -rf "$LAB_DIR"
    eval "$code" >"$stdout" 2>"$out"
    rc=$?
    if [[ $rc -eq 77 ]]; then grep '^lab:' "$out"; exit 77; fi
    seen[$comment]=1
    [[ $rc -eq 0 ]] || note_fail "exit status $rc"
    read -ra words <<<"$code"
    case "$comment" in
    "search and list")
        got="$(grep '^device: ' "$out" | sort)"
        want="$(printf '%s\n' "device: 192.168.1.1" "device: 192.168.1.2" "device: 192.168.1.3   crash")"
        [[ "$got" == "$want" ]] || note_fail "devices listed: $(echo "$got" | tr '\n' '|')"
        has "status: 3 devices found"
        ;;
    HTTP | "old firmware: FTP" | "recovery: TFTP")
        check_upgrade "$comment" "${words[@]:1}"
        ;;
    "ROM download")
        file="${words[8]}" length="${words[7]}"
        has "log: Get ROM file success in file : $file"
        [[ $(stat -c %s "$file" 2>/dev/null) == $((length)) ]] ||
            note_fail "$file is not $((length)) bytes"
        ;;
    "JSON: prints success")
        [[ "$(cat "$stdout")" == success ]] || note_fail "printed: $(head -c 200 "$stdout")"
        has "log: Upgrade success in New version"
        ;;
    *) note_fail "no check for a lab line whose comment is \"$comment\"" ;;
    esac
    if ((fail > shown)); then grep -v '^qt:' "$out" | tail -12 | sed 's/^/    /'; shown=$fail; fi
done
for comment in "search and list" HTTP "old firmware: FTP" "recovery: TFTP" "ROM download" \
    "JSON: prints success"; do
    [[ -n "${seen[$comment]:-}" ]] || { echo "FAIL: the README has no lab line \"# $comment\""; fail=1; }
done
[[ $fail -eq 0 ]] && echo "README lab: ok"
exit $((fail > 0))
