# A record of every task result of a playbook run, as one JSON file
# ($FLEET_REPORT), for the two-site lab's checks. ansible-core has no JSON
# report of its own (that callback lives in another collection).
from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

from ansible.plugins.callback import CallbackBase

DOCUMENTATION = '''
    name: fleet_report
    type: aggregate
    short_description: every task result and the run's statistics in one JSON file
    description: Writes the file named by the environment variable FLEET_REPORT when the playbook ends.
'''


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'fleet_report'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.results = []

    def _record(self, status, result):
        self.results.append(dict(task=result._task.get_name(), host=result._host.get_name(),
                                 status=status, result=result._result))

    def v2_runner_on_ok(self, result):
        self._record('ok', result)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record('failed', result)

    def v2_runner_on_skipped(self, result):
        self._record('skipped', result)

    def v2_runner_on_unreachable(self, result):
        self._record('unreachable', result)

    def v2_playbook_on_stats(self, stats):
        hosts = sorted(stats.processed.keys())
        report = dict(results=self.results, stats=dict((h, stats.summarize(h)) for h in hosts))
        with open(os.environ['FLEET_REPORT'], 'w', encoding='utf-8') as f:
            json.dump(report, f, indent=1, default=str)
