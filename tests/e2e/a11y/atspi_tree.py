"""Prints, as JSON, what a screen reader reads of one application over the accessibility bus:
its top-level windows and their objects (role, name, description, states, attributes, text).
Run in the desktop's environment by /usr/bin/python3, beside python3-gi: `atspi_tree.py PID`."""

import json
import sys

import pyatspi

MAX_DEPTH = 40
MAX_NODES = 4000


def node(accessible, depth, budget):
    budget[0] -= 1
    out = {
        "role": accessible.getRoleName(),
        "name": accessible.name or "",
        "description": accessible.description or "",
        "states": sorted(pyatspi.stateToString(s) for s in accessible.getState().getStates()),
        "attributes": dict(a.split(":", 1) for a in accessible.getAttributes() if ":" in a),
        "children": [],
    }
    try:
        out["locale"] = accessible.get_object_locale() or ""
    except Exception:
        out["locale"] = ""
    try:
        text = accessible.queryText()
        out["text"] = text.getText(0, text.characterCount)
    except NotImplementedError:
        pass
    if depth < MAX_DEPTH:
        for i in range(accessible.childCount):
            if budget[0] <= 0:
                break
            child = accessible.getChildAtIndex(i)
            if child is not None:
                out["children"].append(node(child, depth + 1, budget))
    return out


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        try:
            if app.get_process_id() != pid:
                continue
        except Exception:
            continue
        print(json.dumps(node(app, 0, [MAX_NODES])))
        return 0
    print("null")
    return 0


if __name__ == "__main__":
    sys.exit(main())
