# -*- coding: utf-8 -*-
# Copyright: fwupgrade developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)
"""Runs fwupgrade --json and reads what it prints.

The only file that knows the names of fwupgrade's JSON fields: when the
published schema renames one, this is the one place to follow it.
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

# What every JSON line carries to say what it is, and the result's own name.
EVENT_KEY = 'type'
RESULT_EVENT = 'result'
DEVICE_EVENT = 'device'

# Outcome kinds after which the upgrade or ROM read asked for is done.
DONE_KINDS = frozenset(['success', 'confirmed'])
# The dry run's kind when nothing is in the way.
CHECKED_KIND = 'checked'


class FwupgradeOutput(object):
    """One run's JSON Lines: its events and the one result that ends them."""

    def __init__(self, events, result, problems):
        self.events = events
        self.result = result
        self.problems = problems

    @property
    def ok(self):
        return self.result is not None and not self.problems


def parse_json_lines(text):
    """Splits standard output into events and the final result.

    Every non-empty line must be one JSON object and exactly one of them, the
    last, the result; anything else is named in problems.
    """
    events = []
    result = None
    problems = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip():
            continue
        try:
            item = json.loads(line)
        except ValueError as e:
            problems.append('line %d is not JSON: %s' % (number, e))
            continue
        if not isinstance(item, dict):
            problems.append('line %d is not a JSON object' % number)
            continue
        if result is not None:
            problems.append('line %d comes after the result' % number)
        if item.get(EVENT_KEY) == RESULT_EVENT:
            result = item
        else:
            events.append(item)
    if result is None:
        problems.append('no result line')
    return FwupgradeOutput(events, result, problems)


# Our return names and the result's own field names, where they differ.
RESULT_FIELDS = {
    'program_version': 'version',
    'finished_at': 'time',
    'operation': 'operation',
    'method': 'method',
    'methods_tried': 'methodsTried',
    'bytes': 'bytesSent',
    'images': 'images',
    'verdict': 'verdict',
    'phases': 'phases',
    'exit_status': 'exitStatus',
    # Added with the verified outcome (--backup, --confirm).
    'backup': 'backup',
    'confirmation': 'confirmation',
    # A dry run (--check): what the upgrade would send, where, by which method.
    'plan': 'plan',
}
ROM_FIELDS = {
    'start': 'start',
    'length': 'length',
    'file': 'file',
    'bytes': 'bytes',
    'sha256': 'sha256',
    'partial_kept': 'partialKept',
}
ROUTER_FIELDS = ('address', 'module', 'description', 'kind')
ROUTERS_FOUND = 'routersFound'


def _router(item):
    if not isinstance(item, dict):
        return {}
    return dict((name, item.get(name)) for name in ROUTER_FIELDS if name in item)


def _rom(item):
    if not isinstance(item, dict):
        return None
    return dict((ours, item.get(theirs)) for ours, theirs in ROM_FIELDS.items() if theirs in item)


def devices(output):
    """The routers the run's search listed, in the order it found them."""
    found = [_router(e) for e in output.events if e.get(EVENT_KEY) == DEVICE_EVENT]
    if not found and output.result:
        found = [_router(r) for r in output.result.get(ROUTERS_FOUND) or []]
    return found


# fwupgrade --inventory --json: one document whose routers carry a status.
INVENTORY_TYPE = 'inventory'
INVENTORY_ROUTER_FIELDS = ROUTER_FIELDS + ('status',)
NEEDS_UPGRADE = 'needs_upgrade'


def parse_inventory(text):
    """The inventory document, or (None, the problem) when there is none."""
    lines = [line for line in text.splitlines() if line.strip()]
    if len(lines) != 1:
        return None, '%d lines on standard output, expected the one inventory document' % len(lines)
    try:
        item = json.loads(lines[0])
    except ValueError as e:
        return None, 'the inventory is not JSON: %s' % e
    if not isinstance(item, dict) or item.get(EVENT_KEY) != INVENTORY_TYPE:
        return None, 'standard output is not an inventory document'
    return item, None


def inventory_routers(document):
    """Each router of an inventory, with needs_upgrade from its status."""
    routers = []
    for item in document.get('routers') or []:
        if not isinstance(item, dict):
            continue
        router = dict((name, item.get(name)) for name in INVENTORY_ROUTER_FIELDS if name in item)
        router['needs_upgrade'] = item.get('status') == NEEDS_UPGRADE
        routers.append(router)
    return routers


def outcome_kind(result):
    return ((result or {}).get('outcome') or {}).get('kind')


def outcome_reason(result):
    return ((result or {}).get('outcome') or {}).get('reason')


def elapsed_ms(result):
    """The run's length: the sum of its phases."""
    phases = (result or {}).get('phases') or []
    return sum(p.get('ms', 0) for p in phases if isinstance(p, dict))


def summary(result):
    """The result's fields under the names the modules return."""
    result = result or {}
    fields = dict((ours, result.get(theirs)) for ours, theirs in RESULT_FIELDS.items())
    fields['methods_tried'] = fields['methods_tried'] or []
    fields['images'] = fields['images'] or []
    fields['phases'] = fields['phases'] or []
    fields.update(
        outcome=outcome_kind(result),
        reason=outcome_reason(result),
        router=_router(result.get('router')),
        rom=_rom(result.get('rom')),
        elapsed_ms=elapsed_ms(result),
    )
    return fields


# The options every module takes for the relay's side of the LAN: the
# interface the routers are on, and how TFTP talks to a router in recovery.
# fwupgrade takes them before the operation word.
RELAY_ARGS = dict(
    interface=dict(type='str'),
    tftp_retries=dict(type='int'),
    tftp_timeout=dict(type='int'),
    tftp_blksize=dict(type='int'),
    tftp_windowsize=dict(type='int'),
    tftp_tsize=dict(type='bool', default=False),
)


def relay_args(**others):
    """A module's argument_spec: its own options and the relay's."""
    options = dict(RELAY_ARGS)
    options.update(others)
    return options


def relay_options(params):
    """fwupgrade's options for RELAY_ARGS, in the order --help lists them."""
    options = []
    if params.get('interface'):
        options += ['--interface', params['interface']]
    for name in ('tftp_retries', 'tftp_timeout', 'tftp_blksize', 'tftp_windowsize'):
        if params.get(name) is not None:
            options += ['--' + name.replace('_', '-'), str(params[name])]
    if params.get('tftp_tsize'):
        options.append('--tftp-tsize')
    return options


# What went wrong, by outcome kind, as the end of "<router> ...". Each names
# what was refused or failed; the run's own words follow after a colon.
FAILURES = {
    'image_refused': 'refused the image',
    'password_refused': 'refused the password',
    'router_not_found': 'was not found by the search',
    'not_answering': 'did not answer',
    'transfer_failed': 'did not take the whole image',
    'stalled': 'stopped taking the image',
    'not_returned': 'took the image but did not answer again',
    'other_firmware': 'came back with other firmware',
    'rom_short': 'sent short ROM data',
    'integrity_failed': 'was sent nothing: the package does not hold',
    'refused_input': 'was sent nothing: fwupgrade refused the command line',
    'local_error': 'was sent nothing: fwupgrade could not use a file on the relay',
    'cancelled': 'was left: the run was cancelled',
}


def _one_line(text):
    return ' '.join((text or '').split())


def failure_message(result, address=None):
    """One sentence saying who refused what, from a run's JSON result:
    "192.168.1.4 refused the image: Wrong file"."""
    result = result or {}
    who = _router(result.get('router')).get('address') or address or 'the router'
    kind = outcome_kind(result)
    what = FAILURES.get(kind, 'ended with %s' % kind)
    method = result.get('method')
    if method and kind in ('password_refused', 'transfer_failed', 'stalled'):
        what += ' over %s' % method
    # The router's own words say more than the run's summary of them.
    words = _one_line(result.get('verdict') if kind == 'image_refused' else None) \
        or _one_line(outcome_reason(result))
    if words and FAILURES.get(kind, '\0') not in words.lower():
        return '%s %s: %s' % (who, what, words)
    return '%s %s' % (who, what)


def command(executable, words, options=None):
    """fwupgrade's command line: our options before the operation word."""
    return [executable, '--json'] + list(options or []) + list(words)


def run(module, executable, words, options=None, cwd=None):
    """Runs fwupgrade --json on this host and returns (rc, output, stderr)."""
    cmd = command(executable, words, options)
    rc, out, err = module.run_command(cmd, cwd=cwd, environ_update={'FWUPGRADE_HEADLESS': '1'})
    return rc, parse_json_lines(out), err


def word(value):
    """An optional positional value: fwupgrade reads 'null' as none."""
    if value is None or value == '':
        return 'null'
    return str(value)


def fail_unreadable(module, rc, output, stderr, **extra):
    """Ends the task when fwupgrade printed no result we can read."""
    tail = (stderr or '').strip().splitlines()[-5:]
    module.fail_json(
        msg='fwupgrade gave no JSON result (exit status %s): %s%s' % (
            rc, '; '.join(output.problems),
            (' -- ' + ' | '.join(tail)) if tail else ''),
        rc=rc, stderr_lines=tail, **extra)


def executable_path(module, name):
    """The fwupgrade program (or a packaged copy) to run, as an absolute path."""
    if os.path.sep in name:
        if not os.access(name, os.X_OK):
            module.fail_json(msg='cannot run %s: not an executable file' % name)
        return name
    return module.get_bin_path(name, required=True)
