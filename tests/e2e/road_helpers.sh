# Sourced by lab roads. They set $json (the run's standard output), $work
# (with the lab's records in $work/lab/<router>) and note_fail.

# result_is <jq filter on the result> <its expected compact JSON>
result_is() {
    local got
    got="$(jq -c "select(.type == \"result\") | $1" "$json" 2>&1)"
    [[ "$got" == "$2" ]] || note_fail "result $1 is $got, expected $2"
}

# What a router's records say reached it beyond the search and the echo:
# one word a request (web: login, index, upg, rom, ...; FTP: its commands;
# TFTP: its log lines), or nothing.
reached() {
    local dir="$work/lab/$1" f
    for f in "$dir"/http-*.bin; do
        [[ -e $f ]] || continue
        f="${f##*/http-[0-9][0-9][0-9]-}"; echo "web:${f%.bin}"
    done
    [[ -f "$dir/ftp.log" ]] && sed 's/ .*//; s/^/ftp:/' "$dir/ftp.log"
    [[ -f "$dir/tftp.log" ]] && sed 's/ .*//; s/^/tftp:/' "$dir/tftp.log"
    # Any other file is something the router stored (an FTP upload).
    find "$dir" -maxdepth 1 -type f ! -name 'http-*' ! -name '*.log' -printf 'stored:%f\n'
}
