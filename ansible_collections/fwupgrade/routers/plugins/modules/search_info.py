#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: fwupgrade developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: search_info
short_description: List the routers a relay sees on its LAN
version_added: 1.0.0
description:
  - Runs fwupgrade's search (C(fwupgrade --json) with no operation) on the
    host the task runs on, normally a site's relay, and returns every router
    that answered (the inventory step of a fleet run).
  - On a relay whose default route is on another interface than the
    routers' LAN, give I(interface), else the search finds nothing.
  - The search sends to the LAN's broadcast address and to the usual
    factory addresses of routers; run it only on a relay whose LAN holds the
    routers you look after.
author:
  - fwupgrade developers (@fwupgrade)
options:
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
- name: Ask each relay which routers it sees
  fwupgrade.routers.search_info:
  register: found

- name: Make them inventory hosts of the play that follows
  ansible.builtin.add_host:
    name: "{{ inventory_hostname }}-{{ item.address }}"
    groups: routers
    router_address: "{{ item.address }}"
    relay: "{{ inventory_hostname }}"
  loop: "{{ found.routers }}"
'''

RETURN = r'''
routers:
  description: The routers that answered the search, in the order they were found.
  returned: always
  type: list
  elements: dict
  contains:
    address:
      description: The router's IPv4 address.
      type: str
    module:
      description: The ROM ID it answered with.
      type: str
    description:
      description: Its description, usually the firmware version.
      type: str
    kind:
      description: What kind of answer it gave (as the device list names it).
      type: str
  sample:
    - address: 192.168.1.1
      module: ZEPH0001
      description: Office router v2.0
      kind: normal
program_version:
  description: The version of fwupgrade on the relay.
  returned: always
  type: str
elapsed_ms:
  description: How long the search took in milliseconds.
  returned: always
  type: int
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.fwupgrade.routers.plugins.module_utils import fwupgrade_json as fw


def main():
    module = AnsibleModule(
        argument_spec=fw.relay_args(executable=dict(type='str', default='fwupgrade')),
        supports_check_mode=True,
    )
    program = fw.executable_path(module, module.params['executable'])
    rc, output, err = fw.run(module, program, [], fw.relay_options(module.params))
    if output.result is None:
        fw.fail_unreadable(module, rc, output, err)
    fields = fw.summary(output.result)
    if rc != 0:
        module.fail_json(msg=fields['reason'] or 'the search ended with %s' % fields['outcome'], **fields)
    module.exit_json(changed=False, routers=fw.devices(output),
                     program_version=fields['program_version'], elapsed_ms=fields['elapsed_ms'])


if __name__ == '__main__':
    main()
