# -*- coding: utf-8 -*-
# Copyright: fwupgrade developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):
    """The options every module takes for the relay's side of the routers' LAN."""

    DOCUMENTATION = r'''
options:
  interface:
    description:
      - The relay's network interface on the routers' LAN (C(--interface)); every socket
        fwupgrade opens leaves through it.
      - Needed when the relay's default route is on another interface (its uplink, as usual
        for a relay reached over SSH) - the search's broadcast leaves by the default route's
        interface, so without it the search finds nothing.
      - An unknown name fails the task before anything is sent.
    type: str
  tftp_retries:
    description:
      - Resend an unanswered TFTP datagram up to this many times (0-100), the wait doubling
        each time (C(--tftp-retries)). Without it the plain transfer resends nothing.
      - The TFTP options concern a router in recovery mode; a search or a ROM read takes them
        and sends no TFTP, so one set of values can serve every task (C(module_defaults) with
        C(group/fwupgrade.routers.relay)).
    type: int
  tftp_timeout:
    description: The first wait in milliseconds before a TFTP resend (1-60000, C(--tftp-timeout)).
    type: int
  tftp_blksize:
    description: Ask a router in recovery for TFTP blocks of this many bytes (8-65464, C(--tftp-blksize)).
    type: int
  tftp_windowsize:
    description: Ask a router in recovery to take this many TFTP blocks per ACK (1-65535, C(--tftp-windowsize)).
    type: int
  tftp_tsize:
    description: Tell a router in recovery the image's size (C(--tftp-tsize)).
    type: bool
    default: false
'''
