"""Waits until the first pane of the running Pantrel shows FOLDER: its list is
named "Pane 1: FOLDER" once the folder's listing has opened (the folder the
settings keep for that pane). Read over AT-SPI, as a screen reader does.
Usage: pane_shows.py FOLDER [SECONDS]; status 0 when it does in time, else 1."""
import sys
import time

import pyatspi

folder = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
want = "Pane 1: " + folder


def lists(node, depth=0):
    # The lists sit a few levels below the window; their rows are not walked.
    if node is None or depth > 8:
        return
    if node.getRole() == pyatspi.ROLE_TREE:
        yield node
        return
    for i in range(node.childCount):
        yield from lists(node.getChildAtIndex(i), depth + 1)


def first_pane_name():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "Pantrel":
            for tree in lists(app):
                if tree.name.startswith("Pane 1: "):
                    return tree.name
    return None


name = None
end = time.monotonic() + seconds
while time.monotonic() < end:
    try:
        name = first_pane_name()
    except Exception:  # the tree changes while it is walked
        name = None
    if name == want:
        sys.exit(0)
    time.sleep(0.1)
print(f"pane 1 is named {name!r}, not {want!r}")
sys.exit(1)
