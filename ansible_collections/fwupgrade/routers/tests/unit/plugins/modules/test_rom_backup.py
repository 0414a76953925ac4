# -*- coding: utf-8 -*-
# Copyright: fwupgrade developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible_collections.fwupgrade.routers.plugins.modules import rom_backup
from ansible_collections.fwupgrade.routers.tests.unit.plugins.replay import run_module


def backup_args(folder, name='office.rom', **more):
    return dict(address='192.168.1.1', password='admin', start='0x0', length='65536',
                dest=str(folder / name), **more)


def test_reads_into_the_file(monkeypatch, tmp_path):
    ended, replay = run_module(monkeypatch, rom_backup.main, backup_args(tmp_path), {'get': (0, 'get_success.jsonl')})
    assert not ended.failed
    assert ended.result['changed'] is True
    assert ended.result['bytes'] == 65536
    assert ended.result['sha256'] == '154e9511f16dc7e8a53fcf3c16fed10494cb788d1ee9dac27135029bfb09ac11'
    assert ended.result['dest'] == str(tmp_path / 'office.rom')
    assert replay.calls == [dict(args=['/usr/bin/fwupgrade', '--json', 'get', '192.168.1.1', 'admin', 'null',
                                       '0x0', '65536', str(tmp_path / 'office.rom')],
                                 cwd=None, env={'FWUPGRADE_HEADLESS': '1'})]


def test_a_short_read_fails_and_names_the_partial_file(monkeypatch, tmp_path):
    (tmp_path / 'office.rom.partial').write_bytes(b'\0' * 4096)
    ended, dummy = run_module(monkeypatch, rom_backup.main, backup_args(tmp_path), {'get': (1, 'get_rom_short.jsonl')})
    assert ended.failed
    assert ended.result['outcome'] == 'rom_short'
    assert ended.result['msg'] == '192.168.1.6 sent short ROM data: ROM data short: 4096 of 65536 bytes'
    assert ended.result['rom']['partial_kept'] is True
    assert ended.result['changed'] is True


def test_an_existing_file_is_kept_unless_forced(monkeypatch, tmp_path):
    (tmp_path / 'office.rom').write_bytes(b'old')
    ended, replay = run_module(monkeypatch, rom_backup.main, backup_args(tmp_path), {})
    assert (ended.failed, ended.result['changed'], replay.calls) == (False, False, [])
    ended, replay = run_module(monkeypatch, rom_backup.main, backup_args(tmp_path, force=True),
                               {'get': (0, 'get_success.jsonl')})
    assert ended.result['changed'] is True and len(replay.calls) == 1


def test_a_long_file_name_is_passed_whole(monkeypatch, tmp_path):
    name = 'office-router-rom-backup-before-the-upgrade-of-2026.bin'
    ended, replay = run_module(monkeypatch, rom_backup.main, backup_args(tmp_path, name=name),
                               {'get': (0, 'get_success.jsonl')})
    assert not ended.failed
    assert replay.calls[0]['args'][-1] == str(tmp_path / name)


def test_the_relay_options_come_before_get(monkeypatch, tmp_path):
    args = backup_args(tmp_path, interface='lan0', tftp_retries=3)
    dummy, replay = run_module(monkeypatch, rom_backup.main, args, {'get': (0, 'get_success.jsonl')})
    assert replay.calls[0]['args'][:7] == ['/usr/bin/fwupgrade', '--json', '--interface', 'lan0',
                                           '--tftp-retries', '3', 'get']
