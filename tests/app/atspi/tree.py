"""Reads Pantrel's accessible tree over AT-SPI, as a screen reader does, and checks
what a user hears: which pane has the focus, that a marked row says so and that
marking is announced with the footer's totals, and the viewer's text line by line.
Keys go to the program through xdotool. Usage: tree.py FOLDER READY_FILE"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

folder = sys.argv[1]
failures = []
events = []  # (type, source) of the events a screen reader is sent, oldest first


def heard(event):
    if event.type.startswith("object:state-changed:showing") and not event.detail1:
        return
    events.append((event.type, event.source))


# Listened to before the program starts (it is told of the events listened for
# when it starts; a listener added while it starts may be missed): the program
# sends only what someone listens for. The file named second says so.
pyatspi.Registry.registerEventListener(heard, "object:state-changed:checked", "object:state-changed:showing",
                                       "object:text-caret-moved")
open(sys.argv[2], "w").close()


def pump():
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_for(what, probe, seconds=float(__import__("os").environ.get("ATSPI_WAIT", "20"))):
    """Polls probe() until it returns something true; returns it or records a failure."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pump()
        try:
            found = probe()
        except Exception:  # the tree changes while it is walked
            found = None
        if found:
            return found
        time.sleep(0.1)
        pump()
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


def windows(app):
    return [w.name for w in (app.getChildAtIndex(i) for i in range(app.childCount))
            if w is not None and has(w, pyatspi.STATE_SHOWING)]


def trees(app):
    return [n for n in descendants(app) if n.getRole() == pyatspi.ROLE_TREE]


def focused_tree_name(app):
    for tree in trees(app):
        if has(tree, pyatspi.STATE_FOCUSED):
            return tree.name
    return None


def key(*names):
    subprocess.run(["xdotool", "search", "--name", "Pantrel v0.71", "windowfocus", "--sync"],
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
want = "3 of 10k in 1 of 3 files selected"
if not wait_for("", lambda: footer(pane1()) == want):
    failures[-1] = f"the footer reads {footer(pane1())!r}, not {want!r}"


def heard_from(kind, test):
    for type_, source in events:
        try:
            if type_.startswith(kind) and test(source):
                return True
        except Exception:
            pass
    return False


# Marking says so: Space on b.txt sends the checked change of its cells and
# announces what changed with the footer's new totals, as a notification (readers
# speak one as it shows). So do *, + and -.
# (The footer counts the cursor row, b.txt, with the marks.)
for keys, said, totals in ((["Down", "space"], "b.txt marked", "8 of 10k in 2 of 3 files selected"),
                           (["asterisk"], "1 marked", "7 of 10k in 2 of 3 files selected"),
                           (["plus"], "3 marked", "10 of 10k in 3 of 3 files selected"),
                           (["minus"], "0 marked", "5 of 10k in 1 of 3 files selected")):
    events.clear()
    key(*keys)
    if not wait_for("", lambda: footer(pane1()) == totals):
        failures[-1] = f"after {keys} the footer reads {footer(pane1())!r}, not {totals!r}"
    else:
        wait_for(f"{keys} sends a checked change of the rows' cells",
                 lambda: heard_from("object:state-changed:checked", lambda s: s.getRole() == pyatspi.ROLE_TABLE_CELL))
        wait_for(f"{keys} announces {said + ', ' + totals!r}",
                 lambda: heard_from("object:state-changed:showing",
                                    lambda s: s.getRole() == pyatspi.ROLE_NOTIFICATION
                                    and s.name == f"{said}, {totals}"))
key("Up")

# Every control a reader meets has a name: its own, or the label whose buddy it is.
NAMED_ROLES = {pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_LIST, pyatspi.ROLE_TABLE,
               pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_PROGRESS_BAR, pyatspi.ROLE_TEXT, pyatspi.ROLE_SPIN_BUTTON,
               pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON}


def labelled(node):
    return any(r.getRelationType() == pyatspi.RELATION_LABELLED_BY and r.getNTargets() > 0
               for r in node.getRelationSet())


def top_window(name):
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window is not None and window.name == name:
            return window
    return None


def naming_faults(window):
    """What a reader would miss in `window`: a top level that is no window, an
    unnamed control, a combo box named by its value, a cut label, a hidden
    progress bar left in a shown window."""
    faults = []
    if window.getRole() not in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME):
        faults.append(f"is a {window.getRoleName()}, not a dialog")
    shown = has(window, pyatspi.STATE_SHOWING)
    for node in descendants(window):
        role = node.getRole()
        if role in (pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_MENU_ITEM):
            continue
        what = f"a {node.getRoleName()} {node.name!r}"
        in_menu = node.parent is not None and node.parent.getRole() == pyatspi.ROLE_COMBO_BOX
        if role in NAMED_ROLES and not node.name.strip() and not labelled(node) and not in_menu:
            faults.append(f"{what} has no name")
        if role == pyatspi.ROLE_COMBO_BOX and not labelled(node):
            values = [item.name for item in descendants(node) if item.getRole() == pyatspi.ROLE_LIST_ITEM]
            if node.name in values:
                faults.append(f"{what} is named by its value")
        if role == pyatspi.ROLE_LABEL and "\u2026" in node.name:
            faults.append(f"{what} is cut")
        if role == pyatspi.ROLE_PROGRESS_BAR and shown and not has(node, pyatspi.STATE_SHOWING):
            faults.append(f"the hidden {node.getRoleName()} {node.name!r} stays in the tree")
    return faults


def check_names(name):
    window = wait_for(f"the window {name!r} opens", lambda: top_window(name))
    if window:
        failures.extend(f"{name}: {fault}" for fault in naming_faults(window))
    return window


check_names("Pantrel v0.71")

# F5 copies a.txt to pane 2's folder, which holds one: the question reads the two
# files' lines when the focus lands on its first button, and the transfer window
# names its texts and bars whole.
key("F5")
question = check_names("Item Exists")
if question:
    overwrite = "Overwrite: " + os.path.dirname(folder) + "/a.txt"
    button = next((n for n in descendants(question) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                   and n.name == "Overwrite"), None)
    for node, what in ((question, "the question"), (button, "its Overwrite button")):
        if node is None or overwrite not in node.description:
            failures.append(f"{what} does not describe {overwrite!r}: {node and node.description!r}")
    check_names("Copy")
    cancel = next(n for n in descendants(question) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Cancel")
    cancel.queryAction().doAction(0)
    wait_for("Cancel closes the question", lambda: "Item Exists" not in windows(app))

# The information window, the query window and the FTP sessions.
for keys, name in (("ctrl+i", "a.txt Info"), ("ctrl+u", "Pantrel"), ("ctrl+f", "Ftp Sessions")):
    key(keys)
    check_names(name)


def text_views(app):
    return [n for n in descendants(app) if n.getRole() == pyatspi.ROLE_TEXT and n.name == "notes.txt"]


def caret_line(view):
    text = view.queryText()
    return text.getTextAtOffset(text.caretOffset, pyatspi.TEXT_BOUNDARY_LINE_START)[0].rstrip("\n")


# F3 on notes.txt opens the viewer; its text is read line by line: what the screen
# shows, with the caret on the top line, which Down moves on to the next offset.
key("Down", "Down", "F3")
view = wait_for("the viewer shows notes.txt as a text", lambda: (text_views(app) or [None])[0])
if view:
    wait_for("the viewer's text starts with the file's first line",
             lambda: view.queryText().getText(0, -1).startswith("line 001\nline 002\n"))
    if caret_line(view) != "line 001":
        failures.append(f"the caret's line reads {caret_line(view)!r}, not 'line 001'")
    caret = view.queryText().caretOffset
    events.clear()
    subprocess.run(["xdotool", "search", "--name", "notes.txt", "windowfocus", "--sync"],
                   check=False, capture_output=True)
    subprocess.run(["xdotool", "key", "Down"], check=True)
    if not wait_for("", lambda: caret_line(view) == "line 002"):
        failures[-1] = f"after Down the caret's line reads {caret_line(view)!r}, not 'line 002'"
    if not wait_for("Down tells the reader the caret moved",
                    lambda: heard_from("object:text-caret-moved", lambda s: s.name == "notes.txt")):
        def describe(source):
            try:
                return f"{source.getRoleName()} {source.name!r}"
            except Exception as e:
                return f"? ({e})"
        failures[-1] += " (heard: " + ", ".join(f"{t} from {describe(s)}" for t, s in events) + ")"
    # A reader ignores a caret told to stay where it was.
    if view.queryText().caretOffset == caret:
        failures.append(f"the caret stays at offset {caret} as the next line comes to the top")
    if "line 300" in view.queryText().getText(0, -1):
        failures.append("the text holds the whole file, not the lines on screen")
    subprocess.run(["xdotool", "key", "ctrl+w"], check=True)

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


subprocess.run(["xdotool", "key", "ctrl+r"], check=True)
if wait_for("the options window opens active", lambda: active_window(app) == "Pantrel Preferences Dialog"):
    check_names("Pantrel Preferences Dialog")
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    wait_for("Escape closes the options window", lambda: "Pantrel Preferences Dialog" not in windows(app))

if failures:
    for f in failures:
        print("FAIL: " + f)
    sys.exit(1)
print("ok: focused pane, marks and their announcements, footer, viewer text and the options window read over AT-SPI")
