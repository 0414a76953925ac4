# -*- coding: utf-8 -*-
# Copyright: fwupgrade developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import pytest

from ansible_collections.fwupgrade.routers.plugins.module_utils import fwupgrade_json as fw
from ansible_collections.fwupgrade.routers.tests.unit.plugins.replay import fixture

RESULT = '{"type":"result","outcome":{"kind":"success","reason":"done"}}'


@pytest.mark.parametrize('text, problem', [
    (fixture('not_json_lines.txt'), 'line 1 is not JSON'),
    ('{"type":"log","text":"a"}\n', 'no result line'),
    (RESULT + '\n' + RESULT + '\n', 'line 2 comes after the result'),
    (RESULT + '\n{"type":"log","text":"late"}\n', 'line 2 comes after the result'),
    ('[1, 2]\n' + RESULT + '\n', 'line 1 is not a JSON object'),
])
def test_output_that_breaks_the_contract_is_named(text, problem):
    output = fw.parse_json_lines(text)
    assert not output.ok
    assert any(p.startswith(problem) for p in output.problems), output.problems


def test_events_and_the_one_result_are_split():
    text = fixture('put_http_success.jsonl')
    output = fw.parse_json_lines(text + '\n\n')
    assert output.ok
    assert len(output.events) == len(text.splitlines()) - 1
    assert set(e['type'] for e in output.events) == set(['log', 'status', 'phase', 'progress', 'device'])
    assert fw.outcome_kind(output.result) == 'success'


def test_summary_maps_the_result_fields():
    fields = fw.summary(fw.parse_json_lines(fixture('put_http_success.jsonl')).result)
    assert fields['outcome'] == 'success'
    assert fields['reason'] == 'Upgrade Successfully'
    assert fields['method'] == 'HTTP'
    assert fields['methods_tried'] == ['HTTP']
    assert fields['bytes'] == 100000
    assert fields['images'][0]['sha256'] == 'd6b3d57b47c27155e63add04bcba5a6d0a8022dc264811c24ea7bad74bec8375'
    assert fields['router'] == {'address': '192.168.1.1', 'module': 'ZEPH0001',
                                'description': 'Office router v2.0', 'kind': 'normal'}
    assert fields['elapsed_ms'] == 0 + 3 + 305
    assert fields['verdict'] == 'Upgrade Successfully'
    assert fields['exit_status'] == 0
    assert fields['program_version'] == '1.1.1'
    assert fields['rom'] is None


def test_rom_record_takes_our_names():
    fields = fw.summary(fw.parse_json_lines(fixture('get_rom_short.jsonl')).result)
    assert fields['rom'] == {'start': 0, 'length': 65536, 'file': 'office.rom', 'bytes': 0,
                             'sha256': '', 'partial_kept': True}


def test_devices_come_from_device_events_else_from_the_result():
    output = fw.parse_json_lines(fixture('search.jsonl'))
    from_events = fw.devices(output)
    assert [d['address'] for d in from_events] == ['192.168.1.1', '192.168.1.2', '192.168.1.3', '192.168.1.4', '192.168.1.6']
    output.events = []
    assert sorted(fw.devices(output), key=lambda d: d['address']) == from_events


def test_command_puts_our_options_before_the_operation_word():
    assert fw.command('/bin/fwupgrade', ['put', '10.0.0.1', 'null', 'null'], ['--check']) == \
        ['/bin/fwupgrade', '--json', '--check', 'put', '10.0.0.1', 'null', 'null']
    assert [fw.word(v) for v in (None, '', 'admin')] == ['null', 'null', 'admin']


@pytest.mark.parametrize('recording, message', [
    ('put_image_refused.jsonl', '192.168.1.4 refused the image: Wrong file'),
    ('check_password_refused.jsonl', '192.168.1.1 refused the password over HTTP'),
    ('put_router_not_found.jsonl', '192.168.1.5 was not found by the search: router 192.168.1.5 is not listed'),
    ('put_not_returned.jsonl',
     '192.168.1.1 took the image but did not answer again: The router did not answer again within 10 s'),
    ('get_rom_short.jsonl', '192.168.1.6 sent short ROM data: ROM data short: 4096 of 65536 bytes'),
])
def test_a_failure_says_in_one_sentence_who_refused_what(recording, message):
    result = fw.parse_json_lines(fixture(recording)).result
    assert fw.failure_message(result, '10.9.9.9') == message


def test_a_failure_message_without_a_router_in_the_result_names_the_address_asked():
    # A run refused before its search has no router record; its reason may
    # run over lines.
    result = {'type': 'result', 'router': {'address': ''},
              'outcome': {'kind': 'refused_input', 'reason': 'no image to send:\n  none named'}}
    assert fw.failure_message(result, '192.168.1.9') == \
        '192.168.1.9 was sent nothing: fwupgrade refused the command line: no image to send: none named'
    assert fw.failure_message({'outcome': {'kind': 'new_kind'}}) == 'the router ended with new_kind'


def test_relay_options_follow_the_help_text_and_leave_out_what_is_unset():
    params = dict((name, None) for name in fw.RELAY_ARGS)
    assert fw.relay_options(dict(params, tftp_tsize=False)) == []
    assert fw.relay_options(dict(params, interface='eth1', tftp_retries=0, tftp_tsize=True)) == \
        ['--interface', 'eth1', '--tftp-retries', '0', '--tftp-tsize']
