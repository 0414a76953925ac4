#!/usr/bin/env python3
"""Checks the standard output of a `fwupgrade --json` run: every line is one
JSON object valid against docs/fwupgrade-result.schema.json (with Debian's
python3-jsonschema), the last line and only that one is the result, and the
result says what the road expects.

  check_json.py <schema> <stdout file> --kind KIND [--exit N] [--secret TEXT]
                [--operation OP] [--json-path PATH=VALUE ...]

Prints what is wrong, one line each, and exits 1; exits 0 when all holds.
"""
import argparse
import json
import sys

import jsonschema


def walk(value, path):
    for key in path.split("."):
        value = value[int(key)] if isinstance(value, list) else value[key]
    return value


def problems(args):
    with open(args.schema, encoding="utf-8") as f:
        validator = jsonschema.Draft202012Validator(json.load(f))
    with open(args.output, "rb") as f:
        raw = f.read()
    if not raw.endswith(b"\n"):
        yield "standard output does not end with a line break"
    lines = raw.decode("utf-8").splitlines()
    objects = []
    for number, line in enumerate(lines, 1):
        try:
            obj = json.loads(line)
        except ValueError as e:
            yield f"line {number} is not JSON ({e}): {line[:120]}"
            continue
        for error in validator.iter_errors(obj):
            yield f"line {number} does not fit the schema: {error.message[:200]}"
        if args.secret and args.secret in line:
            yield f"line {number} holds the password: {line[:120]}"
        objects.append(obj)
    results = [o for o in objects if isinstance(o, dict) and o.get("type") == "result"]
    if len(results) != 1:
        yield f"{len(results)} result objects, expected exactly one"
        return
    if objects[-1] is not results[0]:
        yield "the result is not the last line"
    result = results[0]
    if result["outcome"]["kind"] != args.kind:
        yield f"outcome.kind {result['outcome']['kind']!r} ({result['outcome']['reason']!r}), expected {args.kind!r}"
    # Every result of this version says what to do next, and only after a failure.
    if "advice" not in result:
        yield "the result has no advice"
    elif (result["outcome"]["kind"] in ("success", "checked", "confirmed")) != (result["advice"] == []):
        yield f"advice {result['advice']!r} for outcome.kind {result['outcome']['kind']!r}"
    if args.exit is not None and result["exitStatus"] != args.exit:
        yield f"exitStatus {result['exitStatus']}, expected {args.exit}"
    if args.operation and result["operation"] != args.operation:
        yield f"operation {result['operation']!r}, expected {args.operation!r}"
    for check in args.json_path:
        path, _, want = check.partition("=")
        try:
            got = walk(result, path)
        except (KeyError, IndexError, TypeError):
            yield f"result has no {path}"
            continue
        if json.dumps(got) != want:
            yield f"result {path} is {json.dumps(got)}, expected {want}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("schema")
    parser.add_argument("output")
    parser.add_argument("--kind", required=True)
    parser.add_argument("--exit", type=int)
    parser.add_argument("--secret")
    parser.add_argument("--operation")
    parser.add_argument("--json-path", action="append", default=[])
    args = parser.parse_args()
    found = list(problems(args))
    for p in found:
        print(p)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
