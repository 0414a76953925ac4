# -*- coding: utf-8 -*-
# Copyright: fwupgrade developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import pytest

from ansible_collections.fwupgrade.routers.plugins.modules import search_info
from ansible_collections.fwupgrade.routers.tests.unit.plugins.replay import run_module


def test_lists_every_router_with_what_the_package_means_to_it(monkeypatch):
    ended, replay = run_module(monkeypatch, search_info.main, {'executable': 'fwupgrade-zeph', 'expect': 'v2.0'},
                               {'search': (0, 'inventory.json')}, check_mode=True)
    assert not ended.failed
    assert ended.result['changed'] is False
    routers = ended.result['routers']
    assert [r['address'] for r in routers] == ['192.168.1.1', '192.168.1.2', '192.168.1.3', '192.168.1.4', '192.168.1.6', '192.168.1.7']
    assert routers[0] == {'address': '192.168.1.1', 'module': 'ZEPH0001', 'description': 'Office router v2.0',
                          'kind': 'normal', 'status': 'up_to_date', 'needs_upgrade': False}
    assert [(r['status'], r['needs_upgrade']) for r in routers[1:]] == [
        ('needs_upgrade', True), ('in_recovery', False), ('needs_upgrade', True), ('needs_upgrade', True), ('in_recovery', False)]
    assert ended.result['program_version'] == '1.1.1'
    assert isinstance(ended.result['elapsed_ms'], int)
    assert [c['args'] for c in replay.calls] == [['/usr/bin/fwupgrade-zeph', '--json', '--inventory', '--expect', 'v2.0']]


def test_the_interface_goes_to_the_inventory_and_the_tftp_options_do_not(monkeypatch):
    dummy, replay = run_module(monkeypatch, search_info.main, {'interface': 'lan0', 'tftp_tsize': True},
                               {'search': (0, 'inventory.json')})
    assert [c['args'] for c in replay.calls] == [
        ['/usr/bin/fwupgrade', '--json', '--inventory', '--interface', 'lan0']]


def test_without_expect_no_description_is_asked_for(monkeypatch):
    ended, replay = run_module(monkeypatch, search_info.main, {}, {'search': (0, 'inventory.json')})
    assert not ended.failed
    assert [c['args'] for c in replay.calls] == [['/usr/bin/fwupgrade', '--json', '--inventory']]


@pytest.mark.parametrize('rc, fixture_name, words', [
    # A refused command line (an fwupgrade without --inventory, say) says why on standard error.
    (2, 'inventory.json', ['exit status 2', 'stderr of fwupgrade']),
    # An fwupgrade that answered with a search's JSON Lines instead of the inventory.
    (0, 'search.jsonl', ['no inventory', 'expected the one inventory document']),
    (0, 'not_json_lines.txt', ['no inventory']),
])
def test_anything_but_an_inventory_fails_and_says_what_came(monkeypatch, rc, fixture_name, words):
    ended, _replay = run_module(monkeypatch, search_info.main, {}, {'search': (rc, fixture_name)})
    assert ended.failed
    for word in words:
        assert word in ended.result['msg'], ended.result['msg']
