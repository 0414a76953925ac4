#!/usr/bin/python3
"""Checks the collection's recorded fwupgrade --json output against the
published schema, so a renamed field shows here and not first in a fleet run.

Exit 77 (skipped) when the schema is not in this checkout or the validator
(Debian's python3-jsonschema) is missing.
"""

import glob
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, '..', '..')
SCHEMA = os.path.join(ROOT, 'docs', 'fwupgrade-result.schema.json')
FIXTURES = os.path.join(ROOT, 'ansible_collections', 'fwupgrade', 'routers', 'tests', 'unit', 'fixtures')


def main():
    try:
        import jsonschema  # pylint: disable=import-outside-toplevel
    except ImportError:
        print('skipped: python3-jsonschema is not installed')
        return 77
    if not os.path.exists(SCHEMA):
        print('skipped: docs/fwupgrade-result.schema.json is not in this checkout yet')
        return 77
    with open(SCHEMA, encoding='utf-8') as f:
        validator = jsonschema.Draft202012Validator(json.load(f))
    checked = failures = 0
    for path in sorted(glob.glob(os.path.join(FIXTURES, '*.jsonl'))):
        with open(path, encoding='utf-8') as f:
            for number, line in enumerate(f, 1):
                checked += 1
                for error in validator.iter_errors(json.loads(line)):
                    failures += 1
                    print('%s:%d: %s' % (os.path.basename(path), number, error.message))
    # The inventory is one document, with a schema of its own.
    with open(os.path.join(ROOT, 'docs', 'fwupgrade-inventory.schema.json'), encoding='utf-8') as f:
        inventory = jsonschema.Draft202012Validator(json.load(f))
    for path in sorted(glob.glob(os.path.join(FIXTURES, 'inventory*.json'))):
        with open(path, encoding='utf-8') as f:
            checked += 1
            for error in inventory.iter_errors(json.load(f)):
                failures += 1
                print('%s: %s' % (os.path.basename(path), error.message))
    print('%d lines checked, %d failed' % (checked, failures))
    return 1 if failures or not checked else 0


if __name__ == '__main__':
    sys.exit(main())
