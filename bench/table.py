#!/usr/bin/env python3
"""Prints the benchmark table from desk.sh's results."""
import statistics
import sys

results, floor_file, speed = sys.argv[1:4]
rows = {}
for line in open(results):
    measure, who, wall, transfer, rss, stall, ok = line.rstrip("\n").split("\t")
    rows.setdefault(measure, {}).setdefault(who, []).append((wall, transfer, rss, stall, ok))


def nums(values):
    return [float(v) for v in values if v not in ("", None)]


def med(values):
    return statistics.median(values) if values else float("nan")


rtt_ms, blocks = open(floor_file).read().split()[1:3]
print(f"\n== {speed}: min / median of each contender; ratio = ours / peer (medians)")
print(f"{'measure':<16}{'contender':<16}{'runs':>5}{'wall min':>10}{'wall med':>10}"
      f"{'xfer min':>10}{'xfer med':>10}{'ratio':>7}{'RSS MiB':>9}{'stall max':>10}{'in xfer':>9}")
peer_of = {"tftp": "tftp-hpa", "tftp-window": "tftp-hpa", "http-upload": "curl -T",
           "rom-read": "socat -b 65536", "rom-read-window": "socat -b 65536",
           "ftp-stor": "curl -P", "ftp-retr": "curl -P", "base": "-", "tftp-31MiB": "tftp-hpa",
           "search": "-"}
order = ["search", "tftp", "tftp-window", "http-upload", "rom-read", "rom-read-window", "ftp-stor",
         "ftp-retr", "base", "tftp-31MiB"]
for measure in order:
    if measure not in rows:
        continue
    base = measure.replace("-window", "").replace("-31MiB", "-none")
    peer = rows.get(base, {}).get(peer_of[measure], [])
    peer_med = med(nums(r[1] for r in peer if r[4] == "ok"))
    for who, runs in rows[measure].items():
        good = [r for r in runs if r[4] == "ok"]
        wall = nums(r[0] for r in good)
        xfer = nums(r[1] for r in good)
        rss = nums(r[2] for r in good)
        stalls = [r[3].split("|") for r in good if r[3]]
        smax = max(nums(s[0] for s in stalls), default=None)
        sx = max(nums(s[1] for s in stalls if len(s) > 1), default=None)
        ratio = med(xfer) / peer_med if who != peer_of[measure] and peer_med == peer_med else None
        fails = len(runs) - len(good)

        def ms(values, pick):
            return f"{pick(values) * 1e3:>9.0f}m" if values else f"{'-':>10}"
        print(f"{measure:<16}{who:<16}{len(good):>5}"
              f"{ms(wall, min)}{ms(wall, med)}{ms(xfer, min)}{ms(xfer, med)}"
              f"{(f'{ratio:.2f}' if ratio else '-'):>7}"
              f"{(max(rss) / 1024 if rss else float('nan')):>9.1f}"
              f"{(f'{smax:.1f}' if smax is not None else '-'):>10}"
              f"{(f'{sx:.1f}' if sx is not None else '-'):>9}"
              + (f"  ({fails} failed)" if fails else ""))
floor = float(rtt_ms) * int(blocks) if rtt_ms else float("nan")
print(f"TFTP round-trip floor: {blocks} blocks x {rtt_ms} ms ICMP RTT = {floor:.0f} ms")
print("wall: whole process; xfer: ours from time-stamped log lines (TFTP: first data "
      "sent to the last ACK; HTTP upload: 'Send end char' to 'Send Bin File Length'; "
      "ROM/FTP: method line to success line), peers: whole process.")
print("search: the start-up search of the whole lab, headless, one router silent to the echo.")
print("stall max: longest event-loop gap of the run (ms, after start-up); in xfer: "
      "longest gap over a frame inside the transfer phase (0 = none over 16 ms).")
