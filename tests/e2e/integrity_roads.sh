#!/usr/bin/env bash
# Signed packages in the lab: a package signed by fwpack (or by minisign)
# upgrades an HTTP, an FTP and a TFTP router with its signature good and
# every image verified; a tampered package, an untrusted key, an unsigned
# package under --require-signature and an image changed after start-up all
# end integrity_failed naming the record, and the routers' records show no
# TFTP write request, no HTTP upload and no FTP STOR. Each road's standard
# output is checked against the schema (check_json.py). One road per call:
#   integrity_roads.sh <road>     integrity_roads.sh --list
# Exit 77 when this machine cannot make the lab.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lab="$here/../lab/lab.sh"
bin="${FWUPGRADE_BIN_DIR:?}"
work="$(mktemp -d)"
trap '[[ -n "${KEEP_WORK:-}" ]] || rm -rf "$work"' EXIT
out="$work/out"
json="$work/json"
schema="$here/../../docs/fwupgrade-result.schema.json"
fail=0
case_name=""

note_fail() { echo "FAIL [$case_name]: $*"; fail=1; grep -v "^qt:" "$out" | tail -15 | sed "s/^/    /"; }
has() { grep -qxF -- "$1" "$out" || note_fail "missing line: $1"; }
# result_is and reached.
source "$here/road_helpers.sh"
# No image byte reached any router of the lab.
nothing_sent() {
    local dir words
    for dir in "$work"/lab/*/; do
        words="$(reached "$(basename "$dir")")"
        if grep -qE '^(web:upg|ftp:STOR|tftp:|stored:)' <<<"$words"; then
            note_fail "router $(basename "$dir") got: $(tr '\n' ' ' <<<"$words")"
        fi
    done
}

# run <name> <expected exit> <expected kind> <router line...> -- <program> <arguments...>
run() {
    case_name="$1"; local want="$2" kind="$3"; shift 3
    local labfile="$work/$case_name.lab"
    echo "desk 192.168.1.100/16" > "$labfile"
    while [[ "$1" != "--" ]]; do echo "router $1" >> "$labfile"; shift; done
    shift
    local program="$1"; shift
    rm -rf "$work/lab" && mkdir -p "$work/lab"
    ROUTERSIM="$bin/routersim" LAB_DIR="$work/lab" "$lab" run "$labfile" -- \
        timeout -k 5 90 env FWUPGRADE_HEADLESS=1 TEMP="$work" XDG_STATE_HOME="$work/state" \
        FWUPGRADE_TRUSTED_KEYS_DIR="$work/trusted" \
        FWUPGRADE_REQUIRE_SIGNATURE_FILE="$work/require-signature" \
        ${alter:+FWUPGRADE_TEST_ALTER_IMAGE=$alter} \
        "$program" --json "$@" >"$json" 2>"$out"
    local rc=$?
    if [[ $rc -eq 77 ]]; then grep '^lab:' "$out"; exit 77; fi
    [[ $rc -eq $want ]] || note_fail "exit status $rc, expected $want"
    local said
    said="$(python3 "$here/check_json.py" "$schema" "$json" --kind "$kind" --exit "$rc" \
        --secret admin 2>&1)" || note_fail "standard output: $said"
}

image="$work/image.bin"
(yes "image bytes" || true) | head -c 50000 > "$image"
common="ping=yes --discovery --discovery-any --discovery-silent=boot"
normal="normal 192.168.1.1 $common --http --ftp"
old="old 192.168.1.1 $common --http --ftp --mode=old"
recovery="recovery 192.168.1.3 $common --mode=recovery --tftp"
mkdir -p "$work/trusted"
"$bin/fwpack" keygen -p "$work/trusted/ours.pub" -s "$work/ours.sec" >/dev/null
"$bin/fwpack" keygen -p "$work/other.pub" -s "$work/other.sec" >/dev/null
key_id="$(sed -n 's/^untrusted comment: minisign public key //p' "$work/trusted/ours.pub")"

# package <output> <settings address> <fwpack build options...>: the program
# with a settings record for an automatic run and the image.
package() {
    local output="$1" address="$2"; shift 2
    "$bin/fwpack" settings -o "$work/auto.cfg" --operation put --dst-ip "$address" \
        --password admin --flags 0x19 >/dev/null
    "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$output" --add 0x1000:control.cfg:"$work/auto.cfg" \
        --add 0x080D:image.bin:"$image" "$@" >/dev/null || note_fail "fwpack build $* failed"
}

good_upgrade() {  # <road> <router line> <address> <method> <router name> <stored image>
    local road="$1" router="$2" address="$3" method="$4" name="$5" stored="$6"
    package "$work/signed" "$address" --sign "$work/ours.sec"
    run "$road" 0 success "$router" -- "$work/signed"
    has "log: Package signature : key ID $key_id, signature good"
    has "log: Package manifest : 2 records checked"
    result_is '[.method, .signature.status, .signature.keyId, [.images[].verified]]' \
        "[\"$method\",\"good\",\"$key_id\",[true]]"
    cmp -s "$image" "$work/lab/$name/$stored" || note_fail "the router got other bytes"
}

road_signed_http() { good_upgrade signed-http "$normal" 192.168.1.1 HTTP normal http-upgrade-images.bin; }
road_signed_ftp() { good_upgrade signed-ftp "$old" 192.168.1.1 FTP old image.bin; }
road_signed_tftp() { good_upgrade signed-tftp "$recovery" 192.168.1.3 TFTP recovery image.bin.tmp; }

# A dry run of a signed package: its plan names the key, and each image's
# digest was checked against the signed manifest. Without --json the plan
# is the program's standard output.
road_signed_check() {
    package "$work/signed" 192.168.1.1 --sign "$work/ours.sec"
    run signed-check 0 checked "$normal" -- "$work/signed" --check
    result_is '[.plan.method, .signature.status, [.plan.images[].verified]]' '["HTTP","good",[true]]'
    nothing_sent
    ROUTERSIM="$bin/routersim" LAB_DIR="$work/lab" "$lab" run "$work/signed-check.lab" -- \
        timeout -k 5 90 env FWUPGRADE_HEADLESS=1 TEMP="$work" XDG_STATE_HOME="$work/state" \
        FWUPGRADE_TRUSTED_KEYS_DIR="$work/trusted" "$work/signed" --check >"$work/plain" 2>"$out" ||
        note_fail "plain check: exit status $?"
    grep -qxF "Dry run image : image.bin, 50000 bytes, SHA-256 $(sha256sum "$image" | cut -c1-64), section none, verified" \
        "$work/plain" || note_fail "no verified image line: $(cat "$work/plain")"
    tail -n 1 "$work/plain" | grep -qxF "Dry run signature : good, key $key_id" ||
        note_fail "the plan's last line is not the signature: $(tail -n 1 "$work/plain")"
}

# Each tampering of a signed package: refused at start-up, naming the
# record, before any search.
road_tampered() {
    package "$work/signed" 192.168.1.1 --sign "$work/ours.sec"
    local size programSize
    size=$(stat -c %s "$work/signed")
    programSize=$(( size - $(python3 - "$work/signed" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
count = struct.unpack("<H", data[-12:-10])[0]
trailer = 4 * count + 14
print(struct.unpack("<I", data[-trailer:-trailer + 4])[0])
PY
) ))
    # Byte offsets in the package: the records follow the program part in
    # the order given (control.cfg, image.bin, manifest, signature).
    local cfg=$((programSize + 38)) img=$((programSize + 38 + 224 + 38))
    flip() {  # <file> <offset>
        python3 - "$1" "$2" <<'PY'
import sys
p, at = sys.argv[1], int(sys.argv[2])
b = bytearray(open(p, "rb").read()); b[at] ^= 1; open(p, "wb").write(b)
PY
    }
    # case <name> <expected words in the reason> : makes $work/t from $work/signed
    local name reason
    while IFS='|' read -r name reason; do
        cp "$work/signed" "$work/t"
        case "$name" in
            flipped-image-byte) flip "$work/t" $((img + 1000)) ;;
            changed-manifest-entry)
                "$bin/fwpack" manifest "$work/signed" -o "$work/m" >/dev/null
                sed -i 's/ 50000 080D / 50001 080D /' "$work/m"
                # Rebuilt with the changed manifest and the old signature.
                "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/t" --add 0x1000:control.cfg:"$work/auto.cfg" \
                    --add 0x080D:image.bin:"$image" --add 0x2000:package.manifest:"$work/m" \
                    --add 0x8000:package.manifest.minisig:"$work/m.minisig" >/dev/null ;;
            dropped-signature)
                "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/t" --add 0x1000:control.cfg:"$work/auto.cfg" \
                    --add 0x080D:image.bin:"$image" --manifest >/dev/null ;;
            truncated-signature)
                "$bin/fwpack" manifest "$work/signed" -o "$work/m" >/dev/null
                head -c 100 "$work/m.minisig" > "$work/short.minisig"
                "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/t" --add 0x1000:control.cfg:"$work/auto.cfg" \
                    --add 0x080D:image.bin:"$image" --add 0x2000:package.manifest:"$work/m" \
                    --add 0x8000:package.manifest.minisig:"$work/short.minisig" >/dev/null ;;
            key-not-trusted)
                package "$work/t" 192.168.1.1 --sign "$work/other.sec" ;;
            record-added-after-signing)
                "$bin/fwpack" manifest "$work/signed" -o "$work/m" >/dev/null
                "$bin/fwpack" build --exe "$bin/fwupgrade" -o "$work/t" --add 0x1000:control.cfg:"$work/auto.cfg" \
                    --add 0x080D:image.bin:"$image" --add 0x080D:extra.bin:"$image" \
                    --add 0x2000:package.manifest:"$work/m" \
                    --add 0x8000:package.manifest.minisig:"$work/m.minisig" >/dev/null ;;
            flipped-settings-byte) flip "$work/t" $((cfg + 200)) ;;
        esac
        local required=()
        [[ $name == dropped-signature ]] && required=(--require-signature)
        run "tampered:$name" 2 integrity_failed "$normal" -- "$work/t" "${required[@]}"
        result_is '.outcome.reason | contains("'"$reason"'")' true
        grep -q "^box: Initial Error: Package integrity check failed : .*$reason" "$out" ||
            note_fail "no Initial Error box naming $reason"
        grep -q '^device: ' "$out" && note_fail "a search ran"
        nothing_sent
    done <<'CASES'
flipped-image-byte|record image.bin has SHA-256
changed-manifest-entry|record package.manifest does not match its signature
dropped-signature|record package.manifest.minisig is missing
truncated-signature|record package.manifest.minisig is
key-not-trusted|which is not trusted
record-added-after-signing|record extra.bin is not in the manifest
flipped-settings-byte|record control.cfg has SHA-256
CASES
}

# Unsigned: refused under --require-signature (or its file) before any
# packet; without it, the run is as it always was and says absent.
road_unsigned() {
    package "$work/plain" 192.168.1.1
    run unsigned-required 2 integrity_failed "$normal" -- "$work/plain" --require-signature
    result_is '.signature' '{"keyId":null,"status":"absent"}'
    nothing_sent
    touch "$work/require-signature"
    run unsigned-required-file 2 integrity_failed "$normal" -- "$work/plain"
    nothing_sent
    rm -f "$work/require-signature"
    run unsigned 0 success "$normal" -- "$work/plain"
    result_is '[.signature.status, [.images[].verified]]' '["absent",[false]]'
    # A package without the new records logs as it always did.
    grep -q '^log: Package ' "$out" && note_fail "an unsigned package got integrity lines"
    cmp -s "$image" "$work/lab/normal/http-upgrade-images.bin" || note_fail "the router got other bytes"
    # An image named on the command line is no package's: refused when a
    # signature is required.
    run unsigned-command-line 2 integrity_failed "$normal" -- "$bin/fwupgrade" --require-signature \
        put 192.168.1.1 admin null "$image"
    nothing_sent
}

# An image changed after start-up verified it: caught where the run starts
# sending, before any byte of it.
road_altered() {
    package "$work/signed" 192.168.1.1 --sign "$work/ours.sec"
    alter=image.bin run altered 1 integrity_failed "$normal" -- "$work/signed"
    result_is '.outcome.reason | startswith("record image.bin changed after start-up")' true
    nothing_sent
}

# minisign signs the manifest fwpack exports; minisign verifies fwpack's.
road_minisign() {
    command -v minisign >/dev/null || { echo "minisign is not installed"; exit 77; }
    minisign -G -W -p "$work/trusted/theirs.pub" -s "$work/theirs.sec" >/dev/null
    package "$work/m-signed" 192.168.1.1 --manifest
    "$bin/fwpack" manifest "$work/m-signed" -o "$work/mm" >/dev/null
    minisign -S -s "$work/theirs.sec" -m "$work/mm" >/dev/null || note_fail "minisign -S failed"
    "$bin/fwpack" sign "$work/m-signed" --minisig "$work/mm.minisig" >/dev/null
    run minisign-signed 0 success "$normal" -- "$work/m-signed"
    result_is '[.signature.status, [.images[].verified]]' '["good",[true]]'
    package "$work/signed" 192.168.1.1 --sign "$work/ours.sec"
    "$bin/fwpack" manifest "$work/signed" -o "$work/ours-m" >/dev/null
    minisign -Vq -p "$work/trusted/ours.pub" -m "$work/ours-m" || note_fail "minisign -V refused ours"
}

# --sha256: the image named on the command line is checked before any packet.
road_sha256() {
    local digest
    digest="$(sha256sum "$image" | cut -c1-64)"
    run sha256-right 0 success "$normal" -- "$bin/fwupgrade" --sha256 "${digest^^}" \
        put 192.168.1.1 admin null "$image"
    cmp -s "$image" "$work/lab/normal/http-upgrade-images.bin" || note_fail "the router got other bytes"
    run sha256-wrong 1 refused_input "$normal" -- "$bin/fwupgrade" --sha256 "${digest/?/0}" \
        put 192.168.1.1 admin null "$image"
    [[ "${digest:0:1}" == 0 ]] && note_fail "the wrong digest is the right one"
    result_is '.outcome.reason | contains("has SHA-256 '"$digest"'")' true
    grep -q '^device: ' "$out" && note_fail "a search ran"
    nothing_sent
    run sha256-malformed 2 refused_input "$normal" -- "$bin/fwupgrade" --sha256 abc \
        put 192.168.1.1 admin null "$image"
    nothing_sent
}

roads=(signed-http signed-ftp signed-tftp signed-check tampered unsigned altered minisign sha256)
if [[ "${1:-}" == --list ]]; then printf '%s\n' "${roads[@]}"; exit 0; fi
road="${1:?road name}"
"road_${road//-/_}"
exit $fail
