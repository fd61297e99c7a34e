"""Reads Pantrel's accessible tree over AT-SPI, as a screen reader does, and checks
what a user hears: which pane has the focus, that a marked row says so, and the
footer's totals. Keys go to the program through xdotool. Usage: tree.py FOLDER"""
import subprocess
import sys
import time

import pyatspi

folder = sys.argv[1]
failures = []


def wait_for(what, probe, seconds=20):
    """Polls probe() until it returns something true; returns it or records a failure."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            found = probe()
        except Exception:  # the tree changes while it is walked
            found = None
        if found:
            return found
        time.sleep(0.1)
    failures.append(what)
    return None


def descendants(node, depth=0):
    if node is None or depth > 12:
        return
    yield node
    for i in range(node.childCount):
        yield from descendants(node.getChildAtIndex(i), depth + 1)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "Pantrel":
            return app
    return None


def has(node, state):
    return node.getState().contains(state)


def trees(app):
    return [n for n in descendants(app) if n.getRole() == pyatspi.ROLE_TREE]


def focused_tree_name(app):
    for tree in trees(app):
        if has(tree, pyatspi.STATE_FOCUSED):
            return tree.name
    return None


def key(*names):
    subprocess.run(["xdotool", "search", "--name", "Pantrel v0.71", "windowactivate", "--sync"],
                   check=False, capture_output=True)
    subprocess.run(["xdotool", "key", "--delay", "50", *names], check=True)


app = wait_for("the program registers on the accessibility bus", application)
if app is None:
    print("FAIL: " + "; ".join(failures))
    sys.exit(1)

# The focused list is named after its pane and folder.
name = wait_for("a focused list named after pane 1", lambda: (focused_tree_name(app) or "").startswith("Pane 1: ") and focused_tree_name(app))
if name and name != "Pane 1: " + folder:
    failures.append(f"pane 1's list is named {name!r}, not 'Pane 1: {folder}'")


def row_cells(tree, text):
    """The cells of the row whose Name cell reads `text`."""
    table = tree.queryTable()
    for row in range(table.nRows):
        if table.getAccessibleAt(row, 1).name == text:
            return [table.getAccessibleAt(row, c) for c in range(table.nColumns)]
    return None


def pane1():
    return next(t for t in trees(app) if t.name.startswith("Pane 1: "))


def footer(tree):
    for node in descendants(tree.parent):
        if node.getRole() == pyatspi.ROLE_STATUS_BAR:
            return node.name
    return None


# Rows ".." then a.txt, b.txt: Down to a.txt, Insert marks it and moves on, Up comes
# back, so the footer counts a.txt alone (it counts the cursor row with the marks).
wait_for("a.txt listed in pane 1", lambda: row_cells(pane1(), "a.txt"))
key("Down", "Insert", "Up")
marked = wait_for("the marked row a.txt is checked", lambda: all(has(c, pyatspi.STATE_CHECKED) for c in row_cells(pane1(), "a.txt")))
if marked and any(has(c, pyatspi.STATE_CHECKED) for c in row_cells(pane1(), "b.txt")):
    failures.append("b.txt is checked without being marked")
want = "3 of 8k in 1 of 2 files selected"
if not wait_for("", lambda: footer(pane1()) == want):
    failures[-1] = f"the footer reads {footer(pane1())!r}, not {want!r}"

# Tab moves the focus to pane 2, and the reader hears its name.
key("Tab")
wait_for("the focus moves to the list of pane 2", lambda: (focused_tree_name(app) or "").startswith("Pane 2: "))


# Ctrl+R opens the options window with the keyboard focus in it, and Escape closes it.
# (Which window is active afterwards is the window manager's choice; Xvfb has none.)
def active_window(app):
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window is not None and has(window, pyatspi.STATE_ACTIVE):
            return window.name
    return None


def windows(app):
    return [w.name for w in (app.getChildAtIndex(i) for i in range(app.childCount))
            if w is not None and has(w, pyatspi.STATE_SHOWING)]


subprocess.run(["xdotool", "key", "ctrl+r"], check=True)
if wait_for("the options window opens active", lambda: active_window(app) == "Pantrel Preferences Dialog"):
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    wait_for("Escape closes the options window", lambda: "Pantrel Preferences Dialog" not in windows(app))

if failures:
    for f in failures:
        print("FAIL: " + f)
    sys.exit(1)
print("ok: focused pane, marked row, footer and the options window read over AT-SPI")
