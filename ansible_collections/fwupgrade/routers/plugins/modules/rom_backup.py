#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: fwupgrade developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: rom_backup
short_description: Read a range of a router's ROM into a file on the relay
version_added: 1.0.0
description:
  - Runs C(fwupgrade --json get) on the host the task runs on, normally the
    relay on the router's LAN (use C(delegate_to)), and writes the ROM range
    into I(dest) there.
  - fwupgrade writes the file whole or not at all; what arrived of a short
    read stays in C(<dest>.partial).
  - To bring the file back to the controller, follow with
    M(ansible.builtin.fetch) (see the examples).
author:
  - fwupgrade developers (@fwupgrade)
options:
  address:
    description: The router's IPv4 address on the relay's LAN.
    type: str
    required: true
  password:
    description:
      - The router's web and FTP password; leave it out for none.
      - fwupgrade takes it on its command line, so other users of the relay
        can see it in the process list while the run lasts.
    type: str
  rom_id:
    description: The router's ROM ID (module name).
    type: str
  start:
    description: The first ROM address, decimal or 0x hexadecimal (at most 15 characters).
    type: str
    required: true
  length:
    description: How many bytes to read, decimal or 0x hexadecimal (at most 15 characters).
    type: str
    required: true
  dest:
    description:
      - The file on the relay; its folder must exist.
    type: path
    required: true
  force:
    description: Read again when I(dest) already exists.
    type: bool
    default: false
  executable:
    description: The fwupgrade program on the relay (a name looked up in C(PATH), or a path).
    type: str
    default: fwupgrade
extends_documentation_fragment:
  - fwupgrade.routers.relay
requirements:
  - fwupgrade with C(--json) on the relay
'''

EXAMPLES = r'''
- name: Keep the first 64 KiB of each router's ROM on its relay
  fwupgrade.routers.rom_backup:
    address: "{{ router_address }}"
    password: "{{ router_password }}"
    start: "0x0"
    length: "0x10000"
    dest: "/var/backups/routers/{{ inventory_hostname }}.rom"
  delegate_to: "{{ relay }}"
  register: backup

- name: And bring it back to the controller
  ansible.builtin.fetch:
    src: "{{ backup.dest }}"
    dest: "backups/"
  delegate_to: "{{ relay }}"
'''

RETURN = r'''
dest:
  description: The file on the relay.
  returned: always
  type: str
bytes:
  description: ROM bytes saved.
  returned: when fwupgrade ran
  type: int
sha256:
  description: The SHA-256 of the saved bytes, lower-case hex.
  returned: when fwupgrade ran
  type: str
rom:
  description: The range, file, bytes, SHA-256 and whether a C(.partial) file was kept.
  returned: when fwupgrade ran
  type: dict
outcome:
  description: How the run ended (fwupgrade's outcome kind), for example C(success), C(rom_short), C(password_refused).
  returned: when fwupgrade ran
  type: str
  sample: success
reason:
  description: The outcome in words.
  returned: when fwupgrade ran
  type: str
method:
  description: The method that read the ROM (HTTP or FTP).
  returned: when fwupgrade ran
  type: str
router:
  description: The router as the search found it (address, module, description, kind).
  returned: when fwupgrade ran
  type: dict
phases:
  description: The run's phases and how many milliseconds each lasted.
  returned: when fwupgrade ran
  type: list
  elements: dict
elapsed_ms:
  description: The run's length in milliseconds.
  returned: when fwupgrade ran
  type: int
exit_status:
  description: fwupgrade's exit status (0 done, 1 not done, 2 start-up failed).
  returned: when fwupgrade ran
  type: int
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.fwupgrade.routers.plugins.module_utils import fwupgrade_json as fw


def main():
    module = AnsibleModule(
        argument_spec=fw.relay_args(
            address=dict(type='str', required=True),
            password=dict(type='str', no_log=True),
            rom_id=dict(type='str'),
            start=dict(type='str', required=True),
            length=dict(type='str', required=True),
            dest=dict(type='path', required=True),
            force=dict(type='bool', default=False),
            executable=dict(type='str', default='fwupgrade'),
        ),
        supports_check_mode=True,
    )
    p = module.params
    dest = p['dest']
    folder = os.path.dirname(dest)
    if not os.path.isdir(folder or '.'):
        module.fail_json(msg='the folder %s does not exist' % folder, dest=dest)
    if os.path.exists(dest) and not p['force']:
        module.exit_json(changed=False, dest=dest, msg='%s exists' % dest)
    if module.check_mode:
        module.exit_json(changed=True, dest=dest, msg='would read %s bytes from %s' % (p['length'], p['start']))

    program = fw.executable_path(module, p['executable'])
    words = ['get', p['address'], fw.word(p['password']), fw.word(p['rom_id']), p['start'], p['length'], dest]
    rc, output, err = fw.run(module, program, words, fw.relay_options(p))
    if output.result is None:
        fw.fail_unreadable(module, rc, output, err, dest=dest)
    fields = fw.summary(output.result)
    rom = fields['rom'] or {}
    returned = dict(dest=dest, bytes=rom.get('bytes'), sha256=rom.get('sha256'), rom=fields['rom'],
                    outcome=fields['outcome'], reason=fields['reason'], method=fields['method'],
                    router=fields['router'], phases=fields['phases'], elapsed_ms=fields['elapsed_ms'],
                    exit_status=fields['exit_status'])
    if rc != 0 or fields['outcome'] not in fw.DONE_KINDS:
        module.fail_json(msg=fw.failure_message(output.result, p['address']),
                         changed=os.path.exists(dest + '.partial'), **returned)
    module.exit_json(changed=True, msg=fields['reason'] or fields['outcome'], **returned)


if __name__ == '__main__':
    main()
