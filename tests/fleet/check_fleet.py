#!/usr/bin/python3
"""Checks one playbook run of the two-site lab (tests/fleet/two_sites.sh).

    check_fleet.py <lab folder> dry-run|first-run|second-run|relays <exit status>

Reads the run's task results (<lab folder>/controller/<run>.json, written
by callback_plugins/fleet_report.py), the
routers' records and the relays' files. Prints one line per check and exits
1 when any failed.
"""

import datetime
import hashlib
import json
import os
import sys

FIRMWARE_TASK = "Upgrade through the site's relay"
NOTE_TASK = 'Note the upgrade on the relay'
NO_LOG = 'VALUE_SPECIFIED_IN_NO_LOG_PARAMETER'

# What the first run gives for each router: (outcome kind, method). The
# playbook waits for each router to come back (confirm): three come back
# with v2.0; one refuses the image; one takes it and never answers again.
FIRST_RUN = {
    'normal': ('confirmed', 'HTTP'),
    'old': ('confirmed', 'FTP'),
    'recovery': ('confirmed', 'TFTP'),
    'refuses': ('image_refused', 'HTTP'),
    'gone': ('not_returned', 'HTTP'),
}
DONE = 'confirmed'
# The playbook's confirm in the lab (tests/fleet/fleet_runs.sh), in seconds.
CONFIRM_SECONDS = 8
# What the relays keep of the routers' records after the first run: the
# second must add no upload to them.
RECORDS_AFTER_FIRST_RUN = 'records-after-first-run.json'
# The inventory's order makes two batches of five. The first has one failure
# (20 %, not over 30 %): the play goes on. The second has three (60 %): the
# play stops after the upgrade task, so its routers get no note.
BATCHES = [
    ['north-normal', 'north-old', 'north-recovery', 'north-refuses', 'south-normal'],
    ['north-gone', 'south-old', 'south-recovery', 'south-refuses', 'south-gone'],
]
NOTED = ['north-normal', 'north-old', 'north-recovery', 'south-normal']
UPGRADED = ['%s-%s' % (site, name) for site in ('north', 'south') for name in ('normal', 'old', 'recovery')]
# North's routers are upgraded from a packaged fwupgrade (its record
# office-2.0.bin holds image.bin's bytes), south's with image.bin itself,
# through a relay whose default route is on its uplink, so the play names
# the relay's LAN interface.
IMAGE_NAME = {'north': 'office-2.0.bin', 'south': 'image.bin'}
INTERFACE = {'north': None, 'south': 'lan0'}
# A failed task's msg: the router and what it refused, in one sentence.
FAILURE_MSG = {
    'refuses': '192.168.1.4 refused the image: Wrong file',
    'gone': '192.168.1.5 took the image but did not answer again: The router did not answer again within %d s',
}


class Checks(object):
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what, detail=''):
        if ok:
            self.passed += 1
            print('ok: %s' % what)
        else:
            self.failed += 1
            print('FAILED: %s%s' % (what, (' (%s)' % detail) if detail else ''))
        return ok


def task_results(report, task_name):
    """host -> result of the named task (over every batch), with its status
    (ok, failed, skipped, unreachable) as '_status'."""
    return dict((r['host'], dict(r['result'], _status=r['status'])) for r in report['results']
                if r['task'] == task_name)


def site_and_router(host):
    site, name = host.split('-', 1)
    return site, name


def record_dir(lab, host):
    site, name = site_and_router(host)
    return os.path.join(lab, 'relay-' + site, 'routers', name)


def uploads(lab, host):
    """What the router recorded of uploads: HTTP exchanges and files written to it."""
    return sorted(f for f in os.listdir(record_dir(lab, host))
                  if f.startswith('http-') or f.endswith('.bin'))


def files_holding(folder, data):
    """The files in folder whose bytes are data (an image the router received)."""
    found = []
    for entry in sorted(os.listdir(folder)):
        path = os.path.join(folder, entry)
        if os.path.isfile(path) and os.path.getsize(path) == len(data):
            with open(path, 'rb') as f:
                if f.read() == data:
                    found.append(entry)
    return found


def requests_beyond_login(folder):
    """What a router's records say it got past the search, the echo and the
    logins: uploads, ROM reads, FTP transfers, TFTP requests."""
    found = []
    for entry in sorted(os.listdir(folder)):
        if entry.startswith('http-') and not entry.endswith(('-login.bin', '-index.bin')):
            found.append(entry)
        elif entry == 'tftp.log':
            found.append(entry)
        elif entry == 'ftp.log':
            with open(os.path.join(folder, entry), encoding='utf-8', errors='replace') as f:
                found += ['ftp ' + line.split(' ')[0] for line in f.read().splitlines()
                          if line.split(' ')[0] not in ('USER', 'PASS', 'QUIT')]
    return found


def check_road(host, result, images, checks):
    """The site's road: the package's own image or the image named, and the
    interface where the relay needs it."""
    site = site_and_router(host)[0]
    args = result.get('invocation', {}).get('module_args', {})
    road = ('package' if args.get('package') else 'image', args.get('interface'))
    want = ('package' if site == 'north' else 'image', INTERFACE[site])
    names = [i.get('name') for i in images or []]
    checks.check(road == want and names == [IMAGE_NAME[site]],
                 '%s: %s road%s, sends %s' % (host, want[0], ' on ' + want[1] if want[1] else '', IMAGE_NAME[site]),
                 'got %s, images %s' % (road, names))


def check_dry_run(lab, report, status, checks):
    """ansible-playbook --check: every router gets its plan and none is sent
    anything. The router that will never come back still answers before its
    upgrade, so its check passes too and no host fails."""
    checks.check(status == 0, 'the dry run ends without failed hosts (exit status 0)', 'got %s' % status)
    upgrades = task_results(report, FIRMWARE_TASK)
    with open(os.path.join(lab, 'image.bin'), 'rb') as f:
        image = f.read()
    digest = hashlib.sha256(image).hexdigest()
    for host in sum(BATCHES, []):
        result = upgrades.get(host)
        if not checks.check(result is not None, '%s: the dry run ran' % host):
            continue
        method = FIRST_RUN[site_and_router(host)[1]][1]
        # The router that refuses the image says so only after the upload.
        plan = result.get('plan') or {}
        want = {'method': method, 'bytes': len(image), 'sha256': digest}
        got = {'method': plan.get('method'), 'bytes': plan.get('bytes'),
               'sha256': (plan.get('images') or [{}])[0].get('sha256')}
        checks.check(result.get('outcome') == 'checked' and got == want,
                     '%s: checked by %s, %s: %s' % (host, method, result.get('msg'), got))
        check_road(host, result, plan.get('images'), checks)
        folder = record_dir(lab, host)
        sent = files_holding(folder, image) + requests_beyond_login(folder)
        checks.check(not sent, '%s: nothing beyond the search and the logins reached it' % host, sent)


def check_first_run(lab, report, status, checks):
    checks.check(status == 2, 'the first run ends with failed hosts (exit status 2)', 'got %s' % status)
    upgrades = task_results(report, FIRMWARE_TASK)
    with open(os.path.join(lab, 'image.bin'), 'rb') as f:
        image = f.read()
    for host in sum(BATCHES, []):
        result = upgrades.get(host)
        if not checks.check(result is not None, '%s: the upgrade task ran' % host):
            continue
        kind, method = FIRST_RUN[site_and_router(host)[1]]
        got = (result.get('outcome'), result.get('method'))
        checks.check(got == (kind, method), '%s: outcome %s by %s' % (host, kind, method), 'got %s by %s' % got)
        failed = kind != DONE
        checks.check((result['_status'] == 'failed') == failed and (not failed or result.get('msg')),
                     '%s: %s' % (host, 'fails with the reason: %s' % result.get('msg') if failed else 'succeeds'))
        name = site_and_router(host)[1]
        if name in FAILURE_MSG:
            msg = FAILURE_MSG[name] % CONFIRM_SECONDS if '%d' in FAILURE_MSG[name] else FAILURE_MSG[name]
            checks.check(result.get('msg') == msg, '%s: msg says who refused what: %s' % (host, msg),
                         'got %s' % result.get('msg'))
        check_road(host, result, result.get('images'), checks)
        checks.check(result.get('invocation', {}).get('module_args', {}).get('password') == NO_LOG,
                     '%s: the password is not in the result' % host)
        received = files_holding(record_dir(lab, host), image)
        if kind in (DONE, 'not_returned'):
            sent = result.get('bytes')
            checks.check(received and result.get('changed') is True and sent == len(image),
                         '%s: received the image (%s), %s bytes sent' % (host, ', '.join(received), sent))
            checks.check(bool(result.get('images')) and len(result['images'][0].get('sha256') or '') == 64,
                         '%s: the result names the image and its SHA-256' % host)
            check_confirmation(host, kind, result.get('confirmation') or {}, checks)
    check_side_by_side(upgrades, checks)
    with open(os.path.join(lab, 'controller', RECORDS_AFTER_FIRST_RUN), 'w') as f:
        json.dump(dict((host, uploads(lab, host)) for host in UPGRADED), f)
    noted = sorted(task_results(report, NOTE_TASK))
    checks.check(noted == sorted(NOTED),
                 'serial 5, max_fail_percentage 30: batch 1 (1 of 5 failed) goes on; '
                 'batch 2 (3 of 5 failed) stops before its next task', 'noted: %s' % noted)
    for host in NOTED:
        path = os.path.join(lab, 'relay-' + site_and_router(host)[0], 'done-' + host)
        checks.check(os.path.exists(path), '%s: its note is on its own relay' % host)


def check_confirmation(host, kind, confirmation, checks):
    """How the wait for the router after its upgrade ended."""
    after = confirmation.get('afterMs') or 0
    if kind == DONE:
        checks.check(confirmation.get('kind') == DONE and 'v2.0' in (confirmation.get('description') or '')
                     and confirmation.get('expect') == 'v2.0',
                     '%s: came back with v2.0 after %d ms' % (host, after), 'got %s' % confirmation)
        return
    checks.check(confirmation.get('kind') == 'not_returned' and not confirmation.get('description')
                 and CONFIRM_SECONDS * 1000 <= after <= (CONFIRM_SECONDS + 5) * 1000,
                 '%s: never came back; the wait ended after %d ms (%d s + 5 s at most)'
                 % (host, after, CONFIRM_SECONDS), 'got %s' % confirmation)


def run_span(result):
    """When an fwupgrade run started and ended, in seconds, from its result."""
    end = datetime.datetime.strptime(result['finished_at'], '%Y-%m-%dT%H:%M:%S.%fZ').timestamp()
    return end - result['elapsed_ms'] / 1000.0, end


def check_side_by_side(upgrades, checks):
    """The forks ran fwupgrade on one relay at the same time (and the checks
    above show that they did not disturb each other)."""
    spans = [run_span(upgrades[h]) for h in BATCHES[0]
             if h.startswith('north') and upgrades.get(h, {}).get('finished_at')]
    overlapping = max(sum(1 for s, e in spans if s < end and e > start) for start, end in spans) if spans else 0
    checks.check(overlapping >= 2, 'relay-north ran %d of its batch-1 upgrades at the same time' % overlapping)


def check_second_run(lab, report, status, checks):
    checks.check(status == 0, 'the second run succeeds (exit status 0)', 'got %s' % status)
    upgrades = task_results(report, FIRMWARE_TASK)
    with open(os.path.join(lab, 'controller', RECORDS_AFTER_FIRST_RUN)) as f:
        before = json.load(f)
    checks.check(sorted(upgrades) == sorted(UPGRADED), 'the second run covers the upgraded routers',
                 'got %s' % sorted(upgrades))
    for host in UPGRADED:
        result = upgrades.get(host, {})
        checks.check(result.get('changed') is False and result.get('_status') == 'ok'
                     and 'already answers' in (result.get('msg') or ''),
                     '%s: expect met, nothing sent: %s' % (host, result.get('msg')))
        new = sorted(set(uploads(lab, host)) - set(before.get(host, [])))
        checks.check(host in before and not new, '%s: the router received no request but the search' % host,
                     'got %s' % new)
    notes = task_results(report, NOTE_TASK)
    checks.check(all(r['_status'] == 'skipped' for r in notes.values()), 'no note is written again',
                 'got %s' % dict((h, r.get('changed')) for h, r in notes.items()))
    changed = dict((h, s.get('changed')) for h, s in report.get('stats', {}).items() if s.get('changed'))
    checks.check(not changed, 'Ansible counts no change on any host', 'changed: %s' % changed)


def history_entries(stdout_lines, checks, relay):
    entries = []
    for number, line in enumerate(stdout_lines, 1):
        try:
            entries.append(json.loads(line))
        except ValueError:
            checks.check(False, '%s: history line %d is JSON' % (relay, number), line[:80])
    return entries


def check_relays(lab, report, status, checks):
    checks.check(status == 0, 'every relay answers (exit status 0)', 'got %s' % status)
    found = task_results(report, 'List the routers on the relay\'s LAN')
    by_default_route = task_results(report, 'List the routers without naming the interface')
    backups = task_results(report, "Back up the office router's first 64 KiB")
    histories = task_results(report, 'Read the history')
    for relay, other in (('relay-north', 'South'), ('relay-south', 'North')):
        site = relay.split('-')[1]
        own = site.capitalize()
        routers = dict((r.get('address'), r.get('description') or '') for r in found.get(relay, {}).get('routers', []))
        checks.check(sorted(routers) == ['192.168.1.%d' % n for n in (1, 2, 3, 4)]
                     and all(d.startswith(own) for d in routers.values()),
                     '%s: search_info lists its own four answering routers' % relay, 'got %s' % routers)
        # The lab's uplink default route is what makes the interface needed.
        unbound = sorted(r.get('address') for r in by_default_route.get(relay, {}).get('routers', []))
        want = [] if INTERFACE[site] else sorted(routers)
        checks.check(unbound == want and (want or INTERFACE[site]),
                     '%s: without interface the search lists %d routers' % (relay, len(want)), 'got %s' % unbound)

        backup = backups.get(relay, {})
        fetched = os.path.join(lab, 'controller', 'backups', relay, lab.lstrip('/'), relay, 'office.rom')
        data = b''
        if os.path.exists(fetched):
            with open(fetched, 'rb') as f:
                data = f.read()
        checks.check(backup.get('outcome') == 'success' and backup.get('bytes') == 0x10000 == len(data)
                     and backup.get('sha256') == hashlib.sha256(data).hexdigest(),
                     '%s: rom_backup read 64 KiB, fetched to the controller with the SHA-256 it named' % relay,
                     '%s, %s bytes, fetched %d' % (backup.get('msg'), backup.get('bytes'), len(data)))

        entries = history_entries(histories.get(relay, {}).get('stdout_lines', []), checks, relay)
        runs = set()
        for entry in entries:
            router = entry.get('router') or {}
            runs.add((entry.get('operation'), router.get('address'), (entry.get('outcome') or {}).get('kind')))
            checks.check(not (router.get('description') or '').startswith(other),
                         '%s: entry for %s is from its own site' % (relay, router.get('address')))
        for number, name in enumerate(['normal', 'old', 'recovery', 'refuses', 'gone'], 1):
            kind = FIRST_RUN[name][0]
            checks.check(('put', '192.168.1.%d' % number, kind) in runs,
                         '%s: history lists the %s put on %s-%s' % (relay, kind, site, name), 'runs: %s' % sorted(runs))
        checks.check(('get', '192.168.1.1', 'success') in runs, '%s: history lists the ROM backup' % relay)


def main():
    lab, run, status = sys.argv[1], sys.argv[2], int(sys.argv[3])
    report_path = os.path.join(lab, 'controller', run + '.json')
    checks = Checks()
    try:
        with open(report_path, encoding='utf-8') as f:
            report = json.load(f)
    except (IOError, ValueError) as e:
        print('FAILED: %s: no Ansible report (%s); the end of its output:' % (run, e))
        with open(os.path.join(lab, 'controller', run + '.log'), encoding='utf-8', errors='replace') as f:
            print(f.read()[-3000:])
        return 1
    {'dry-run': check_dry_run, 'first-run': check_first_run, 'second-run': check_second_run, 'relays': check_relays}[run](
        lab, report, status, checks)
    print('%s: %d passed, %d failed' % (run, checks.passed, checks.failed))
    return 1 if checks.failed else 0


if __name__ == '__main__':
    sys.exit(main())
