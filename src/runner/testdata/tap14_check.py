#!/usr/bin/env python3
"""Reads a TAP version 14 stream (or 13: quillet writes the same lines under
either heading) on standard input, checks it strictly and prints what it
found as JSON: the version, the plan, every test point (with its YAML block
read as key/value pairs and lists of mappings) and the bail-out reason.
Exits 1 with a message naming the line when the stream breaks the format."""

import json
import re
import sys

POINT = re.compile(r'^(not ok|ok)(?: (\d+))?(?: - (.*?))?(?: # (SKIP|TODO)\b(.*))?$', re.I)
PLAN = re.compile(r'^1\.\.(\d+)(?: # (.*))?$')
ESCAPES = {'"': '"', '\\': '\\', 'n': '\n', 'r': '\r', 't': '\t', '/': '/', '0': '\0'}


def fail(number, text):
    print(f'line {number}: {text}', file=sys.stderr)
    sys.exit(1)


def unquote(number, text):
    if not (len(text) >= 2 and text[0] == '"' and text[-1] == '"'):
        # A plain scalar: numbers and simple words only.
        if not re.fullmatch(r'[A-Za-z0-9_.+-]+', text):
            fail(number, f'unquoted YAML scalar {text!r}')
        return int(text) if re.fullmatch(r'-?\d+', text) else text
    out, i, body = [], 0, text[1:-1]
    while i < len(body):
        c = body[i]
        if c == '"':
            fail(number, 'unescaped quote in a YAML string')
        if c == '\\':
            i += 1
            if i >= len(body):
                fail(number, 'dangling backslash')
            e = body[i]
            if e == 'x':
                out.append(chr(int(body[i + 1:i + 3], 16)))
                i += 2
            elif e == 'u':
                out.append(chr(int(body[i + 1:i + 5], 16)))
                i += 4
            elif e in ESCAPES:
                out.append(ESCAPES[e])
            else:
                fail(number, f'unknown escape \\{e}')
        else:
            out.append(c)
        i += 1
    return ''.join(out)


def unescape_description(text):
    return re.sub(r'\\(.)', r'\1', text)


def read_yaml(lines, number):
    """A mapping of scalars and of lists of mappings, indented by two."""
    result, current_list, current_item = {}, None, None
    for n, line in lines:
        if not line.startswith('  '):
            fail(n, 'YAML line not indented')
        body = line[2:]
        m = re.fullmatch(r'([a-z_]+):(?: (.*))?', body)
        if m:
            key, value = m.group(1), m.group(2)
            if value is None:
                current_list = result.setdefault(key, [])
            else:
                result[key] = unquote(n, value)
                current_list = None
            continue
        m = re.fullmatch(r'  - ([a-z_]+): (.*)', body)
        if m and current_list is not None:
            current_item = {m.group(1): unquote(n, m.group(2))}
            current_list.append(current_item)
            continue
        m = re.fullmatch(r'    ([a-z_]+): (.*)', body)
        if m and current_item is not None:
            current_item[m.group(1)] = unquote(n, m.group(2))
            continue
        fail(n, f'unexpected YAML line {line!r}')
    return result


def main():
    lines = sys.stdin.read().split('\n')
    if lines and lines[-1] == '':
        lines.pop()
    if not lines or lines[0] not in ('TAP version 14', 'TAP version 13'):
        fail(1, 'first line must be "TAP version 14" or "TAP version 13"')
    version = int(lines[0].split()[-1])
    plan, points, bailout, i = None, [], None, 1
    while i < len(lines):
        number, line = i + 1, lines[i]
        i += 1
        if bailout is not None:
            fail(number, 'nothing may follow "Bail out!"')
        if line.startswith('Bail out!'):
            bailout = line[len('Bail out!'):].strip()
            continue
        if line.startswith('#') or line == '':
            continue
        m = PLAN.match(line)
        if m:
            if plan is not None:
                fail(number, 'a second plan')
            if points and i < len(lines):
                fail(number, 'a plan after test points must be the last line')
            plan = int(m.group(1))
            continue
        m = POINT.match(line)
        if m:
            expected = len(points) + 1
            if m.group(2) is not None and int(m.group(2)) != expected:
                fail(number, f'test point {m.group(2)} where {expected} was due')
            point = {'ok': m.group(1).lower() == 'ok', 'number': expected,
                     'description': unescape_description(m.group(3) or ''),
                     'directive': (m.group(4) or '').upper(),
                     'reason': (m.group(5) or '').strip(), 'yaml': None}
            if i < len(lines) and lines[i] == '  ---':
                start = i + 1
                end = start
                while end < len(lines) and lines[end] != '  ...':
                    end += 1
                if end >= len(lines):
                    fail(number, 'YAML block without its closing "  ..."')
                point['yaml'] = read_yaml([(k + 1, lines[k]) for k in range(start, end)], number)
                i = end + 1
            points.append(point)
            continue
        if line.startswith('  '):
            fail(number, 'indented line outside a YAML block')
        fail(number, f'not a TAP line: {line!r}')
    if plan is None:
        fail(len(lines), 'no plan')
    if bailout is None and plan != len(points):
        fail(len(lines), f'plan says {plan} but there were {len(points)} test points')
    json.dump({'version': version, 'plan': plan, 'points': points, 'bailout': bailout}, sys.stdout)


if __name__ == '__main__':
    main()
