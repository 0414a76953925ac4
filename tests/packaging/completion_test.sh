#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The bash completions of fwupgrade, fwpack and routersim, driven as bash
# drives them: each line is split into words the way readline splits it, the
# completion function runs, and the words it offers are compared. Every
# option the programs' --help texts name must be offered.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
completions="$here/../../data/completions"
bin="${FWUPGRADE_BIN_DIR:?}"
[[ -r /usr/share/bash-completion/bash_completion ]] ||
    { echo "FAIL: bash-completion is missing (scripts/ensure-deps.sh --tests)"; exit 1; }
# bash_completion reads unset variables and returns non-zero on purpose.
set +u
source /usr/share/bash-completion/bash_completion
for tool in fwupgrade fwpack routersim; do source "$completions/$tool"; done
set -u
export PATH="$bin:$PATH"

# compopt only works inside a real completion; note what it was asked.
compopt() { last_compopt="$*"; }

# The words offered for LINE (the cursor at its end), sorted, one line.
offered() {
    local line=$1 spaced
    # readline ends a word at a blank and makes each = or : a word of its own.
    spaced=${line//=/ = }
    spaced=${spaced//:/ : }
    read -ra COMP_WORDS <<<"$spaced"
    [[ $line == *[' =:'] ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    local registered function
    registered=$(complete -p "${COMP_WORDS[0]}") || return 1
    function=${registered##*-F }
    function=${function%% *}
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort -u | grep . | paste -sd' '
}

fail=0
expect() { # expect LINE WORDS...: exactly these words are offered
    local line=$1 got want
    shift
    got=$(offered "$line")
    want=$(printf '%s\n' "$@" | sort -u | grep . | paste -sd' ')
    [[ "$got" == "$want" ]] || { echo "FAIL: '$line' offers '$got', expected '$want'"; fail=1; }
}
expect_has() { # expect_has LINE WORDS...: these words are among those offered
    local line=$1 got word
    shift
    got=" $(offered "$line") "
    for word; do
        [[ "$got" == *" $word "* ]] || { echo "FAIL: '$line' does not offer $word (offers:$got)"; fail=1; }
    done
}

# A folder with known files for the file kinds.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch fw.bin notes.txt
mkdir records

fwupgrade_options=(--json --quiet --history --router --check --confirm --expect --backup --interface
    --trusted-key --require-signature --sha256 --package-images --inventory --csv --prometheus --wait-recovery --station
    --batch --parallel --max-fail
    --tftp-retries --tftp-timeout --tftp-blksize --tftp-windowsize --tftp-tsize)
# fwupgrade: options before the operation word, then the operation's words.
expect "fwupgrade " put set get
expect "fwupgrade g" get
expect "fwupgrade --" --help --version "${fwupgrade_options[@]}"
expect "fwupgrade --tftp-w" --tftp-windowsize
expect "fwupgrade --json --" "${fwupgrade_options[@]}"
expect "fwupgrade --tftp-retries " # a number
expect "fwupgrade --tftp-retries 5 --tftp-timeout 100 p" put
expect "fwupgrade --confirm=30 --expect 2.0 " put set get
expect "fwupgrade --backup " fw.bin notes.txt records
# The inventory takes an address, not an operation; its metrics go to a file.
expect "fwupgrade --inventory --expect v2 " # an address
expect "fwupgrade --inventory --prometheus " fw.bin notes.txt records
expect "fwupgrade --inventory --c" --check --confirm --csv
expect "fwupgrade --backup rom.bin " # START
expect "fwupgrade --backup rom.bin 0 " # LENGTH
expect "fwupgrade --backup rom.bin 0 0x10000 s" set
expect_has "fwupgrade --interface " lo
expect "fwupgrade --batch " fw.bin notes.txt records
expect "fwupgrade --batch notes.txt --parallel " # a number
expect_has "fwupgrade --interface=" lo
expect "fwupgrade put " null
expect "fwupgrade --json set 192.168.1.1 " null
expect "fwupgrade put 192.168.1.1 admin n" null
expect "fwupgrade put 192.168.1.1 admin null " fw.bin notes.txt records log
expect "fwupgrade put 192.168.1.1 admin null fw.bin " log
expect "fwupgrade set 192.168.1.1 admin null f" fw.bin
expect "fwupgrade get 192.168.1.1 admin " null
expect "fwupgrade get 192.168.1.1 admin null 0x0 " # START and LENGTH are numbers
expect "fwupgrade get 192.168.1.1 admin null 0x0 0x10000 n" notes.txt

# fwpack: commands, then each command's options and their values.
expect "fwpack " settings message advice build pack list keygen sign manifest help
expect "fwpack -" --help --version
expect "fwpack help " settings message advice build pack list keygen sign manifest
expect "fwpack pack -" -o --output --add --manifest --sign --help
expect "fwpack build --no-strip --" --output --add --exe --no-strip --manifest --sign --help
expect "fwpack settings --operation " get put set
expect "fwpack settings --operation=s" set
expect "fwpack settings --probe-ip3 " default
expect "fwpack settings --flags " # a number
expect "fwpack message --text n" notes.txt
expect "fwpack message -o " fw.bin notes.txt records
# readline replaces only the text after the last colon.
expect "fwpack build --add 0x080D:fw.bin:f" fw.bin
expect "fwpack build --add=0x080D:fw.bin:no" notes.txt
expect "fwpack build --add 0x080D:fw" # the stored name is not a file
expect "fwpack list " fw.bin notes.txt records
expect "fwpack list --" --trusted-key --help
expect "fwpack sign -" -o --output --minisig --help
expect "fwpack build --sign " fw.bin notes.txt records
# Every option of every command's help text is offered for that command.
for command in settings message advice build pack; do
    # Option lines start "  -": their leading words that begin with "-".
    mapfile -t named < <("$bin/fwpack" "$command" --help |
        awk '/^  -/ { for (i = 1; i <= NF && $i ~ /^-/; i++) { sub(/,$/, "", $i); print $i } }')
    [[ ${#named[@]} -gt 2 ]] || { echo "FAIL: no options read from fwpack $command --help"; fail=1; }
    for option in "${named[@]}"; do
        if [[ $option == *..* ]]; then # --probe-ip1..4
            stem=${option%%..*}
            for ((n = ${stem: -1}; n <= ${option: -1}; n++)); do expect_has "fwpack $command -" "${stem%?}$n"; done
        else
            expect_has "fwpack $command -" "$option"
        fi
    done
done

# routersim: the options its --help names, and the values worth offering.
expect "routersim --mo" --mode= --module=
offered "routersim --mo" >/dev/null # here, not in a subshell, to see compopt
[[ ${last_compopt-} == "-o nospace" ]] || { echo "FAIL: --mode= is followed by a blank"; fail=1; }
expect "routersim --mode=" normal old recovery
expect "routersim --mode=r" recovery
expect "routersim --ftp-greeting=" multi single text refuse endless
expect "routersim --record-dir=r" records
expect_has "routersim --tftp-" --tftp-port= --tftp-silent --tftp-max-size=
expect_has "routersim --" --help --version --discovery --http --ftp --tftp --address=

# Every option fwupgrade --help names is offered.
mapfile -t named < <("$bin/fwupgrade" --help 2>&1 | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u)
[[ ${#named[@]} -ge 2 ]] || { echo "FAIL: no options read from fwupgrade --help"; fail=1; }
for option in "${named[@]}"; do
    expect_has "fwupgrade -" "$option"
done

[[ $fail -eq 0 ]] && echo "bash completion: ok"
exit $fail
