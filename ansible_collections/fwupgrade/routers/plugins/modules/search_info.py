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
  - Runs fwupgrade's inventory (C(fwupgrade --json --inventory)) on the
    host the task runs on, normally a site's relay, and returns every router
    that answered (the inventory step of a fleet run), each with what the
    package of that fwupgrade means to it.
  - The inventory sends no image and logs in to nothing; only the search's
    probes and ICMP echoes reach the routers.
  - On a relay whose default route is on another interface than the
    routers' LAN, give I(interface), else the search finds nothing.
  - The search sends to the LAN's broadcast address and to the usual
    factory addresses of routers; run it only on a relay whose LAN holds the
    routers you look after.
author:
  - fwupgrade developers (@fwupgrade)
options:
  executable:
    description:
      - The fwupgrade program on the relay (a name looked up in C(PATH), or a path).
      - A packaged fwupgrade judges the routers against its own images; a
        plain one has no images, so no router needs an upgrade from it.
    type: str
    default: fwupgrade
  expect:
    description:
      - The description that routers with the package's firmware answer with
        (a part of it, such as a version). A router whose description contains
        it is C(up_to_date); without it every router the package has images
        for needs them.
    type: str
extends_documentation_fragment:
  - fwupgrade.routers.relay
requirements:
  - fwupgrade with C(--inventory) on the relay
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

- name: Ask which routers the site's package is for
  fwupgrade.routers.search_info:
    executable: /opt/fwupgrade/fwupgrade-site
    expect: v2.0
  register: found

- name: Only those get upgraded
  ansible.builtin.add_host:
    name: "{{ inventory_hostname }}-{{ item.address }}"
    groups: outdated
    router_address: "{{ item.address }}"
  loop: "{{ found.routers | selectattr('needs_upgrade') }}"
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
    status:
      description:
        - What the package means to it. C(up_to_date) (answers with O(expect)),
          C(needs_upgrade), C(no_image) (the package has nothing for its ROM ID),
          C(in_recovery) (its boot loader answered), C(not_answering) (silent to
          the echo).
      type: str
    needs_upgrade:
      description: Its status is C(needs_upgrade).
      type: bool
  sample:
    - address: 192.168.1.1
      module: ZEPH0001
      description: Office router v1.0
      kind: normal
      status: needs_upgrade
      needs_upgrade: true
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
        argument_spec=fw.relay_args(
            executable=dict(type='str', default='fwupgrade'),
            expect=dict(type='str'),
        ),
        supports_check_mode=True,
    )
    program = fw.executable_path(module, module.params['executable'])
    # The inventory sends no TFTP: of the relay's options only the interface
    # concerns it (the TFTP ones are taken so that one module_defaults serves
    # every module of the collection).
    options = ['--inventory']
    if module.params['interface']:
        options += ['--interface', module.params['interface']]
    if module.params['expect']:
        options += ['--expect', module.params['expect']]
    cmd = fw.command(program, [], options)
    rc, out, err = module.run_command(cmd, environ_update={'FWUPGRADE_HEADLESS': '1'})
    tail = (err or '').strip().splitlines()[-5:]
    if rc != 0:
        module.fail_json(msg='fwupgrade --inventory ended with exit status %s: %s' % (
            rc, ' | '.join(tail) or 'nothing said'), rc=rc, stderr_lines=tail)
    document, problem = fw.parse_inventory(out)
    if document is None:
        module.fail_json(msg='fwupgrade gave no inventory: %s' % problem, rc=rc, stderr_lines=tail)
    module.exit_json(changed=False, routers=fw.inventory_routers(document),
                     program_version=document.get('version'), elapsed_ms=document.get('elapsedMs'))


if __name__ == '__main__':
    main()
