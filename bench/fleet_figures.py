#!/usr/bin/python3
"""The figures of one bench/fleet.sh run.

    fleet_figures.py <report.json> <runs folder> <play start> <play end> <exit status>

Reads the play's task results (tests/fleet/callback_plugins/fleet_report.py)
and one record per fwupgrade run on a relay (the wrapper's: program, span,
peak resident set). Prints the figures; exits 1 when the play did not end
as the lab was set up to (38 routers upgraded, east-r02 refusing the image,
west-r06 refusing the password).
"""

import json
import os
import statistics
import sys

TASK = "Upgrade through the site's relay"
FAILING = {'east-r02': 'image_refused', 'west-r06': 'password_refused'}
METHOD = dict([('r%02d' % n, 'HTTP') for n in range(1, 5)] + [('r%02d' % n, 'FTP') for n in range(5, 8)]
              + [('r%02d' % n, 'TFTP') for n in range(8, 11)])


def load_runs(folder):
    runs = []
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name)) as f:
            run = json.load(f)
        run['relay'] = os.path.basename(os.path.dirname(run['relay'].rstrip('/')))
        run['kind'] = 'put' if 'put' in run['args'] else 'search'
        runs.append(run)
    return runs


def most_at_once(runs):
    """The most runs alive at one moment, and the sum of their peaks then."""
    best = (0, 0)
    for run in runs:
        alive = [r for r in runs if r['start'] <= run['start'] < r['end']]
        best = max(best, (len(alive), sum(r['maxrss_kib'] for r in alive)))
    return best


def mib(kib):
    return '%.1f MiB' % (kib / 1024.0)


def spread(values):
    values = sorted(values)
    return 'min %s, median %s, max %s' % (mib(values[0]), mib(statistics.median(values)), mib(values[-1]))


def main():
    report_path, runs_folder, start, end, status = sys.argv[1:6]
    with open(report_path) as f:
        report = json.load(f)
    results = dict((r['host'], r) for r in report['results'] if r['task'] == TASK)
    runs = load_runs(runs_folder)
    problems = []

    print('fleet: 4 sites x 10 routers, serial 10 (one site per batch), forks 10')
    print('fleet: play took %.1f s (ansible-playbook exit status %s)' % (float(end) - float(start), status))
    if status != '2':
        problems.append('exit status %s, expected 2 (two routers failed)' % status)

    counts = {}
    for host in sorted(results):
        r = results[host]['result']
        site, name = host.split('-')
        outcome, method = r.get('outcome'), r.get('method')
        counts[(outcome, method)] = counts.get((outcome, method), 0) + 1
        want = (FAILING.get(host, 'success'), METHOD[name])
        if (outcome, method) != want:
            problems.append('%s: %s by %s, expected %s by %s' % ((host, outcome, method) + want))
        if host in FAILING:
            print('fleet: %s failed: %s' % (host, r.get('msg')))
    if len(results) != 40:
        problems.append('%d upgrade tasks ran, expected 40' % len(results))
    print('fleet: outcomes: ' + ', '.join('%d %s by %s' % (n, o, m) for (o, m), n in sorted(counts.items())))

    puts = [r for r in runs if r['kind'] == 'put']
    searches = [r for r in runs if r['kind'] == 'search']
    for relay in sorted(set(r['relay'] for r in puts)):
        mine = [r for r in runs if r['relay'] == relay]
        at_once, together = most_at_once(mine)
        first = min(r['start'] for r in mine)
        last = max(r['end'] for r in mine)
        print('fleet: %s: batch took %.1f s; %d fwupgrade runs, at most %d at once (their peaks together %s)'
              % (relay, last - first, len(mine), at_once, mib(together)))
    if puts:
        print('fleet: peak memory per upgrade run (packaged fwupgrade put, %d runs): %s'
              % (len(puts), spread([r['maxrss_kib'] for r in puts])))
        print('fleet: upgrade run time: min %.1f s, median %.1f s, max %.1f s' % (
            min(r['end'] - r['start'] for r in puts), statistics.median(r['end'] - r['start'] for r in puts),
            max(r['end'] - r['start'] for r in puts)))
    if searches:
        print('fleet: peak memory per search run (expect, %d runs): %s'
              % (len(searches), spread([r['maxrss_kib'] for r in searches])))
    if len(puts) != 40:
        problems.append('%d upgrade runs recorded on the relays, expected 40' % len(puts))
    for p in problems:
        print('fleet: FAILED: ' + p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
