# -*- coding: utf-8 -*-
# Copyright: fwupgrade developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

from ansible_collections.fwupgrade.routers.plugins.modules import firmware
from ansible_collections.fwupgrade.routers.tests.unit.plugins.replay import run_module

ROUTER = dict(address='192.168.1.1', password='s3cret-pw', image='/srv/image.bin', executable='fwupgrade')


def test_upgrade_returns_the_result_fields(monkeypatch):
    ended, replay = run_module(monkeypatch, firmware.main, ROUTER, {'put': (0, 'put_http_success.jsonl')})
    assert not ended.failed
    result = ended.result
    assert result['changed'] is True
    assert (result['outcome'], result['method'], result['bytes']) == ('success', 'HTTP', 100000)
    assert result['images'][0]['name'] == 'image.bin'
    assert [p['name'] for p in result['phases']] == ['checking', 'probing_login', 'http']
    assert result['elapsed_ms'] == 308
    assert [c['args'] for c in replay.calls] == [
        ['/usr/bin/fwupgrade', '--json', 'put', '192.168.1.1', 's3cret-pw', 'null', '/srv/image.bin']]
    assert 's3cret-pw' not in json.dumps(result)


def test_a_refused_image_fails_with_the_reason_and_counts_as_changed(monkeypatch):
    ended, dummy = run_module(monkeypatch, firmware.main, dict(ROUTER, address='192.168.1.4'),
                              {'put': (1, 'put_image_refused.jsonl')})
    assert ended.failed
    assert ended.result['msg'] == '192.168.1.4 refused the image: Wrong file'
    assert ended.result['outcome'] == 'image_refused'
    assert ended.result['verdict'] == 'Wrong file'
    assert ended.result['changed'] is True


def test_a_tftp_transfer_that_gave_up_fails_with_the_reason_and_the_bytes_taken(monkeypatch):
    ended, dummy = run_module(monkeypatch, firmware.main, dict(ROUTER, address='192.168.1.7'),
                              {'put': (1, 'put_tftp_gave_up.jsonl')})
    assert ended.failed
    assert ended.result['msg'] == ('192.168.1.7 did not take the whole image over TFTP: '
                                   'TFTP gave up: no answer to block 5 after 3 tries')
    assert (ended.result['outcome'], ended.result['method'], ended.result['bytes']) == ('transfer_failed', 'TFTP', 2048)
    assert ended.result['changed'] is True


def test_a_router_not_found_fails_unchanged(monkeypatch):
    ended, dummy = run_module(monkeypatch, firmware.main, dict(ROUTER, address='192.168.1.5'),
                              {'put': (1, 'put_router_not_found.jsonl')})
    assert ended.failed
    assert (ended.result['outcome'], ended.result['changed']) == ('router_not_found', False)


def test_expect_met_sends_nothing(monkeypatch):
    ended, replay = run_module(monkeypatch, firmware.main, dict(ROUTER, expect='v2.0'),
                               {'search': (0, 'search.jsonl')})
    assert not ended.failed
    assert ended.result['changed'] is False
    assert ended.result['router']['description'] == 'Office router v2.0'
    assert [c['args'] for c in replay.calls] == [['/usr/bin/fwupgrade', '--json']]


def test_expect_not_met_searches_then_upgrades(monkeypatch):
    ended, replay = run_module(monkeypatch, firmware.main, dict(ROUTER, address='192.168.1.2', expect='v2.0'),
                               {'search': (0, 'search.jsonl'), 'put': (0, 'put_http_success.jsonl')})
    assert not ended.failed and ended.result['changed'] is True
    assert [c['args'][2:3] for c in replay.calls] == [[], ['put']]


def test_verified_options_come_before_put_and_a_package_runs_in_place_of_fwupgrade(monkeypatch, tmp_path):
    package = tmp_path / 'office-2.0'
    package.write_text(u'')
    package.chmod(0o755)
    args = dict(ROUTER, address='192.168.1.2', image=None, package=str(package), confirm=300, expect='v2.0',
                backup=dict(file='/var/b/office.rom', start='0x0', length='0x10000'))
    ended, replay = run_module(monkeypatch, firmware.main, args,
                               {'search': (0, 'search.jsonl'), 'put': (0, 'put_http_success.jsonl')})
    assert not ended.failed
    # The search runs the plain program: a package may carry an automatic upgrade.
    assert [c['args'] for c in replay.calls] == [
        ['/usr/bin/fwupgrade', '--json'],
        [str(package), '--json', '--package-images', '--confirm=300', '--expect', 'v2.0',
         '--backup', '/var/b/office.rom', '0x0', '0x10000', 'put', '192.168.1.2', 's3cret-pw', 'null']]


def test_confirm_outcomes(monkeypatch):
    """The router came back (done), never did or came back unchanged (failed,
    but the image went: changed)."""
    cases = [
        ('put_confirmed.jsonl', 0, False, 'confirmed', 'Office router v2.0'),
        ('put_not_returned.jsonl', 1, True, 'not_returned', ''),
        ('put_other_firmware.jsonl', 1, True, 'other_firmware', 'Office router v1.0'),
    ]
    for recording, rc, failed, kind, description in cases:
        # 192.168.1.2 answers the search with v1.0: the upgrade runs.
        args = dict(ROUTER, address='192.168.1.2', confirm=60, expect='v2.0')
        ended, replay = run_module(monkeypatch, firmware.main, args,
                                   {'search': (0, 'search.jsonl'), 'put': (rc, recording)})
        result = ended.result
        assert (ended.failed, result['changed'], result['outcome']) == (failed, True, kind), recording
        assert result['confirmation']['kind'] == kind
        assert result['confirmation']['description'] == description
        assert result['confirmation']['expect'] == 'v2.0'
        assert result['bytes'] == 100000
        if failed:
            assert result['msg'].startswith('192.168.1.1 ') and result['msg'].endswith(': ' + result['reason'])
        assert replay.calls[1]['args'][2:6] == ['--confirm=60', '--expect', 'v2.0', 'put']


def test_check_mode_runs_the_dry_run_and_reports_its_plan(monkeypatch):
    args = dict(ROUTER, address='192.168.1.3', image='image.bin', confirm=300, expect='v2.0',
                backup=dict(file='/var/b/office.rom', start='0x0', length='0x10000'))
    ended, replay = run_module(monkeypatch, firmware.main, args,
                               {'search': (0, 'search.jsonl'), 'put': (0, 'check_tftp.jsonl')}, check_mode=True)
    assert not ended.failed
    result = ended.result
    assert (result['changed'], result['outcome'], result['method']) == (True, 'checked', 'TFTP')
    assert result['msg'] == 'would send 1 image (100000 bytes) to 192.168.1.3 by TFTP'
    sha = 'a37682c60a2d4f7ddfc8faa2cb361b2f65613f3c1a38885f49dbded48b2d16fc'
    assert result['plan'] == {'method': 'TFTP', 'router': '192.168.1.3', 'bytes': 100000,
                              'images': [{'name': 'image.bin', 'bytes': 100000, 'sha256': sha, 'sections': ''}]}
    assert result['bytes'] == 0
    assert [p['name'] for p in result['phases']] == ['checking', 'dry_run']
    # The backup's ROM read and the wait for the return are a real run's only.
    assert replay.calls[-1]['args'] == [
        '/usr/bin/fwupgrade', '--json', '--check', 'put', '192.168.1.3', 's3cret-pw', 'null', 'image.bin']


def test_check_mode_fails_with_the_reason_the_upgrade_would_not_start(monkeypatch):
    ended, dummy = run_module(monkeypatch, firmware.main, dict(ROUTER, password='wrong'),
                              {'put': (1, 'check_password_refused.jsonl')}, check_mode=True)
    assert ended.failed and ended.result['changed'] is False
    assert (ended.result['outcome'], ended.result['plan']) == ('password_refused', None)
    assert ended.result['msg'] == '192.168.1.1 refused the password over HTTP'

    ended, dummy = run_module(monkeypatch, firmware.main, dict(ROUTER, address='192.168.1.5'),
                              {'put': (1, 'put_router_not_found.jsonl')}, check_mode=True)
    assert ended.failed and ended.result['changed'] is False
    assert ended.result['msg'] == '192.168.1.5 was not found by the search: router 192.168.1.5 is not listed'


def test_output_without_a_result_fails_naming_why(monkeypatch):
    ended, dummy = run_module(monkeypatch, firmware.main, ROUTER, {'put': (2, 'not_json_lines.txt')})
    assert ended.failed
    assert 'exit status 2' in ended.result['msg']
    assert 'line 1 is not JSON' in ended.result['msg']
    assert 'no result line' in ended.result['msg']


def test_the_package_checks_come_first_in_a_run_and_in_a_dry_run(monkeypatch):
    digest = 'ab' * 32
    args = dict(ROUTER, require_signature=True, trusted_key=['/etc/keys/a.pub', '/etc/keys/b.pub'],
                sha256=digest)
    checks = ['--trusted-key', '/etc/keys/a.pub', '--trusted-key', '/etc/keys/b.pub',
              '--require-signature', '--sha256', digest]
    dummy, replay = run_module(monkeypatch, firmware.main, args, {'put': (0, 'put_http_success.jsonl')})
    assert replay.calls[0]['args'][:9] == ['/usr/bin/fwupgrade', '--json'] + checks
    assert replay.calls[0]['args'][9] == 'put'
    assert firmware.run_options(dict(args, confirm=None, expect=None, backup=None, package=None), True) == \
        checks + ['--check']


def test_the_relay_options_go_to_the_search_and_to_the_run(monkeypatch):
    args = dict(ROUTER, address='192.168.1.2', expect='v2.0', interface='lan0', tftp_retries=5,
                tftp_timeout=200, tftp_blksize=1428, tftp_windowsize=4, tftp_tsize=True)
    relay = ['--interface', 'lan0', '--tftp-retries', '5', '--tftp-timeout', '200',
             '--tftp-blksize', '1428', '--tftp-windowsize', '4', '--tftp-tsize']
    for check_mode in (False, True):
        answer = 'check_tftp.jsonl' if check_mode else 'put_http_success.jsonl'
        dummy, replay = run_module(monkeypatch, firmware.main, args,
                                   {'search': (0, 'search.jsonl'), 'put': (0, answer)}, check_mode=check_mode)
        # Without the interface the search of a relay whose default route is
        # elsewhere finds nothing, and the upgrade would not find the router.
        assert replay.calls[0]['args'] == ['/usr/bin/fwupgrade', '--json'] + relay
        assert replay.calls[1]['args'][2:2 + len(relay)] == relay
        assert replay.calls[1]['args'][-5] == 'put'


def test_only_a_package_without_an_image_sends_its_own_images(monkeypatch, tmp_path):
    package = tmp_path / 'office-2.0'
    package.write_text(u'')
    package.chmod(0o755)
    cases = [
        (dict(package=str(package), image=None), True),
        (dict(package=str(package), image=''), True),
        (dict(package=str(package), image='/srv/image.bin'), False),
        (dict(image='/srv/image.bin'), False),
    ]
    for given, sends_its_own in cases:
        for check_mode in (False, True):
            answer = 'check_tftp.jsonl' if check_mode else 'put_http_success.jsonl'
            args = dict(ROUTER, image=None)
            args.update(given)
            dummy, replay = run_module(monkeypatch, firmware.main, args, {'put': (0, answer)},
                                       check_mode=check_mode)
            words = replay.calls[-1]['args']
            assert ('--package-images' in words) == sends_its_own, (given, words)
            assert words.index('put') > (words.index('--package-images') if sends_its_own else 0)
            assert words[0] == (str(package) if 'package' in given else '/usr/bin/fwupgrade')
