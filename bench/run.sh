#!/usr/bin/env bash
# The whole-program benchmark: the real fwupgrade run as a user runs it
# (headless, and windowed under Xvfb) against simulated routers in the lab,
# interleaved with the peer tools doing the same transfer of the same bytes:
#   TFTP upgrade       fwupgrade put <recovery router>  vs  tftp-hpa's tftp put
#   HTTP upgrade       fwupgrade put <normal router>    vs  curl -T (same multipart body)
#   HTTP ROM read      fwupgrade get <normal router>    vs  socat -b 65536 (same request)
#   FTP STOR / RETR    fwupgrade put/get <old router>   vs  curl -P
# Prints min/median per contender, the ratio of medians, the transfer phase
# apart from the program's fixed waits (from time-stamped log-file lines),
# peak RSS, the longest event-loop stall, and the round-trip floor; at full
# speed and at 100 Mbit/s (tbf on the lab links).
# Then the TFTP transfer itself on loopback (bench/tftp/run.sh), everything
# pinned to one CPU: plain lock-step against tftp-hpa in interleaved pairs,
# windowsize 8 against lock-step and its bound, and resends under 5 % loss
# (also against tftp-hpa on a smaller image).
#
#   bench/run.sh [reps]          (default 5; needs root for the lab and apt)
# Environment: BENCH_BUILD (default /tmp/fw-bench), BENCH_SPEEDS ("full 100mbit"),
# BENCH_TFTP_MIB (8), BENCH_HTTP_MIB (64), BENCH_FTP_MIB (16), BENCH_ONLY (groups to
# run alone, e.g. "tftp ftp"; all of search tftp tftp-pinned http rom ftp memory integrity by
# default), BENCH_TFTP_PINNED_MIB (16) and BENCH_TFTP_PAIRS (9) for the pinned TFTP.
# Builds outside the source tree, so it runs from a read-only checkout.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD:-/tmp/fw-bench}"
reps="${1:-5}"

need=()
command -v tftp >/dev/null || need+=(tftp-hpa)
command -v socat >/dev/null || need+=(socat)
command -v curl >/dev/null || need+=(curl)
command -v bc >/dev/null || need+=(bc)
[[ -x /usr/bin/time ]] || need+=(time)
command -v Xvfb >/dev/null || need+=(xvfb)
command -v tc >/dev/null || need+=(iproute2)
command -v ping >/dev/null || need+=(iputils-ping)
if ((${#need[@]})); then
    echo "installing: ${need[*]}"
    apt-get install -y "${need[@]}" >/dev/null
fi

# The lab is built only for the groups that run in it.
want_lab=1
if [[ -n "${BENCH_ONLY:-}" ]]; then
    want_lab=0
    for g in search tftp http rom ftp memory; do [[ " $BENCH_ONLY " == *" $g "* ]] && want_lab=1; done
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if ((want_lab)); then
    cmake -S "$src/bench" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
    cmake --build "$build" --target fwupgrade routersim bench_inputs >/dev/null
fi
want_integrity=0
[[ -z "${BENCH_ONLY:-}" || " $BENCH_ONLY " == *" integrity "* ]] && want_integrity=1
if ((want_integrity)); then
    cmake -S "$src/bench" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
    cmake --build "$build" --target fwpack >/dev/null
fi

work="$(mktemp -d /tmp/fw-bench-run.XXXXXX)"
trap 'rm -rf "$work"' EXIT
labfile="$work/bench.lab"
http_bytes=$((${BENCH_HTTP_MIB:-64} * 1048576))
ftp_bytes=$((${BENCH_FTP_MIB:-16} * 1048576))
cat >"$labfile" <<LAB
desk 192.168.1.100/16
router normal   192.168.1.1 ping=yes --discovery --discovery-any --discovery-silent=boot --http --http-rom-size=$http_bytes
router old      192.168.1.2 ping=yes --discovery --discovery-any --discovery-silent=boot --mode=old --http --ftp --ftp-rom-size=$ftp_bytes
router recovery 192.168.1.3 ping=yes --discovery --discovery-any --discovery-silent=boot --mode=recovery --tftp
router quiet    192.168.1.4 ping=no  --discovery --discovery-any --discovery-silent=boot --http
LAB

speeds="${BENCH_SPEEDS:-full 100mbit}"
((want_lab)) || speeds=""
for speed in $speeds; do
    ROUTERSIM="$build/routersim" LAB_DIR="$work/lab-$speed" "$src/tests/lab/lab.sh" run "$labfile" -- \
        env BENCH_BIN="$build" BENCH_WORK="$work/$speed" BENCH_REPS="$reps" BENCH_SPEED="$speed" \
        BENCH_HTTP_BYTES="$http_bytes" BENCH_FTP_BYTES="$ftp_bytes" \
        BENCH_TFTP_BYTES=$((${BENCH_TFTP_MIB:-8} * 1048576)) \
        "$src/bench/desk.sh"
done

if [[ -z "${BENCH_ONLY:-}" || " $BENCH_ONLY " == *" tftp-pinned "* ]]; then
    echo
    echo "== TFTP on loopback, pinned to CPU 0 with the router and tftp-hpa"
    BENCH_BUILD="$build-tftp" BENCH_PIN=0 "$src/bench/tftp/run.sh" \
        --size-mib="${BENCH_TFTP_PINNED_MIB:-16}" --reps="${BENCH_TFTP_PAIRS:-9}"
fi

if ((want_integrity)); then
    echo
    echo "== Verifying a signed 32 MB package against sha256sum (goal: ratio at most 1.5)"
    FWUPGRADE_BIN_DIR="$build" "$src/bench/integrity.sh" "$((reps < 7 ? 7 : reps))"
fi
