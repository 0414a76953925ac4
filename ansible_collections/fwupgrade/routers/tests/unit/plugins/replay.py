# -*- coding: utf-8 -*-
# Copyright: fwupgrade developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)
"""Runs a module in-process against recorded fwupgrade --json output."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

import pytest

from ansible.module_utils import basic
from ansible.module_utils.common.text.converters import to_bytes

FIXTURES = os.path.join(os.path.dirname(__file__), '..', 'fixtures')


def fixture(name):
    with open(os.path.join(FIXTURES, name)) as f:
        return f.read()


class ModuleExit(Exception):
    """What the module ended with: exit_json or fail_json's arguments."""

    def __init__(self, failed, result):
        super(ModuleExit, self).__init__(result)
        self.failed = failed
        self.result = result


class Replay(object):
    """Stands in for run_command: answers each fwupgrade command with a recording.

    answers maps the operation word ('put', 'get', or 'search' for a bare
    --json) to (exit status, fixture file name).
    """

    def __init__(self, answers):
        self.answers = answers
        self.calls = []

    def __call__(self, args, cwd=None, environ_update=None, **_kwargs):
        self.calls.append(dict(args=list(args), cwd=cwd, env=environ_update or {}))
        words = [a for a in args[1:] if a in ('put', 'get')]
        rc, name = self.answers[words[0] if words else 'search']
        return rc, fixture(name), 'stderr of fwupgrade\n'


def run_module(monkeypatch, main, args, answers, check_mode=False):
    """Runs main() with args; returns (ModuleExit, Replay)."""
    if check_mode:
        args = dict(args, _ansible_check_mode=True)
    monkeypatch.setattr(basic, '_ANSIBLE_ARGS', to_bytes(json.dumps({'ANSIBLE_MODULE_ARGS': args})))
    replay = Replay(answers)
    monkeypatch.setattr(basic.AnsibleModule, 'run_command', replay)
    monkeypatch.setattr(basic.AnsibleModule, 'get_bin_path', lambda self, name, required=False: '/usr/bin/' + name)

    def exit_json(self, **result):
        raise ModuleExit(False, result)

    def fail_json(self, **result):
        raise ModuleExit(True, result)

    monkeypatch.setattr(basic.AnsibleModule, 'exit_json', exit_json)
    monkeypatch.setattr(basic.AnsibleModule, 'fail_json', fail_json)
    with pytest.raises(ModuleExit) as ended:
        main()
    return ended.value, replay
