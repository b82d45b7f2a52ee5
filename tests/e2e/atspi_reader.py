"""A screen reader's view of one running program, through the AT-SPI bus.

Run by Debian's own python3 (where python3-pyatspi is), as the user whose
session bus the program is on. Reads one JSON request a line on stdin and
answers each with one JSON line on stdout; meanwhile it records the events a
screen reader follows. Like a screen reader, it never walks the children of
an object that manages its descendants (the channel list's million rows).

Requests: {"op": "app", "pid": N} finds the program; then
  {"op": "tree"}                  roles and names down to the list
  {"op": "list"}                  the list's role, name, states, row count
  {"op": "row", "index": i}       a row's name, states and extents
  {"op": "selected"}              the selected row's index and name
  {"op": "select", "index": i}    selects a row through the selection interface
  {"op": "events"}                the events recorded since the last request
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402

state = {"app": None, "list": None, "events": []}


def describe(obj):
    return {"role": obj.getRoleName(), "name": obj.name}


def states(obj):
    return sorted(pyatspi.stateToString(s) for s in obj.getState().getStates())


def walk(obj, depth=0, out=None):
    """Roles and names, depth first, not below an object that manages its
    descendants."""
    out = [] if out is None else out
    entry = dict(describe(obj), depth=depth)
    out.append(entry)
    if obj.getState().contains(pyatspi.STATE_MANAGES_DESCENDANTS):
        entry["children"] = obj.childCount
        return out
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, out)
    return out


# The channel list's name, in each language the program speaks.
LIST_NAMES = ("Channels", "Каналы")


def find_list(obj):
    if obj.getRole() == pyatspi.ROLE_LIST and obj.name in LIST_NAMES:
        return obj
    if obj.getState().contains(pyatspi.STATE_MANAGES_DESCENDANTS):
        return None
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        found = find_list(child) if child is not None else None
        if found is not None:
            return found
    return None


def on_event(event):
    source = event.source
    try:
        index = source.getIndexInParent()
        name = source.name
    except Exception:  # an object gone since
        index, name = -1, None
    entry = {"type": event.type, "detail1": event.detail1, "index": index, "name": name}
    if event.type.startswith("object:active-descendant-changed") and event.any_data is not None:
        entry["child"] = event.any_data.getIndexInParent()
    state["events"].append(entry)


def answer(request):
    op = request["op"]
    if op == "app":
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == request["pid"]:
                state["app"] = app
                return {"found": True, "name": app.name}
        return {"found": False}
    app = state["app"]
    if op == "tree":
        return {"tree": [entry for i in range(app.childCount)
                         for entry in walk(app.getChildAtIndex(i))]}
    if op == "events":
        events, state["events"] = state["events"], []
        return {"events": events}
    if state["list"] is None:
        state["list"] = find_list(app)
    channels = state["list"]
    if channels is None:
        return {"error": "no list"}
    if op == "list":
        return dict(describe(channels), states=states(channels), count=channels.childCount)
    if op == "row":
        row = channels.getChildAtIndex(request["index"])
        if row is None:
            return {"row": None}
        extents = row.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return dict(describe(row), states=states(row), index=row.getIndexInParent(),
                    extents=[extents.x, extents.y, extents.width, extents.height])
    if op == "selected":
        selection = channels.querySelection()
        if selection.nSelectedChildren == 0:
            return {"index": None}
        row = selection.getSelectedChild(0)
        return {"index": row.getIndexInParent(), "name": row.name}
    if op == "select":
        return {"done": bool(channels.querySelection().selectChild(request["index"]))}
    return {"error": "unknown request " + op}


def on_input(channel, condition):
    line = sys.stdin.readline()
    if not line:
        pyatspi.Registry.stop()
        return False
    try:
        reply = answer(json.loads(line))
    except Exception as error:  # told to the test, which decides
        reply = {"error": f"{type(error).__name__}: {error}"}
    sys.stdout.write(json.dumps(reply, ensure_ascii=False) + "\n")
    sys.stdout.flush()
    return True


def main():
    Atspi.set_timeout(5000, -1)
    pyatspi.Registry.registerEventListener(
        on_event, "object:state-changed:selected", "object:state-changed:focused",
        "object:active-descendant-changed", "object:selection-changed")
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP,
                      on_input)
    sys.stdout.write(json.dumps({"ready": True}) + "\n")
    sys.stdout.flush()
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()
