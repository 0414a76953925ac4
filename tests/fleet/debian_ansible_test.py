#!/usr/bin/python3
"""ansible-test on Debian's own Python packages.

ansible-test runs most sanity tests in virtual environments it fills with
pinned packages from the Python package index, which a Debian machine may
not reach. This launcher runs the same ansible-test with those environments
made on the system's packages instead (pylint, pycodestyle, yamllint,
voluptuous, ... from Debian): no pip, no download.
"""


from ansible_test._internal import venv
from ansible_test._internal.commands import sanity


def system_virtual_environment(args, python, path, system_site_packages=False, pip=False):
    del system_site_packages, pip
    return venv.create_virtual_environment(args, python, path, system_site_packages=True, pip=False)


def skip_pip(*_args, **_kwargs):
    return None


sanity.create_virtual_environment = system_virtual_environment
sanity.run_pip = skip_pip

from ansible_test._internal import main  # noqa: E402  pylint: disable=wrong-import-position

main()
