#!/usr/bin/python3
"""What a screen reader hears from a program, read from the accessibility bus.

  atspi_client.py tree APP     prints the program's showing objects, one JSON object a line:
                               {"path", "role", "name", "description", "states"}
  atspi_client.py listen APP   prints, one JSON object a line and as they come, the program's
                               focus changes ("focus") and the objects that appear ("showing"),
                               each with "role", "name", "description"; "ready" first, once the
                               listeners are registered.

APP is the program's name on the bus (its application name). Exits 2 when it is not there.
"""
import json
import signal
import sys

import pyatspi


def states(accessible):
    return sorted(pyatspi.stateToString(s) for s in accessible.getState().getStates())


def describe(accessible):
    return {
        "role": accessible.getRoleName(),
        "name": accessible.name or "",
        "description": accessible.description or "",
        "states": states(accessible),
    }


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == name:
            return app
    return None


def walk(accessible, path, out):
    try:
        entry = describe(accessible)
    except Exception:  # gone while walking (a card that closed)
        return
    # Only what is on screen: a hidden page of a stack is not read either.
    if path and "showing" not in entry["states"]:
        return
    entry["path"] = path
    out.append(entry)
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            walk(child, path + [i], out)


def tree(name):
    app = application(name)
    if app is None:
        return 2
    out = []
    walk(app, [], out)
    for entry in out:
        print(json.dumps(entry), flush=True)
    return 0


def listen(name):
    def report(kind, event):
        try:
            if event.host_application is None or event.host_application.name != name:
                return
            entry = describe(event.source)
        except Exception:
            return
        entry["kind"] = kind
        print(json.dumps(entry), flush=True)

    def on_focus(event):
        if event.detail1 == 1:
            report("focus", event)

    def on_showing(event):
        if event.detail1 == 1:
            report("showing", event)

    # As a screen reader does: the client's cache of names and descriptions follows their changes
    # only while someone listens for them.
    pyatspi.Registry.registerEventListener(lambda event: None, "object:property-change")
    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
    signal.signal(signal.SIGTERM, lambda *_: pyatspi.Registry.stop())
    print(json.dumps({"kind": "ready"}), flush=True)
    pyatspi.Registry.start()
    return 0


def main(argv):
    if len(argv) != 3 or argv[1] not in ("tree", "listen"):
        print(__doc__, file=sys.stderr)
        return 64
    return tree(argv[2]) if argv[1] == "tree" else listen(argv[2])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
