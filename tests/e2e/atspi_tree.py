#!/usr/bin/python3
"""Prints, as JSON, the accessibility tree of the running program whose process id is given:
each node's role, name, states and text (bounded in depth and count), as screen readers see it
over AT-SPI."""
import json
import sys

import pyatspi
from gi.repository import Atspi

# A program that has gone (an earlier test's) may still be listed: calls to it fail after this
# many milliseconds instead of the bus's default 25 s.
Atspi.set_timeout(2000, 2000)

MAX_NODES = 20000
MAX_DEPTH = 80


def node_of(acc, live):
    role = acc.getRoleName()
    try:
        attrs = dict(a.split(':', 1) for a in acc.getAttributes() if ':' in a)
    except Exception:
        attrs = {}
    states = acc.getState()
    names = {
        'checked': pyatspi.STATE_CHECKED,
        'pressed': pyatspi.STATE_PRESSED,
        'selected': pyatspi.STATE_SELECTED,
        'focusable': pyatspi.STATE_FOCUSABLE,
        'showing': pyatspi.STATE_SHOWING,
        'required': pyatspi.STATE_REQUIRED,
    }
    text = ''
    try:
        t = acc.queryText()
        text = t.getText(0, min(t.characterCount, 2000))
    except Exception:
        pass
    live_here = attrs.get('container-live') or attrs.get('live') or live
    return {
        'role': role,
        'name': acc.name or '',
        'states': [k for k, v in names.items() if states.contains(v)],
        'text': text.replace('\ufffc', ''),
        'live': live_here or '',
    }


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    app = None
    for i in range(desktop.childCount):
        child = desktop.getChildAtIndex(i)
        try:
            if child is not None and child.get_process_id() == pid:
                app = child
                break
        except Exception:
            continue
    apps = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
    out = []
    roots = [app] if app is not None else [a for a in apps if a is not None]
    stack = [(r, 0, '') for r in roots]
    while stack and len(out) < MAX_NODES:
        acc, depth, live = stack.pop()
        try:
            node = node_of(acc, live)
        except Exception:
            continue
        out.append(node)
        if depth >= MAX_DEPTH:
            continue
        try:
            count = acc.childCount
        except Exception:
            count = 0
        for i in reversed(range(min(count, 5000))):
            try:
                c = acc.getChildAtIndex(i)
            except Exception:
                c = None
            if c is not None:
                stack.append((c, depth + 1, node['live']))
    json.dump({'found': app is not None, 'apps': [a.name for a in apps if a is not None], 'nodes': out}, sys.stdout)


main()
