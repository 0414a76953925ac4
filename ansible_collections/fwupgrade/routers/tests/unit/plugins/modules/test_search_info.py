# -*- coding: utf-8 -*-
# Copyright: fwupgrade developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible_collections.fwupgrade.routers.plugins.modules import search_info
from ansible_collections.fwupgrade.routers.tests.unit.plugins.replay import run_module


def test_lists_every_router_found_without_change(monkeypatch):
    ended, replay = run_module(monkeypatch, search_info.main, {}, {'search': (0, 'search.jsonl')}, check_mode=True)
    assert not ended.failed
    assert ended.result['changed'] is False
    routers = ended.result['routers']
    assert [r['address'] for r in routers] == ['192.168.1.1', '192.168.1.2', '192.168.1.3', '192.168.1.4', '192.168.1.6']
    assert routers[0] == {'address': '192.168.1.1', 'module': 'ZEPH0001', 'description': 'Office router v2.0', 'kind': 'normal'}
    assert routers[2]['kind'] == 'crash'
    assert ended.result['program_version'] == '1.1.1'
    assert [c['args'] for c in replay.calls] == [['/usr/bin/fwupgrade', '--json']]


def test_the_interface_goes_to_the_search(monkeypatch):
    dummy, replay = run_module(monkeypatch, search_info.main, {'interface': 'lan0', 'tftp_tsize': True},
                               {'search': (0, 'search.jsonl')})
    assert [c['args'] for c in replay.calls] == [
        ['/usr/bin/fwupgrade', '--json', '--interface', 'lan0', '--tftp-tsize']]
