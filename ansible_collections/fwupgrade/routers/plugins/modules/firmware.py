#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: fwupgrade developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: firmware
short_description: Upgrade one router's firmware with fwupgrade
version_added: 1.0.0
description:
  - Runs C(fwupgrade --json put) on the host the task runs on, normally the
    relay host on the router's LAN (use C(delegate_to)), and returns the
    run's JSON result.
  - The upgrade method follows the router's state (TFTP for a router in
    recovery mode, HTTP for a normal router, FTP for old firmware) and the
    method order in the package's settings (C(fwpack settings --method-order));
    the result names the method used and the methods tried.
  - With I(expect) the module first searches the LAN; when the router already
    answers with a description containing I(expect), nothing is sent and the
    task reports no change.
  - In check mode the module runs C(fwupgrade --check), which goes as far
    as the upgrade would up to the first image byte (search, echo, image
    checks, the web login probe, the FTP login of old firmware) and sends no
    image, no reboot request and no ROM request; the task reports the plan
    (method, router, images with bytes and SHA-256) and fails with the
    reason when the upgrade would not start.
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
    description: The router's ROM ID (module name); images packed for one ROM ID go only to routers with it.
    type: str
  package:
    description:
      - A packaged fwupgrade on the relay (made with C(fwpack build)); the
        module runs it in place of I(executable) and, without I(image), has it
        send its own images (C(--package-images)).
      - At least one of I(package) and I(image) is needed.
    type: path
  image:
    description: An image file on the relay that replaces the package's images.
    type: path
  executable:
    description: The fwupgrade program on the relay (a name looked up in C(PATH), or a path). It runs the search for I(expect).
    type: str
    default: fwupgrade
  expect:
    description:
      - Text the router's description contains once it runs the wanted firmware.
      - When the router already answers with it, nothing is sent.
      - With I(confirm), fwupgrade also checks it after the upgrade.
    type: str
  confirm:
    description:
      - After the upgrade, wait up to this many seconds for the router to answer again (C(--confirm)).
      - The task fails when it does not (outcome C(not_returned)) or, with I(expect), when it answers
        with a description without I(expect) (C(other_firmware)); the image was sent, so the task is changed.
    type: int
  backup:
    description: Read this ROM range into a file on the relay before an HTTP or FTP upgrade (C(--backup)).
    type: dict
    suboptions:
      file:
        description: The file on the relay.
        type: path
        required: true
      start:
        description: The first ROM address, decimal or 0x hexadecimal.
        type: str
        required: true
      length:
        description: How many bytes to read, decimal or 0x hexadecimal.
        type: str
        required: true
  require_signature:
    description:
      - Refuse a package that is not signed by a trusted key (C(--require-signature)), before
        anything is sent. A package whose signature or digests do not hold is refused in any case
        (outcome C(integrity_failed)).
    type: bool
    default: false
  trusted_key:
    description:
      - Public key files (minisign's format) on the relay whose signatures are trusted, besides
        those in C(/etc/fwupgrade/trusted-keys) (C(--trusted-key)).
    type: list
    elements: path
  sha256:
    description:
      - The SHA-256 the I(image) must have (C(--sha256)); checked before the search, also in
        check mode.
    type: str
extends_documentation_fragment:
  - fwupgrade.routers.relay
notes:
  - Limit how long a run may take with the task keyword C(timeout).
  - "A failed task's C(msg) says in one sentence which router refused or failed what, for
    example C(192.168.1.4 refused the image: Wrong file)."
  - Several forks may run fwupgrade on one relay at the same time against different routers.
requirements:
  - fwupgrade with C(--json) on the relay
'''

EXAMPLES = r'''
- name: Upgrade every router through its site's relay
  fwupgrade.routers.firmware:
    address: "{{ router_address }}"
    password: "{{ router_password }}"
    package: /opt/fwupgrade/office-2.0
    expect: "v2.0"
  delegate_to: "{{ relay }}"

- name: From a relay whose default route is on its uplink, with a lossy LAN
  fwupgrade.routers.firmware:
    address: "{{ router_address }}"
    password: "{{ router_password }}"
    package: /opt/fwupgrade/office-2.0
    interface: lan0
    tftp_retries: 5
  delegate_to: "{{ relay }}"

- name: Send one image, keep a backup of the first 64 KiB and wait for the router to come back
  fwupgrade.routers.firmware:
    address: 192.168.1.1
    password: "{{ vault_router_password }}"
    image: /srv/firmware/office-2.0.bin
    backup:
      file: /var/backups/routers/office-1.rom
      start: "0x0"
      length: "0x10000"
    confirm: 300
    expect: "v2.0"
  delegate_to: relay-north.example.net
'''

RETURN = r'''
outcome:
  description:
    - How the run ended (fwupgrade's outcome kind), for example C(success), C(image_refused),
      C(router_not_found), C(checked); with I(confirm) C(confirmed), C(not_returned) or C(other_firmware).
  returned: when fwupgrade ran
  type: str
  sample: success
reason:
  description: The outcome in words.
  returned: when fwupgrade ran
  type: str
method:
  description: The method that ended the run (TFTP, HTTP or FTP).
  returned: when fwupgrade ran
  type: str
  sample: HTTP
methods_tried:
  description: The methods tried, in order.
  returned: when fwupgrade ran
  type: list
  elements: str
bytes:
  description: Image bytes sent.
  returned: when fwupgrade ran
  type: int
images:
  description: The images sent (record name, bytes, SHA-256, sections).
  returned: when fwupgrade ran
  type: list
  elements: dict
router:
  description: The router as the search found it (address, module, description, kind).
  returned: always
  type: dict
verdict:
  description: The router's own words about the upload, when it gave any.
  returned: when fwupgrade ran
  type: str
backup:
  description: The backup read before the upgrade (file, bytes, SHA-256), when asked for.
  returned: when fwupgrade ran
  type: dict
confirmation:
  description: When and how the router answered again, when I(confirm) was given (kind, afterMs, looks, module, description, expect).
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
operation:
  description: The operation fwupgrade ran (C(put)).
  returned: when fwupgrade ran
  type: str
program_version:
  description: The version of fwupgrade on the relay.
  returned: when fwupgrade ran
  type: str
finished_at:
  description: When fwupgrade ended, UTC, ISO 8601.
  returned: when fwupgrade ran
  type: str
plan:
  description:
    - In check mode, what the upgrade would send - the method (TFTP, HTTP or FTP), the router's
      address, the images' bytes together and each image (name, bytes, SHA-256, sections).
    - C(null) when the upgrade would not start, and outside check mode.
  returned: when fwupgrade ran
  type: dict
  sample:
    method: TFTP
    router: 192.168.1.3
    bytes: 100000
    images:
      - name: image.bin
        bytes: 100000
        sha256: a37682c60a2d4f7ddfc8faa2cb361b2f65613f3c1a38885f49dbded48b2d16fc
        sections: ""
rom:
  description: Not used by an upgrade; kept so every module returns the same fields.
  returned: when fwupgrade ran
  type: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.fwupgrade.routers.plugins.module_utils import fwupgrade_json as fw


def already_there(module, program, address, expect, options):
    """The router's search entry when it already answers with the wanted firmware."""
    rc, output, err = fw.run(module, program, [], options)
    if output.result is None:
        fw.fail_unreadable(module, rc, output, err)
    for router in fw.devices(output):
        if router.get('address') == address and expect in (router.get('description') or ''):
            return router
    return None


def integrity_options(params):
    """What the run checks of the package and the image before any byte leaves."""
    options = []
    for key in params['trusted_key'] or []:
        options += ['--trusted-key', key]
    if params['require_signature']:
        options.append('--require-signature')
    if params['sha256']:
        options += ['--sha256', params['sha256']]
    return options


def run_options(params, check_mode):
    options = fw.relay_options(params) + integrity_options(params)
    # A packaged program leaves its images unused when a command line names
    # none, unless told to send them.
    if params['package'] and not params['image']:
        options.append('--package-images')
    # The dry run stops before the upload: the backup's ROM read and the
    # wait for the router's return belong to a real run only.
    if check_mode:
        return options + ['--check']
    if params['confirm'] is not None:
        options.append('--confirm=%d' % params['confirm'])
        if params['expect']:
            options += ['--expect', params['expect']]
    backup = params['backup']
    if backup:
        options += ['--backup', backup['file'], backup['start'], backup['length']]
    return options


def main():
    module = AnsibleModule(
        argument_spec=fw.relay_args(
            address=dict(type='str', required=True),
            password=dict(type='str', no_log=True),
            rom_id=dict(type='str'),
            package=dict(type='path'),
            image=dict(type='path'),
            executable=dict(type='str', default='fwupgrade'),
            expect=dict(type='str'),
            confirm=dict(type='int'),
            backup=dict(type='dict', options=dict(
                file=dict(type='path', required=True),
                start=dict(type='str', required=True),
                length=dict(type='str', required=True),
            )),
            require_signature=dict(type='bool', default=False),
            # Paths of public keys: nothing secret in them.
            trusted_key=dict(type='list', elements='path', no_log=False),
            sha256=dict(type='str'),
        ),
        required_one_of=[('package', 'image')],
        required_by=dict(sha256='image'),
        supports_check_mode=True,
    )
    p = module.params
    searcher = fw.executable_path(module, p['executable'])
    program = fw.executable_path(module, p['package']) if p['package'] else searcher

    if p['expect']:
        router = already_there(module, searcher, p['address'], p['expect'], fw.relay_options(p))
        if router:
            module.exit_json(changed=False, router=router,
                             msg='%s already answers with "%s"' % (p['address'], router.get('description')))

    words = ['put', p['address'], fw.word(p['password']), fw.word(p['rom_id'])]
    if p['image']:
        words.append(p['image'])
    rc, output, err = fw.run(module, program, words, run_options(p, module.check_mode))
    if output.result is None:
        fw.fail_unreadable(module, rc, output, err)
    fields = fw.summary(output.result)
    kind = fields['outcome']
    if module.check_mode:
        if rc != 0 or kind != fw.CHECKED_KIND:
            module.fail_json(msg=fw.failure_message(output.result, p['address']), changed=False, **fields)
        module.exit_json(changed=True, msg=fields['reason'] or 'the upgrade would start', **fields)
    sent = bool(fields['bytes'])
    if rc != 0 or kind not in fw.DONE_KINDS:
        module.fail_json(msg=fw.failure_message(output.result, p['address']), changed=sent, **fields)
    module.exit_json(changed=True, msg=fields['reason'] or kind, **fields)


if __name__ == '__main__':
    main()
